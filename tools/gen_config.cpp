// qf-gen-config: turns config/shell.json and the 32 by 32 application icon into a C++ source that
// defines the build-time configuration accessors of src/toolkit/config.h.
//
//   qf-gen-config <shell.json> <icon 32x32 png> <output .cpp>
//
// The record is read strictly: an unknown member, a value of the wrong kind, or a setting this
// shell does not implement fails the build with every problem listed, so a typo never turns into
// a silently ignored setting.

#include "source_writer.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <png.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Checks a JSON settings document and a PNG, then prints a C++ source whose constants hold their
// contents. main drives the path: it parses the text, has read_record fill a Record through a
// Reader, decodes the icon and passes both results to generate. The Reader is the shared state: a
// lookup that meets a problem adds a message and yields nothing, so the walk goes on and one run
// can report many mistakes. generate makes no checks of its own, so it must run only after the
// error list has been found empty.
constexpr std::size_t icon_side = 32;
// Four channels of one byte each, so 32 * 32 * 4 = 4096 bytes.
constexpr std::size_t icon_bytes = icon_side * icon_side * 4;

// The semantic version grammar of semver.org (2.0.0), anchored.
std::regex const semver_grammar(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
                                R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))"
                                R"((?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
                                R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");

// Reverse-domain form: at least two dot-separated labels of ASCII letters, digits and hyphens.
std::regex const identifier_grammar(R"(^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$)");

// Holds copies rather than references into the JSON document. The two optional fields keep
// "absent" apart from "empty", because an absent one is emitted as std::nullopt. The plain strings
// come from required members and are empty after a failed lookup, in which case the Reader holds
// an error and the record is not used.
struct Record {
    std::optional<std::string> display_name;
    std::optional<std::string> version;
    std::string identifier;
    std::string authors;
    std::string description;
    std::string package_name;
    std::string pages_dir;
    std::vector<std::string> bundle_icons;
    std::vector<std::pair<std::string, std::string>> plugins; // name, JSON text
};

// Walks the document, collecting every problem with the member path where it was found.
class Reader {
public:
    explicit Reader(std::string file)
        : m_file(std::move(file))
    {
    }

    // Records the problem and returns normally, so callers must cope with the missing value
    // themselves. The run fails later, when main finds the list non-empty.
    void fail(std::string const& where, std::string const& what)
    {
        m_errors.push_back(m_file + ": " + where + ": " + what);
    }
    std::vector<std::string> const& errors() const { return m_errors; }

    // Reports members of `object` that are not in `known`.
    void only_members(json const& object, std::string const& where, std::initializer_list<char const*> known)
    {
        // Looks at one level only; nested objects need their own call with their own list. A
        // member added to the format must be added to the matching list as well as read, or it is
        // rejected here.
        for (auto const& [key, value] : object.items()) {
            bool found = false;
            for (auto const* name : known)
                found = found || key == name;
            if (!found)
                fail(join(where, key), "unknown member");
        }
    }

    // Looks up one member and checks its kind. An absent optional member gives null without an
    // error, while an absent required one or a wrong kind gives null with an error. The pointer
    // refers into the document, so it is valid only while that document lives unchanged.
    json const* member(
        json const& object, std::string const& where, char const* name, json::value_t kind, bool required)
    {
        auto it = object.find(name);
        if (it == object.end()) {
            if (required)
                fail(join(where, name), "missing");
            return nullptr;
        }
        // An explicit JSON null is present and has its own kind, so it is reported here even for
        // an optional member; leaving a setting out means omitting the member.
        if (it->type() != kind && !(kind == json::value_t::number_unsigned && it->is_number_integer())) {
            fail(join(where, name), std::string("expected ") + kind_name(kind) + ", got " + it->type_name());
            return nullptr;
        }
        return &*it;
    }

    // The result is empty both for an absent member and for one of the wrong kind. Callers need
    // not tell them apart, since the second case has already been reported.
    std::optional<std::string> text(json const& object, std::string const& where, char const* name, bool required)
    {
        auto const* value = member(object, where, name, json::value_t::string, required);
        if (!value)
            return std::nullopt;
        return value->get<std::string>();
    }

    // A setting whose only supported value is `supported` (for example false, or an empty list).
    void fixed(
        json const& object, std::string const& where, char const* name, json const& supported, char const* reason)
    {
        // Absence passes, as the supported value is what the shell does anyway. The comparison
        // covers kind as well as content, so a setting that is also checked with member() yields
        // two messages when its kind is wrong.
        auto it = object.find(name);
        if (it != object.end() && *it != supported)
            fail(join(where, name), std::string("must be ") + supported.dump() + ": " + reason);
    }

