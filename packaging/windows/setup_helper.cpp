// qf-setup-helper: what the Windows installer cannot do with NSIS alone. It runs from the
// installer's temporary folder and is not installed.
//
//   qf-setup-helper shortcut <link.lnk> <target.exe> <app user model id> <description>
//       Creates the Start-menu shortcut with System.AppUserModel.ID set, so that Windows ties the
//       app's toasts to the registered id. The id goes in through the link's property store
//       (IPropertyStore, as on Windows). Where the system accepts the value but saves no property
//       store (Wine 8 stubs the link's property store), the helper writes the serialized store into
//       the link itself, as MS-SHLLINK's PropertyStoreDataBlock; either way, it then reads the id
//       back from the file's bytes and fails when it is not there.
//   qf-setup-helper download <url> <file>
//       Fetches <url> over WinHTTP into <file>; only a 200 answer counts, and <file> exists only
//       when the whole body arrived. The address is https, or plain http to this machine's own
//       loopback only (where the installer's tests serve a stand-in).
//   qf-setup-helper verify-microsoft <file>
//       Checks that <file> carries a valid Authenticode signature (the whole chain up to a trusted
//       root, revocation included, no UI) whose signer is Microsoft Corporation. A file that fails
//       is deleted, so that nothing runs it.
//
// Exit status 0 on success; otherwise 1, with the reason on standard error.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <objbase.h>
#include <optional>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <softpub.h>
#include <string>
#include <vector>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

