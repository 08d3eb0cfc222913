#include "toolkit/gtk/downloads.h"

#include "toolkit/download_names.h"
#include "toolkit/gtk/gtk_window.h"
#include "toolkit/result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qf::gtk {

namespace {

constexpr char const* transfer_key = "quillfen-download";
// WebKit writes the data beside the destination under this suffix and moves it into place at
// the end.
constexpr char const* engine_partial_suffix = ".wkdownload";

// One download in flight, attached to its WebKitDownload and freed with it.
struct Transfer {
    std::shared_ptr<FolderResolver const> folders;
    std::filesystem::path folder;
    std::filesystem::path partial;
    std::string name;
    std::uint64_t number { 0 };
    std::chrono::steady_clock::time_point started { std::chrono::steady_clock::now() };
    bool failed { false };
};

// The downloads in flight by number, main thread only; each leaves with its Transfer.
std::map<std::uint64_t, WebKitDownload*>& in_flight()
{
    static std::map<std::uint64_t, WebKitDownload*> downloads;
    return downloads;
}

void report(WebKitDownload* download, WindowEvent const& event)
{
    // The window may be gone (the shell is ending): the file is still saved, nobody is told.
    if (auto* window = GtkWebWindow::from_view(webkit_download_get_web_view(download)))
        window->report(event);
}

void remove_partial(Transfer const& transfer)
{
    if (transfer.partial.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(transfer.partial, ignored);
    std::filesystem::remove(transfer.partial.string() + engine_partial_suffix, ignored);
}

std::optional<std::uint64_t> free_bytes(std::filesystem::path const& folder)
{
    std::error_code error;
    auto const space = std::filesystem::space(folder, error);
    if (error)
        return std::nullopt;
    return space.available;
}

std::optional<std::uint64_t> announced_bytes(WebKitDownload* download)
{
    WebKitURIResponse* response = webkit_download_get_response(download);
    guint64 const length = response ? webkit_uri_response_get_content_length(response) : 0;
    return length > 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
}

// Refuses the download before a byte is written; "failed" follows and reports it.
gboolean refuse(WebKitDownload* download, Transfer& transfer)
{
    transfer.failed = true;
    webkit_download_cancel(download);
    report(download, DownloadFailed { transfer.name });
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, char const* suggested, Transfer* transfer)
{
    transfer->name = safe_download_name(suggested ? suggested : "");
    auto folder = transfer->folders->user_folder(UserFolder::Download);
    if (!folder || !transfer->folders->ensure_writable_folder(*folder))
        return refuse(download, *transfer);
    if (admit_download(announced_bytes(download), free_bytes(*folder)) != DownloadAdmission::Start)
        return refuse(download, *transfer);
    transfer->folder = *folder;
    char unique[9];
    std::snprintf(unique, sizeof unique, "%08x", g_random_int());
    transfer->partial = *folder / partial_download_name(transfer->name, unique);
    // The engine creates the destination exclusively, so even the partial name never replaces a
    // file that appeared meanwhile.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, transfer->partial.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, Transfer* transfer)
{
    bool const reported = transfer->failed;
    transfer->failed = true;
    remove_partial(*transfer);
    if (!reported)
        report(download, DownloadFailed { transfer->name, transfer->number });
}

void on_received_data(WebKitDownload* download, guint64, Transfer* transfer)
{
    if (transfer->failed || transfer->partial.empty())
        return;
    auto const running
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->started);
    report(download,
        DownloadProgress { transfer->number, transfer->name, webkit_download_get_received_data_length(download),
            announced_bytes(download), running });
}

void on_finished(WebKitDownload* download, Transfer* transfer)
{
    // The engine says "finished" after "failed" too.
    if (transfer->failed || transfer->partial.empty())
        return;
    auto file = commit_download(transfer->partial, transfer->folder, transfer->name, move_without_replacing);
    if (!file) {
        transfer->failed = true;
        remove_partial(*transfer);
        report(download, DownloadFailed { transfer->name, transfer->number });
        return;
    }
    report(download, DownloadFinished { file->string(), file->filename().string(), transfer->number });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, std::shared_ptr<FolderResolver const>* folders)
{
    static std::uint64_t last_number = 0;
    auto* transfer = new Transfer;
    transfer->folders = *folders;
    transfer->number = ++last_number;
    in_flight()[transfer->number] = download;
    g_object_set_data_full(
        G_OBJECT(download), transfer_key, transfer, +[](gpointer data) {
            auto* gone = static_cast<Transfer*>(data);
            in_flight().erase(gone->number);
            delete gone;
        });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), transfer);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

} // namespace

void handle_downloads(WebKitWebContext* context, std::shared_ptr<FolderResolver const> folders)
{
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(on_download_started),
        new std::shared_ptr<FolderResolver const>(std::move(folders)),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FolderResolver const>*>(data); },
        static_cast<GConnectFlags>(0));
}

bool cancel_download(std::uint64_t download)
{
    auto const found = in_flight().find(download);
    if (found == in_flight().end())
        return false;
    auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(found->second), transfer_key));
    if (transfer == nullptr || transfer->failed)
        return false;
    // Marked first: "failed" follows the cancel, removes the partial file and says nothing.
    transfer->failed = true;
    webkit_download_cancel(found->second);
    remove_partial(*transfer);
    return true;
}

Result<bool> move_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // A file system without the no-replace rename: a hard link is just as exclusive.
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            // The file has its name now; a partial name that cannot be removed is only clutter.
            ignore_failure(::unlink(from.c_str()));
            return true;
        }
        if (errno == EEXIST)
            return false;
    }
    return make_error("cannot move '" + from.string() + "' to '" + to.string() + "': " + std::strerror(errno));
}

} // namespace qf::gtk