    // A setting that this shell does not implement and that must therefore stay absent.
    void absent(json const& object, std::string const& where, char const* name, char const* reason)
    {
        // Tests for presence alone, so even null or an empty value is refused.
        if (object.contains(name))
            fail(join(where, name), std::string("not supported: ") + reason);
    }

    // Builds the path shown in messages. Members of the root have an empty prefix and get no
    // leading dot: "" and "version" give "version", while "app" and "windows" give "app.windows".
    static std::string join(std::string const& where, std::string const& name)
    {
        return where.empty() ? name : where + "." + name;
    }

private:
    static char const* kind_name(json::value_t kind)
    {
        switch (kind) {
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        default:
            // Kinds without a case of their own are described as a number, so passing a further
            // kind to member() needs a case here to keep its message right.
            return "a number";
        }
    }

    std::string m_file;
    std::vector<std::string> m_errors;
};

// Stores nothing in the Record: these settings are only held to the values that generate writes as
// constants. Supporting another value therefore means changing the check here, carrying the value
// in Record and emitting it in generate.
void read_app(Reader& reader, json const& app)
{
    std::string const where = "app";
    reader.only_members(app, where, { "windows", "trayIcon", "globalBridge", "security" });
    reader.member(app, where, "windows", json::value_t::array, false);
    reader.fixed(app, where, "windows", json::array(),
        "the main window is created in code by the set-up step, never from the record");
    reader.absent(app, where, "trayIcon", "the shell has no notification-area icon");
    reader.member(app, where, "globalBridge", json::value_t::boolean, false);
    reader.fixed(app, where, "globalBridge", false, "pages reach the bridge only through its internal invoke");

    // The section is optional, so null may simply mean it was left out; a wrong kind has already
    // been reported.
    auto const* security = reader.member(app, where, "security", json::value_t::object, false);
    if (!security)
        return;
    std::string const in_security = "app.security";
    reader.only_members(*security, in_security,
        { "capabilities", "ipcPattern", "freezePrototype", "contentSecurityPolicy", "devContentSecurityPolicy",
            "headers" });
    reader.member(*security, in_security, "capabilities", json::value_t::array, false);
    reader.fixed(*security, in_security, "capabilities", json::array(),
        "the permissions are the compiled lists of config/capabilities");
    // The comparison runs only when a string was found, so a value of another kind gives the one
    // message from text() and not a second one here.
    if (auto pattern = reader.text(*security, in_security, "ipcPattern", false); pattern && *pattern != "direct")
        reader.fail(in_security + ".ipcPattern", "must be \"direct\": the shell has no isolation frame");
    reader.member(*security, in_security, "freezePrototype", json::value_t::boolean, false);
    reader.fixed(*security, in_security, "freezePrototype", false, "no prototype-freezing script is injected");
    reader.absent(*security, in_security, "contentSecurityPolicy", "local pages are served without a policy");
    reader.absent(*security, in_security, "devContentSecurityPolicy", "local pages are served without a policy");
    reader.absent(*security, in_security, "headers", "local pages carry no extra response headers");
}

