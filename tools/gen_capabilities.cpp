// Turns config/capabilities into C++: the capability source from which the shell builds its
// permission lists, and the permission catalogue of every service.
//
//   qf-gen-capabilities <capabilities folder> <app address> <output .cpp>
//
// The placeholder "$APP_ORIGIN" in a capability's remote URLs stands for the app address written
// as "https://" and the app host (with the port of a loopback test address), so the granted
// origin always follows the address the shell is built for. Any inconsistency stops the build.

#include "source_writer.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lives in the same folder as the capabilities, so main() reads it on its own and leaves it out of
// the capability list.
constexpr std::string_view catalogue_file = "catalogue.json";
// Replaced only when it is the whole URL string; inside a longer string it stays as written.
constexpr std::string_view app_origin_placeholder = "$APP_ORIGIN";

// Ends the process, so callers need no return after it and may use the checked value straight
// away. Apart from the final write check, every call comes before the output is opened, so bad
// input leaves the earlier result in place.
[[noreturn]] void fail(std::string const& message)
{
    std::cerr << "qf-gen-capabilities: " << message << '\n';
    std::exit(1);
}

json read_json(fs::path const& path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path.string());
    // With exceptions off, a syntax error yields a discarded value instead of throwing. Comments
    // in the JSON count as syntax errors.
    auto value = json::parse(in, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded() || !value.is_object())
        fail(path.string() + " is not a JSON object");
    return value;
}

