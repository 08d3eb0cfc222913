#include "toolkit/win32/shell_external_opener.h"

#include "toolkit/opener_queue.h"
#include "toolkit/win32/system_error.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <functional>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <vector>

namespace qf::win32 {

namespace {

struct PidlFree {
    void operator()(ITEMIDLIST* list) const { ILFree(list); }
};
using Pidl = std::unique_ptr<ITEMIDLIST, PidlFree>;

// COM for the calling thread for as long as it lives: the shell's calls may hand the request to a
// shell extension.
class ComScope {
public:
    ComScope()
        : m_initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {
    }
    ComScope(ComScope const&) = delete;
    ComScope& operator=(ComScope const&) = delete;
    ~ComScope()
    {
        if (m_initialised)
            CoUninitialize();
    }

private:
    bool m_initialised;
};

Result<void> shell_execute(std::wstring const& file, std::wstring const& parameters)
{
    ComScope com;
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof(info);
    // The call returns once the program was started, and reports a failure instead of showing it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return make_error(system_reason(GetLastError()));
    return {};
}

Pidl pidl_of(std::string const& path)
{
    return Pidl(ILCreateFromPathW(to_wide(path).c_str()));
}

class ShellExternalOpener final : public ExternalOpener {
public:
    void open(std::string target, OpenDone done) override
    {
        m_queue.enqueue([target = to_wide(target)] { return shell_execute(target, {}); }, std::move(done));
    }

    void open_with(std::string program, std::string argument, OpenDone done) override
    {
        m_queue.enqueue([program = to_wide(program),
                            argument = quote_argument(to_wide(argument))] { return shell_execute(program, argument); },
            std::move(done));
    }

    Result<void> reveal(std::string const& folder, std::vector<std::string> const& items) override
    {
        // Every path is turned into an item list here, so that a path Explorer cannot name is the
        // caller's error; the lists then travel to the opener's thread.
        auto folder_list = std::make_shared<Pidl>(pidl_of(folder));
        if (!*folder_list)
            return make_error(convert_path_message(folder));
        auto item_lists = std::make_shared<std::vector<Pidl>>();
        for (auto const& item : items) {
            item_lists->push_back(pidl_of(item));
            if (!item_lists->back())
                return make_error(convert_path_message(item));
        }
        m_queue.enqueue(
            [folder_list, item_lists]() -> Result<void> {
                ComScope com;
                std::vector<LPCITEMIDLIST> selected;
                for (auto const& list : *item_lists)
                    selected.push_back(list.get());
                // What Explorer makes of the request is not checked.
                SHOpenFolderAndSelectItems(folder_list->get(), static_cast<UINT>(selected.size()),
                    selected.empty() ? nullptr : selected.data(), 0);
                return {};
            },
            {});
        return {};
    }

private:
    OpenerQueue m_queue;
};

} // namespace

std::wstring quote_argument(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    // Backslashes are literal except before a quote, where each must be doubled, and before the
    // closing quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::shared_ptr<ExternalOpener> make_shell_external_opener()
{
    return std::make_shared<ShellExternalOpener>();
}

} // namespace qf::win32