// Returns nothing only when the root is not an object, as there are then no members to look up. In
// other cases a Record comes back even if problems were found, so a returned value does not prove
// success; the caller must also look at reader.errors().
std::optional<Record> read_record(Reader& reader, json const& root)
{
    Record record;
    if (!root.is_object()) {
        reader.fail("(document)", "expected an object");
        return std::nullopt;
    }
    // "$schema" is accepted but not read, so a file may name its schema without affecting the
    // output.
    reader.only_members(root, "",
        { "$schema", "displayName", "version", "identifier", "package", "app", "build", "bundle", "plugins" });

    record.display_name = reader.text(root, "", "displayName", false);
    record.version = reader.text(root, "", "version", false);
    // regex_match has to cover the whole string. "1.2.3-rc.1+build.5" passes; "1.2" lacks a part
    // and "01.2.3" has a leading zero, so both fail. An absent version is allowed and skips the
    // test.
    if (record.version && !std::regex_match(*record.version, semver_grammar))
        reader.fail("version", "\"" + *record.version + "\" is not a semantic version (MAJOR.MINOR.PATCH)");
    // The empty string only stands in after a failure, letting the remaining members still be
    // checked.
    record.identifier = reader.text(root, "", "identifier", true).value_or("");
    // The contains() test keeps a missing identifier from being reported twice. "com.example.app"
    // passes, while "app" fails for want of a second label.
    if (root.contains("identifier") && !std::regex_match(record.identifier, identifier_grammar))
        reader.fail("identifier", "\"" + record.identifier + "\" is not in reverse-domain form (e.g. com.example.app)");

    if (auto const* package = reader.member(root, "", "package", json::value_t::object, true)) {
        reader.only_members(*package, "package", { "authors", "description", "packageName" });
        record.authors = reader.text(*package, "package", "authors", true).value_or("");
        record.description = reader.text(*package, "package", "description", true).value_or("");
        record.package_name = reader.text(*package, "package", "packageName", true).value_or("");
    }

    if (auto const* app = reader.member(root, "", "app", json::value_t::object, false))
        read_app(reader, *app);

    if (auto const* build = reader.member(root, "", "build", json::value_t::object, true)) {
        reader.only_members(*build, "build", { "pagesDir" });
        record.pages_dir = reader.text(*build, "build", "pagesDir", true).value_or("");
    }

    if (auto const* bundle = reader.member(root, "", "bundle", json::value_t::object, false)) {
        reader.only_members(*bundle, "bundle", { "icons" });
        if (auto const* icons = reader.member(*bundle, "bundle", "icons", json::value_t::array, false)) {
            // Counts by index so that a message can name the faulty entry, such as
            // bundle.icons[2]. Good entries after a bad one are still visited.
            for (std::size_t i = 0; i < icons->size(); ++i) {
                if ((*icons)[i].is_string())
                    record.bundle_icons.push_back((*icons)[i].get<std::string>());
                else
                    reader.fail("bundle.icons[" + std::to_string(i) + "]", "expected a string");
            }
        }
    }

    if (auto const* plugins = reader.member(root, "", "plugins", json::value_t::object, false)) {
        // A plugin's settings may be of any JSON kind and are not checked here. dump() turns each
        // value back into compact text, so {"a": 1} is stored as {"a":1}. The object iterates in
        // sorted key order, so the emitted order does not follow the file.
        for (auto const& [name, value] : plugins->items())
            record.plugins.emplace_back(name, value.dump());
    }
    return record;
}

// Decodes the icon into straight (not premultiplied) 8-bit RGBA, rows from the top.
std::optional<std::vector<unsigned char>> read_icon(std::string const& path, std::string& error)
{
    png_image image {};
    // libpng checks this field against its own version and refuses the image if it is not set, so
    // it must come before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    // The size is known from the header, so an icon of the wrong size is turned down before a
    // buffer is allocated or a pixel decoded.
    if (image.width != icon_side || image.height != icon_side) {
        error = path + ": expected " + std::to_string(icon_side) + " by " + std::to_string(icon_side) + " pixels, got "
            + std::to_string(image.width) + " by " + std::to_string(image.height);
        png_image_free(&image);
        return std::nullopt;
    }
    // Must be set between the two steps: PNG_IMAGE_SIZE derives the buffer size from it, and the
    // decoder converts to it whatever layout the file uses, including palette or greyscale.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top row first. The background can be null
    // because the output format keeps its alpha channel.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    // No png_image_free is needed on this path, because png_image_finish_read has already released
    // the decoder's state.
    if (pixels.size() != icon_bytes) {
        error = path + ": decoded to " + std::to_string(pixels.size()) + " bytes";
        return std::nullopt;
    }
    return pixels;
}

// Yields source text, either a quoted literal or the bare words std::nullopt, so that an absent
// setting differs from an empty string in the generated code.
std::string optional_literal(std::optional<std::string> const& value)
{
    return value ? qf::tools::string_literal(*value) : "std::nullopt";
}