namespace {

int fail(char const* what, unsigned long code = 0)
{
    if (code != 0)
        std::fprintf(stderr, "qf-setup-helper: %s (0x%08lx)\n", what, code);
    else
        std::fprintf(stderr, "qf-setup-helper: %s\n", what);
    return 1;
}

// ---- The link's bytes (MS-SHLLINK) ----------------------------------------------------------

constexpr std::uint32_t property_store_signature = 0xA0000009;
// PKEY_AppUserModel_ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5, as the GUID is laid out in memory.
constexpr unsigned char aumid_format[16]
    = { 0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B, 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3 };
constexpr std::uint32_t aumid_pid = 5;

std::uint32_t u32(std::vector<unsigned char> const& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8
        | static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::vector<unsigned char> const& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put32(std::vector<unsigned char>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The offset of the first extra-data block: after the header, the ID list, the link info and the
// string data that the header's flags announce. Nothing when the file is cut short.
std::optional<std::size_t> extra_data_offset(std::vector<unsigned char> const& b)
{
    if (b.size() < 0x4C || u32(b, 0) != 0x4C)
        return std::nullopt;
    std::uint32_t const flags = u32(b, 0x14);
    std::size_t at = 0x4C;
    if (flags & 0x1) { // HasLinkTargetIDList
        if (at + 2 > b.size())
            return std::nullopt;
        at += 2 + u16(b, at);
    }
    if (flags & 0x2) { // HasLinkInfo
        if (at + 4 > b.size())
            return std::nullopt;
        at += u32(b, at);
    }
    bool const unicode = (flags & 0x80) != 0;
    for (std::uint32_t string_flag : { 0x4u, 0x8u, 0x10u, 0x20u, 0x40u }) {
        if (!(flags & string_flag))
            continue;
        if (at + 2 > b.size())
            return std::nullopt;
        at += 2 + u16(b, at) * (unicode ? 2u : 1u);
    }
    if (at > b.size())
        return std::nullopt;
    return at;
}

// A PropertyStoreDataBlock holding one serialized property storage with the id (MS-PROPSTORE
// 2.2: integer-named value, VT_LPWSTR, characters counted with the terminating zero, padded to 4).
std::vector<unsigned char> aumid_block(std::wstring const& id)
{
    std::vector<unsigned char> value;
    std::uint32_t const chars = static_cast<std::uint32_t>(id.size() + 1);
    std::vector<unsigned char> text;
    for (wchar_t c : id) {
        text.push_back(static_cast<unsigned char>(c & 0xFF));
        text.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    text.push_back(0);
    text.push_back(0);
    while (text.size() % 4 != 0)
        text.push_back(0);
    std::uint32_t const value_size = 4 + 4 + 1 + 2 + 2 + 4 + static_cast<std::uint32_t>(text.size());
    put32(value, value_size);
    put32(value, aumid_pid);
    value.push_back(0); // reserved
    value.push_back(0x1F); // VT_LPWSTR
    value.push_back(0);
    value.push_back(0); // padding
    value.push_back(0);
    put32(value, chars);
    value.insert(value.end(), text.begin(), text.end());

    std::vector<unsigned char> storage;
    put32(storage, static_cast<std::uint32_t>(4 + 4 + 16 + value.size() + 4));
    put32(storage, 0x53505331); // "1SPS"
    storage.insert(storage.end(), std::begin(aumid_format), std::end(aumid_format));
    storage.insert(storage.end(), value.begin(), value.end());
    put32(storage, 0); // end of the values

    std::vector<unsigned char> block;
    put32(block, static_cast<std::uint32_t>(4 + 4 + storage.size() + 4));
    put32(block, property_store_signature);
    block.insert(block.end(), storage.begin(), storage.end());
    put32(block, 0); // end of the storages
    return block;
}

bool contains(std::vector<unsigned char> const& haystack, std::vector<unsigned char> const& needle)
{
    return !needle.empty()
        && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The id as the link stores it: the format id, and the id's UTF-16 text after it in one block.
bool link_carries_id(std::vector<unsigned char> const& bytes, std::wstring const& id)
{
    auto start = extra_data_offset(bytes);
    if (!start)
        return false;
    std::vector<unsigned char> text;
    for (wchar_t c : id) {
        text.push_back(static_cast<unsigned char>(c & 0xFF));
        text.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    std::vector<unsigned char> format(std::begin(aumid_format), std::end(aumid_format));
    for (std::size_t at = *start; at + 8 <= bytes.size();) {
        std::uint32_t const size = u32(bytes, at);
        if (size < 8 || at + size > bytes.size())
            break;
        if (u32(bytes, at + 4) == property_store_signature) {
            std::vector<unsigned char> block(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            if (contains(block, format) && contains(block, text))
                return true;
        }
        at += size;
    }
    return false;
}

std::optional<std::vector<unsigned char>> read_file(std::wstring const& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool write_file(std::wstring const& path, std::vector<unsigned char> const& bytes)
{
    std::wstring const temporary = path + L".tmp";
    {
        std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Adds the block before the terminal block (and after any other extra data).
bool append_id_block(std::wstring const& link, std::wstring const& id)
{
    auto bytes = read_file(link);
    if (!bytes)
        return false;
    auto at = extra_data_offset(*bytes);
    if (!at)
        return false;
    std::size_t end = *at;
    while (end + 4 <= bytes->size()) {
        std::uint32_t const size = u32(*bytes, end);
        if (size < 4 || end + size > bytes->size())
            break;
        end += size;
    }
    bytes->resize(end);
    auto const block = aumid_block(id);
    bytes->insert(bytes->end(), block.begin(), block.end());
    put32(*bytes, 0); // TerminalBlock
    return write_file(link, *bytes);
}

int make_shortcut(
    std::wstring const& link, std::wstring const& target, std::wstring const& id, std::wstring const& description)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return fail("cannot start COM", static_cast<unsigned long>(hr));
    IShellLinkW* shell_link = nullptr;
    hr = CoCreateInstance(
        CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&shell_link));
    if (FAILED(hr))
        return fail("cannot create a shell link", static_cast<unsigned long>(hr));
    std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
    shell_link->SetPath(target.c_str());
    shell_link->SetWorkingDirectory(folder.c_str());
    shell_link->SetIconLocation(target.c_str(), 0);
    shell_link->SetDescription(description.c_str());

    IPropertyStore* store = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
        PROPVARIANT value;
        if (SUCCEEDED(InitPropVariantFromString(id.c_str(), &value))) {
            if (SUCCEEDED(store->SetValue(PKEY_AppUserModel_ID, value)))
                store->Commit();
            PropVariantClear(&value);
        }
        store->Release();
    }
    IPersistFile* file = nullptr;
    hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        hr = file->Save(link.c_str(), TRUE);
        file->Release();
    }
    shell_link->Release();
    CoUninitialize();
    if (FAILED(hr))
        return fail("cannot save the shortcut", static_cast<unsigned long>(hr));

    auto bytes = read_file(link);
    if (!bytes)
        return fail("cannot read the saved shortcut");
    if (!link_carries_id(*bytes, id)) {
        if (!append_id_block(link, id))
            return fail("cannot write the app user model id into the shortcut");
        bytes = read_file(link);
        if (!bytes || !link_carries_id(*bytes, id))
            return fail("the shortcut does not keep the app user model id");
        std::puts("qf-setup-helper: the system saved no property store; the id was written into the link");
    }
    return 0;
}

// ---- Download ----------------------------------------------------------------------------------

struct Handle {
    HINTERNET h { nullptr };
    ~Handle()
    {
        if (h)
            WinHttpCloseHandle(h);
    }
};

int download(std::wstring const& url, std::wstring const& path)
{
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {};
    wchar_t object[4096] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
    parts.lpszUrlPath = object;
    parts.dwUrlPathLength = static_cast<DWORD>(std::size(object));
    wchar_t extra[4096] = {};
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = static_cast<DWORD>(std::size(extra));
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
        return fail("the download address is not a URL", GetLastError());
    std::wstring const request_path = std::wstring(object) + extra;
    // What runs next was fetched from here: plain http only from this machine itself.
    std::wstring const host_name(host);
    bool const loopback
        = host_name == L"127.0.0.1" || host_name == L"localhost" || host_name == L"[::1]" || host_name == L"::1";
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && !(parts.nScheme == INTERNET_SCHEME_HTTP && loopback))
        return fail("the download address is not https");

    Handle session { WinHttpOpen(
        L"Quillfen-Setup", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0) };
    if (!session.h)
        return fail("cannot start WinHTTP", GetLastError());
    WinHttpSetTimeouts(session.h, 10000, 10000, 30000, 60000);
    Handle connection { WinHttpConnect(session.h, host, parts.nPort, 0) };
    if (!connection.h)
        return fail("cannot reach the download server", GetLastError());
    DWORD const flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request { WinHttpOpenRequest(
        connection.h, L"GET", request_path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags) };
    if (!request.h)
        return fail("cannot make the download request", GetLastError());
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        || !WinHttpReceiveResponse(request.h, nullptr))
        return fail("the download failed", GetLastError());
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail("the download server sent no status", GetLastError());
    if (status != 200) {
        std::fprintf(stderr, "qf-setup-helper: the download server answered %lu\n", status);
        return 1;
    }
    std::vector<unsigned char> body;
    while (true) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.h, &available))
            return fail("the download broke off", GetLastError());
        if (available == 0)
            break;
        std::size_t const at = body.size();
        body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.h, body.data() + at, available, &read))
            return fail("the download broke off", GetLastError());
        body.resize(at + read);
    }
    if (body.empty())
        return fail("the download server sent nothing");
    if (!write_file(path, body))
        return fail("cannot save the download", GetLastError());
    return 0;
}