// Copies a JSON array of strings and stops the build on anything else. `what` names the member for
// the message. Callers pass an empty array for a missing member, so leaving one out means an empty
// list.
std::vector<std::string> strings(json const& value, std::string const& what)
{
    if (!value.is_array())
        fail(what + " must be an array of strings");
    std::vector<std::string> out;
    for (auto const& item : value) {
        if (!item.is_string())
            fail(what + " must be an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Turns a command name into the tail of its permission identifiers: "is_granted" becomes
// "is-granted", giving "allow-is-granted" and "deny-is-granted". The command itself keeps its
// underscores wherever it is granted.
std::string permission_suffix(std::string command)
{
    std::replace(command.begin(), command.end(), '_', '-');
    return command;
}

// "notification" → "plugin:notification|", "core:window" → "plugin:window|".
std::string command_prefix(std::string const& key)
{
    // 5 is the length of "core:". Only that prefix is dropped; the rest of the key is kept whole.
    std::string name = key.starts_with("core:") ? key.substr(5) : key;
    return "plugin:" + name + "|";
}

// One named permission for one command. read_catalogue() fills exactly one of the two lists with a
// single command and leaves the other empty; the catalogue output in main() depends on that when
// it takes the front element.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A service as the catalogue describes it. The default set keeps its references unresolved:
// resolve() follows them when a capability names the set, and the generated catalogue lists them
// as written.
struct Service {
    std::string key;
    std::vector<Permission> permissions;
    std::vector<std::string> default_set;
};

// Derives the permissions from the command names, two per command, so the catalogue file lists
// only commands and default sets. A service with commands "show" and "hide" gets allow-show,
// deny-show, allow-hide and deny-hide, in that order.
std::vector<Service> read_catalogue(json const& catalogue)
{
    auto services_it = catalogue.find("services");
    if (services_it == catalogue.end() || !services_it->is_object())
        fail("catalogue: `services` must be an object");
    std::vector<Service> services;
    // The JSON library keeps object members sorted by key, so the services come out in key order
    // whatever their order in the file.
    for (auto const& [key, entry] : services_it->items()) {
        if (!entry.is_object())
            fail("catalogue: service `" + key + "` must be an object");
        Service service { key, {}, {} };
        for (auto const& command : strings(entry.value("commands", json::array()), key + ".commands")) {
            service.permissions.push_back({ "allow-" + permission_suffix(command), { command }, {} });
            service.permissions.push_back({ "deny-" + permission_suffix(command), {}, { command } });
        }
        service.default_set = strings(entry.value("default", json::array()), key + ".default");
        services.push_back(std::move(service));
    }
    return services;
}

// Returns a pointer into the vector, valid as long as the vector is not changed, or null for an
// unknown key.
Service const* find_service(std::vector<Service> const& services, std::string_view key)
{
    for (auto const& service : services) {
        if (service.key == key)
            return &service;
    }
    return nullptr;
}

// A permission reference of a capability or a default set: "notification:default",
// "notification:allow-notify", "core:path:default"; inside a service's own default set also a
// bare "allow-notify". Appends the full command names it allows and denies.
void resolve(std::vector<Service> const& services, std::string const& reference, std::string const& context_key,
    std::vector<std::string>& allowed, std::vector<std::string>& denied, std::set<std::string>& visiting)
{
    // Without a colon the reference belongs to the service whose default set is being read. main()
    // passes an empty context and rejects references without a colon, so a capability has to name
    // the service.
    std::string key = context_key;
    std::string name = reference;
    // Splits at the last colon because service keys may contain one: "core:path:default" gives the
    // key "core:path" and the name "default".
    if (auto colon = reference.rfind(':'); colon != std::string::npos) {
        key = reference.substr(0, colon);
        name = reference.substr(colon + 1);
    }
    Service const* service = find_service(services, key);
    if (!service)
        fail("unknown service `" + key + "` in permission `" + reference + "`");
    if (name == "default") {
        // Holds the services whose default sets are being expanded right now. Meeting one again
        // means a cycle, which would otherwise recurse without end.
        if (!visiting.insert(key).second)
            fail("default sets refer to each other through `" + key + "`");
        // Members may be references to other services or their default sets, so they go through
        // the same function, with this service as the context for bare names.
        for (auto const& member : service->default_set)
            resolve(services, member, key, allowed, denied, visiting);
        // Taken out again so that two sets may both include a third one. Only a set that leads
        // back to itself is an error.
        visiting.erase(key);
        return;
    }
    for (auto const& permission : service->permissions) {
        if (permission.identifier != name)
            continue;
        for (auto const& command : permission.allow)
            allowed.push_back(command_prefix(key) + command);
        for (auto const& command : permission.deny)
            denied.push_back(command_prefix(key) + command);
        return;
    }
    fail("unknown permission `" + reference + "`");
}

// The app address as the granted origin: scheme https, "://", host and a port if any.
std::string app_origin(std::string const& app_url)
{
    // Anything beyond scheme, host and port is refused, since the rebuilt origin would silently
    // drop it. A path of "/" passes because that is how the parser reports an address without a
    // path.
    auto parsed = qf::url::Url::parse(app_url);
    if (!parsed || parsed->scheme() != "https" || !parsed->has_host() || !parsed->username().empty()
        || !parsed->password().empty() || parsed->path() != "/" || parsed->query() || parsed->fragment())
        fail("the app address must be an https origin, got `" + app_url + "`");
    // Built from the parsed parts, not copied from the argument, so an address given with a final
    // slash yields the same origin as one without.
    return "https://" + std::string(parsed->host_and_port());
}

// The inside of a brace initializer. Each item, the last one included, is followed by a comma,
// which C++ permits there.
std::string list(std::vector<std::string> const& items)
{
    std::string out;
    for (auto const& item : items)
        out += qf::tools::string_literal(item) + ", ";
    return out;
}

// One context in which a command is granted or denied. A capability yields one for local pages and
// one for each remote URL, all carrying the same windows and web views.
struct Grant {
    bool remote;
    // The URL pattern of a remote grant; empty for a local one.
    std::string url;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::string scope_json; // empty: no scope
};

// A capability's permission: a reference ("notification:default"), or an object naming one with
// scope entries: {"identifier": "opener:allow-open-url", "allow": [{"url": "https://*"}], "deny": []}.
struct PermissionReference {
    std::string identifier;
    // Empty for a plain string reference; otherwise the `allow` and `deny` members as compact
    // JSON, without the identifier.
    std::string scope_json;
};

// Accepts both forms of a permission and brings them to one type. Scope entries are only checked
// to be objects; what they contain is passed through unread.
std::vector<PermissionReference> permission_references(json const& value, std::string const& what)
{
    if (!value.is_array())
        fail(what + " must be an array");
    std::vector<PermissionReference> out;
    for (auto const& item : value) {
        if (item.is_string()) {
            out.push_back({ item.get<std::string>(), {} });
            continue;
        }
        if (!item.is_object() || !item.contains("identifier") || !item["identifier"].is_string())
            fail(what + ": a scoped permission must be an object with an `identifier`");
        // Starts as an object, so a permission written as an object without `allow` or `deny` gets
        // the scope "{}", which differs from the empty text of a plain reference.
        json scope = json::object();
        for (auto const& [member, entries] : item.items()) {
            if (member == "identifier")
                continue;
            // An unknown member stops the build, so a misspelt `deny` cannot quietly vanish from
            // the scope.
            if ((member != "allow" && member != "deny") || !entries.is_array())
                fail(what + ": a scoped permission has only `allow` and `deny` arrays, got `" + member + "`");
            for (auto const& entry : entries) {
                if (!entry.is_object())
                    fail(what + ": scope entries must be objects");
            }
            scope[member] = entries;
        }
        out.push_back({ item["identifier"].get<std::string>(), scope.dump() });
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        fail("usage: gen-capabilities <capabilities folder> <app address> <output .cpp>");
    fs::path const folder = argv[1];
    std::string const origin = app_origin(argv[2]);
    fs::path const output = argv[3];

    auto const services = read_catalogue(read_json(folder / catalogue_file));

    std::vector<fs::path> capability_files;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json" && entry.path().filename() != catalogue_file)
            capability_files.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting keeps the generated text the same from run to run,
    // which the comparison at the end needs to detect an unchanged result.
    std::sort(capability_files.begin(), capability_files.end());

    // Command name → grants, in the order the commands are first granted.
    std::vector<std::pair<std::string, std::vector<Grant>>> allowed;
    std::vector<std::pair<std::string, std::vector<Grant>>> denied;
    // Appends grants to a command's entry, creating the entry at first use. The search is linear
    // because a vector keeps the first-granted order, which a map would lose. When two
    // capabilities grant the same command, its entry collects the grants of both, in file order.
    auto add = [](auto& map, std::string const& command, std::vector<Grant> const& grants) {
        auto it = std::find_if(map.begin(), map.end(), [&](auto const& e) { return e.first == command; });
        if (it == map.end())
            it = map.insert(map.end(), { command, {} });
        it->second.insert(it->second.end(), grants.begin(), grants.end());
    };

    for (auto const& file : capability_files) {
        auto const capability = read_json(file);
        std::string const name = file.filename().string();
        auto windows = strings(capability.value("windows", json::array()), name + ": windows");
        auto webviews = strings(capability.value("webviews", json::array()), name + ": webviews");
        if (windows.empty() && webviews.empty())
            fail(name + ": a capability must name windows or web views");
        std::vector<Grant> grants;
        // Capabilities apply to local pages unless they say `"local": false`.
        if (capability.value("local", true))
            grants.push_back({ false, {}, windows, webviews, {} });
        if (auto remote = capability.find("remote"); remote != capability.end()) {
            if (!remote->is_object())
                fail(name + ": remote must be an object");
            // Taken by value because the placeholder is overwritten with the origin in place.
            for (auto url : strings(remote->value("urls", json::array()), name + ": remote.urls")) {
                if (url == app_origin_placeholder)
                    url = origin;
                // Checked after the replacement, so the app origin has to compile as a pattern
                // too. A broken pattern then fails the build and does not reach the generated
                // source.
                if (!qf::url::compile_capability_pattern(url))
                    fail(name + ": the remote URL pattern `" + url + "` does not compile");
                grants.push_back({ true, url, windows, webviews, {} });
            }
        }
        for (auto const& reference :
            permission_references(capability.value("permissions", json::array()), name + ": permissions")) {
            std::vector<std::string> allow;
            std::vector<std::string> deny;
            std::set<std::string> visiting;
            if (reference.identifier.find(':') == std::string::npos)
                fail(name + ": permission `" + reference.identifier + "` must name its service");
            resolve(services, reference.identifier, {}, allow, deny, visiting);
            // Copied for each reference, because the scope belongs to the reference and not to the
            // capability. A local grant and two remote URLs give three grants, and all three carry
            // this scope for every command the reference resolves to.
            auto scoped = grants;
            for (auto& grant : scoped)
                grant.scope_json = reference.scope_json;
            for (auto const& command : allow)
                add(allowed, command, scoped);
            for (auto const& command : deny)
                add(denied, command, scoped);
        }
    }

    std::ostringstream out;
    out << qf::tools::generated_header("qf-gen-capabilities", "config/capabilities")
        << "#include \"toolkit/permissions.h\"\n\n"
        << "namespace qf {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    // Shared by both write_map() calls so that their array names cannot clash: if the allowed
    // commands use grants_0 to grants_4, the denied ones start at grants_5.
    std::size_t grant_list = 0;
    // Writes one command table and returns the text that initializes it in the final source. An
    // array has to be defined before it is named, so the string arrays go out at once, while the
    // rows that refer to them are collected and written after them.
    auto write_map = [&](auto const& map, std::string const& array_name) {
        std::vector<std::string> rows;
        for (auto const& [command, grants] : map) {
            std::string const grants_name = "grants_" + std::to_string(grant_list++);
            std::size_t n = 0;
            std::string rows_text;
            for (auto const& grant : grants) {
                std::string const id = grants_name + "_" + std::to_string(n++);
                out << "constexpr std::string_view " << id << "_windows[] = {" << list(grant.windows) << "};\n";
                // A grant without web views gets no array; its row then says {} in place of the
                // name.
                if (!grant.webviews.empty())
                    out << "constexpr std::string_view " << id << "_webviews[] = {" << list(grant.webviews) << "};\n";
                rows_text += "    GrantSource {"
                    + std::string(grant.remote ? "GrantContext::Remote" : "GrantContext::Local") + ", "
                    + qf::tools::string_literal(grant.url) + ", " + id + "_windows, "
                    + (grant.webviews.empty() ? std::string("{}") : id + "_webviews") + ", "
                    + qf::tools::string_literal(grant.scope_json) + "},\n";
            }
            out << "constexpr GrantSource " << grants_name << "[] = {\n" << rows_text << "};\n";
            rows.push_back(
                "    CommandGrantsSource {" + qf::tools::string_literal(command) + ", " + grants_name + "},\n");
        }
        // No commands means no table, and the caller receives an empty initializer. The explicit
        // std::string keeps both returns of the lambda at the same type.
        if (rows.empty())
            return std::string("{}");
        out << "constexpr CommandGrantsSource " << array_name << "[] = {\n";
        for (auto const& row : rows)
            out << row;
        out << "};\n\n";
        return array_name;
    };
    // Both calls write their arrays to the output as a side effect, so they have to run before the
    // line that defines `source`.
    std::string const allowed_name = write_map(allowed, "allowed_commands");
    std::string const denied_name = write_map(denied, "denied_commands");

    std::size_t service_index = 0;
    std::vector<std::string> service_rows;
    for (auto const& service : services) {
        // Names are nested by position: the second permission of the first service is service_0_1,
        // its table service_0_permissions.
        std::string const id = "service_" + std::to_string(service_index++);
        std::string permission_rows;
        std::size_t n = 0;
        for (auto const& permission : service.permissions) {
            std::string const pid = id + "_" + std::to_string(n++);
            // Exactly one of the two lists is filled, so the other one's front element exists. The
            // array is then named in the matching column of the row, and the opposite column gets
            // {}.
            std::string const& command = permission.allow.empty() ? permission.deny.front() : permission.allow.front();
            out << "constexpr std::string_view " << pid << "[] = {" << qf::tools::string_literal(command) << "};\n";
            permission_rows += "    PermissionEntry {" + qf::tools::string_literal(permission.identifier) + ", "
                + (permission.allow.empty() ? std::string("{}") : pid) + ", "
                + (permission.deny.empty() ? std::string("{}") : pid) + "},\n";
        }
        if (!permission_rows.empty())
            out << "constexpr PermissionEntry " << id << "_permissions[] = {\n" << permission_rows << "};\n";
        out << "constexpr std::string_view " << id << "_default[] = {" << list(service.default_set) << "};\n";
        service_rows.push_back("    ServicePermissions {" + qf::tools::string_literal(service.key) + ", "
            + (permission_rows.empty() ? std::string("{}") : id + "_permissions") + ", " + id + "_default},\n");
    }
    // Rows follow the order of `services`, after all the arrays they name.
    out << "constexpr ServicePermissions catalogue[] = {\n";
    for (auto const& row : service_rows)
        out << row;
    out << "};\n\n";

    out << "constexpr CapabilitySource source {" << allowed_name << ", " << denied_name << "};\n\n"
        << "}  // namespace\n\n"
        << "CapabilitySource const& capability_source()\n{\n    return source;\n}\n\n"
        << "std::span<ServicePermissions const> permission_catalogue()\n{\n    return catalogue;\n}\n\n"
        << "}  // namespace qf\n";

    // Rewrite only on change, so an unchanged result does not rebuild its dependants.
    std::string const text = out.str();
    {
        // The inner block closes this stream before the same path is opened for writing. Both
        // streams use text mode, so line endings are translated alike and do not count as a
        // difference. If the file does not exist yet, the stream fails and the write goes ahead.
        std::ifstream existing(output);
        std::stringstream current;
        current << existing.rdbuf();
        if (existing && current.str() == text)
            return 0;
    }
    std::ofstream file(output, std::ios::trunc);
    file << text;
    if (!file)
        fail("cannot write " + output.string());
    return 0;
}