// Builds the whole source in memory, so nothing reaches the disk until the text is complete. The
// arrays are written first because the config constant refers to them by name.
std::string generate(Record const& record, std::vector<unsigned char> const& icon)
{
    using qf::tools::string_literal;
    std::ostringstream out;
    out << qf::tools::generated_header("qf-gen-config", "config/shell.json and the 32x32 application icon")
        << "#include \"toolkit/config.h\"\n\n"
           "#include <cstdint>\n#include <optional>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
           "namespace qf {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";

    // C++ has no zero-length arrays, so an empty list emits no array at all and its field is
    // initialised with {} instead. The plugins below follow the same pattern.
    std::string icons_span = "{}";
    if (!record.bundle_icons.empty()) {
        out << "constexpr std::string_view bundle_icons[] = {\n";
        for (auto const& icon_path : record.bundle_icons)
            out << "    " << string_literal(icon_path) << ",\n";
        out << "};\n\n";
        icons_span = "bundle_icons";
    }
    std::string plugins_span = "{}";
    if (!record.plugins.empty()) {
        out << "constexpr std::pair<std::string_view, std::string_view> plugins[] = {\n";
        for (auto const& [name, value] : record.plugins)
            out << "    { " << string_literal(name) << ", " << string_literal(value) << " },\n";
        out << "};\n\n";
        plugins_span = "plugins";
    }

    out << "// " << icon_side << " by " << icon_side << " pixels, 8-bit RGBA, rows from the top.\n"
        << "constexpr std::uint8_t window_icon_rgba[" << icon.size() << "] = {\n"
        << qf::tools::byte_rows(icon) << "};\n\n";

    // Designated initialisers must follow the declaration order of ShellConfig, so a field added
    // or moved there has to be matched here. The fixed values repeat what read_app enforces; the
    // rest come from the record.
    out << "constexpr ShellConfig config {\n"
        << "    .display_name = " << optional_literal(record.display_name) << ",\n"
        << "    .version = " << optional_literal(record.version) << ",\n"
        << "    .identifier = " << string_literal(record.identifier) << ",\n"
        << "    .declared_windows = 0,\n"
        << "    .has_tray_icon = false,\n"
        << "    .global_bridge = false,\n"
        << "    .content_security_policy = std::nullopt,\n"
        << "    .freeze_prototype = false,\n"
        << "    .ipc_pattern = IpcPattern::Direct,\n"
        << "    .pages_dir = " << string_literal(record.pages_dir) << ",\n"
        << "    .bundle_icons = " << icons_span << ",\n"
        << "    .plugins = " << plugins_span << ",\n"
        << "};\n\n"
        << "}  // namespace\n\n";

    out << "ShellConfig const& build_config()\n{\n    return config;\n}\n\n"
        << "std::string_view build_package_authors()\n{\n    return " << string_literal(record.authors) << ";\n}\n\n"
        << "std::string_view build_package_description()\n{\n    return " << string_literal(record.description)
        << ";\n}\n\n"
        << "std::string_view build_package_name()\n{\n    return " << string_literal(record.package_name) << ";\n}\n\n"
        << "WindowIcon default_window_icon()\n{\n    return WindowIcon { .rgba = window_icon_rgba };\n}\n\n"
        << "}  // namespace qf\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: qf-gen-config <shell.json> <icon 32x32 png> <output .cpp>\n";
        // Exit code 2 marks a wrong call, while 1 marks bad input or a failed read or write. Any
        // non-zero code lets a build step stop.
        return 2;
    }
    std::string const config_path = argv[1];
    std::string const icon_path = argv[2];
    std::string const output_path = argv[3];

    auto text = qf::tools::read_file(config_path);
    if (!text) {
        std::cerr << config_path << ": cannot read the file\n";
        return 1;
    }
    json root;
    try {
        // A syntax error ends the run with a single message, since there is no document left to
        // walk for further problems.
        root = json::parse(*text);
    } catch (json::parse_error const& error) {
        std::cerr << config_path << ": not valid JSON: " << error.what() << "\n";
        return 1;
    }

    Reader reader(config_path);
    auto record = read_record(reader, root);
    // Both conditions matter: a record can be returned alongside errors, and the test of record
    // guards the dereference further down.
    if (!reader.errors().empty() || !record) {
        for (auto const& message : reader.errors())
            std::cerr << message << "\n";
        std::cerr << config_path << ": the configuration record is malformed\n";
        return 1;
    }

    std::string icon_error;
    // Runs only once the record has passed, so icon problems appear after the configuration errors
    // have been fixed.
    auto icon = read_icon(icon_path, icon_error);
    if (!icon) {
        std::cerr << icon_error << "\n";
        return 1;
    }

    // Writing comes last, so a run that fails on its inputs leaves an earlier output file as it
    // was.
    if (!qf::tools::write_file(output_path, generate(*record, *icon))) {
        std::cerr << output_path << ": cannot write the file\n";
        return 1;
    }
    return 0;
}