// ---- The bootstrapper's signature ------------------------------------------------------------

// The signer whose bootstrapper is run: Microsoft's code-signing certificates name the company as
// their subject's common name.
constexpr wchar_t microsoft_signer[] = L"Microsoft Corporation";

// WinVerifyTrust with the generic Authenticode policy (learn.microsoft.com, "Example C Program:
// Verifying the Signature of a PE File"); the signer's name is read from the certificate the
// policy has just verified, through the kept state, not from a second parse of the file.
int verify_microsoft(std::wstring const& path)
{
    WINTRUST_FILE_INFO file {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG const trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    std::wstring signer;
    if (trust == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer_info = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* leaf = signer_info ? WTHelperGetProvCertFromChain(signer_info, 0) : nullptr;
        if (leaf && leaf->pCert) {
            wchar_t name[256] = {};
            if (CertGetNameStringW(
                    leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, static_cast<DWORD>(std::size(name)))
                > 1)
                signer = name;
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (trust == ERROR_SUCCESS && signer == microsoft_signer) {
        std::puts("qf-setup-helper: the file is signed by Microsoft Corporation");
        return 0;
    }
    DeleteFileW(path.c_str());
    if (trust != ERROR_SUCCESS)
        return fail("the file carries no valid signature; it was deleted", static_cast<unsigned long>(trust));
    std::fprintf(stderr,
        "qf-setup-helper: the file is signed by \"%ls\", not by Microsoft Corporation; it was deleted\n",
        signer.c_str());
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 6 && std::wstring(argv[1]) == L"shortcut")
        return make_shortcut(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && std::wstring(argv[1]) == L"download")
        return download(argv[2], argv[3]);
    if (argc == 3 && std::wstring(argv[1]) == L"verify-microsoft")
        return verify_microsoft(argv[2]);
    std::fputs("usage: qf-setup-helper shortcut <link> <target> <id> <description>\n"
               "       qf-setup-helper download <url> <file>\n"
               "       qf-setup-helper verify-microsoft <file>\n",
        stderr);
    return 2;
}
