/*
 * Opens addresses, paths and programs, and reveals items in their folder, through GIO launches,
 * process spawns and D-Bus calls to the file manager. The class's methods only prepare their
 * arguments and hand closures to m_queue; the free functions, which may block on the disk or the
 * bus, do the work when the queue runs them. Folder requests try the bus first and fall back to a
 * default-handler launch.
 */
#include "toolkit/gtk/external_open.h"

#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/opener_queue.h"
#include "toolkit/platform/external_opener.h"

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace qf::gtk {

namespace {

constexpr char const* file_manager_name = "org.freedesktop.FileManager1";
constexpr char const* file_manager_path = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus starts on demand; only the opener's thread waits.
constexpr int file_manager_timeout_ms = 5000;

Error gio_error(GError* error)
{
    return Error { error && error->message ? error->message : "the desktop refused the request" };
}

Result<void> launch_default(char const* uri)
{
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
        return std::unexpected(gio_error(error));
    return {};
}

// Asks the file manager to show folders, or items selected in their folder. False when no file
// manager answers on the session bus.
bool call_file_manager(char const* method, std::vector<std::string> const& uris)
{
    g_autoptr(GError) error = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus)
        return false;
    // Started only once there is a bus, because g_variant_new below is what consumes the builder.
    // The tuple holds the array of URIs and an empty startup id; the call takes over its floating
    // reference, so only the reply needs freeing.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    for (auto const& uri : uris)
        g_variant_builder_add(&list, "s", uri.c_str());
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus.get(), file_manager_name, file_manager_path,
        file_manager_name, method, g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        file_manager_timeout_ms, nullptr, &error);
    return reply != nullptr;
}

Result<void> show_folder(GFile* folder)
{
    g_autofree char* uri = g_file_get_uri(folder);
    if (call_file_manager("ShowFolders", { uri }))
        return {};
    return launch_default(uri);
}

// A text with a URI scheme is an address; anything else is a path, relative ones taken from the
// current folder. A folder goes to the file manager, everything else to its default program.
Result<void> open_now(std::string const& target)
{
    // "mailto:x" yields "mailto" and is launched as it stands; "notes/a.txt" yields null and goes
    // on as a path.
    g_autofree char* scheme = g_uri_parse_scheme(target.c_str());
    if (scheme)
        return launch_default(target.c_str());
    auto file = adopt(g_file_new_for_path(target.c_str()));
    // A path that does not exist has an unknown type, so it takes the launch below and that
    // launch's result is returned.
    if (g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY)
        return show_folder(file.get());
    g_autofree char* uri = g_file_get_uri(file.get());
    return launch_default(uri);
}

Result<void> spawn_now(std::string const& program, std::string const& argument)
{
    // No shell: the address is one argument whatever characters it holds.
    char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr };
    g_autoptr(GError) error = nullptr;
    // Success means the program was started, not that it did its work: its exit status is not
    // looked at.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
        return std::unexpected(gio_error(error));
    return {};
}

void reveal_now(std::string const& folder_uri, std::vector<std::string> const& item_uris)
{
    // False covers a missing bus, a timeout and an error reply alike; the folder is then opened
    // without the items selected.
    if (!call_file_manager("ShowItems", item_uris))
        ignore_failure(launch_default(folder_uri.c_str()));
}

class GioExternalOpener final : public ExternalOpener {
public:
    GioExternalOpener() = default;

    GioExternalOpener(GioExternalOpener const&) = delete;
    GioExternalOpener& operator=(GioExternalOpener const&) = delete;

    void open(std::string target, OpenDone done) override
    {
        m_queue.enqueue([target = std::move(target)] { return open_now(target); }, std::move(done));
    }

    void open_with(std::string program, std::string argument, OpenDone done) override
    {
        m_queue.enqueue(
            [program = std::move(program), argument = std::move(argument)] { return spawn_now(program, argument); },
            std::move(done));
    }

    // Paths become URIs on the caller's thread, so one that cannot be converted (a relative path,
    // for one) fails the whole request before anything is queued. Success means only that the
    // request was handed to the queue.
    Result<void> reveal(std::string const& folder, std::vector<std::string> const& items) override
    {
        std::vector<std::string> item_uris;
        item_uris.reserve(items.size());
        for (auto const& item : items) {
            g_autofree char* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
            if (!uri)
                return make_error(convert_path_message(item));
            item_uris.emplace_back(uri);
        }
        g_autofree char* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
        if (!folder_uri)
            return make_error(convert_path_message(folder));
        // The closure may run after this call has returned and freed folder_uri, so it holds a
        // std::string copy.
        m_queue.enqueue(
            [folder_uri = std::string(folder_uri), item_uris = std::move(item_uris)]() -> Result<void> {
                reveal_now(folder_uri, item_uris);
                return {};
            },
            {});
        return {};
    }

private:
    OpenerQueue m_queue;
};

} // namespace

std::shared_ptr<ExternalOpener> make_gio_external_opener()
{
    return std::make_shared<GioExternalOpener>();
}

} // namespace qf::gtk
