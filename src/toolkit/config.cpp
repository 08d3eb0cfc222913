#include "toolkit/config.h"

#include "url/infra.h"

#include <charconv>

namespace qf {

namespace {

bool is_identifier_char(char c)
{
    return url::is_ascii_alphanumeric(c) || c == '-';
}

bool is_all_digits(std::string_view text)
{
    for (char c : text) {
        if (!url::is_ascii_digit(c))
            return false;
    }
    return true;
}

// "0" passes and "01" does not. The largest value is 18446744073709551615; one more makes
// from_chars report an error, which becomes "is too large".
Result<std::uint64_t> parse_version_number(std::string_view text, std::string_view what)
{
    if (text.empty() || !is_all_digits(text))
        return make_error(std::string(what) + " must be a number");
    if (text.size() > 1 && text.front() == '0')
        return make_error(std::string(what) + " must not have leading zeros");
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return make_error(std::string(what) + " is too large");
    return value;
}

// Dot-separated identifiers, each non-empty and of [0-9A-Za-z-]. Numeric pre-release identifiers
// must not have leading zeros (build metadata may: it carries no precedence).
Result<std::string> parse_identifiers(std::string_view text, std::string_view what, bool numeric_without_zeros)
{
    std::size_t start = 0;
    while (true) {
        // A final dot leaves start at the end of the text, so the next round finds an empty
        // identifier and refuses it; empty text fails the same way in the first round.
        auto const dot = text.find('.', start);
        auto const identifier
            = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty())
            return make_error(std::string(what) + " has an empty identifier");
        for (char c : identifier) {
            if (!is_identifier_char(c))
                return make_error(std::string(what) + " may hold only ASCII letters, digits and hyphens");
        }
        // "0" and "0a" pass, "01" is refused.
        if (numeric_without_zeros && identifier.size() > 1 && identifier.front() == '0' && is_all_digits(identifier))
            return make_error(std::string(what) + " has a numeric identifier with leading zeros");
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return std::string(text);
}

} // namespace

Result<SemVer> parse_semver(std::string_view text)
{
    auto fail = [text](std::string const& reason) {
        return make_error("invalid version \"" + std::string(text) + "\": " + reason);
    };

    // The build metadata runs from the first "+"; the pre-release from the first "-" before it.
    auto const plus = text.find('+');
    // When a mark is not found, find gives npos and substr keeps everything. "1.2.3-rc.1+b-7"
    // splits into "1.2.3", "rc.1" and "b-7"; cutting at the plus first keeps the hyphen in "b-7"
    // from being considered.
    auto const core_and_pre = text.substr(0, plus);
    auto const minus = core_and_pre.find('-');
    auto const core = core_and_pre.substr(0, minus);

    SemVer version;
    std::uint64_t* const parts[] = { &version.major, &version.minor, &version.patch };
    char const* const names[] = { "major version", "minor version", "patch version" };
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        auto const dot = core.find('.', start);
        bool const last = i == 2;
        if (last != (dot == std::string_view::npos))
            return fail("expected MAJOR.MINOR.PATCH");
        auto const part = core.substr(start, last ? std::string_view::npos : dot - start);
        auto number = parse_version_number(part, names[i]);
        if (!number)
            return fail(number.error().message);
        *parts[i] = *number;
        // After the third part dot is npos and this wraps to 0, which is harmless because the loop
        // ends there.
        start = dot + 1;
    }

    // Tests for the mark rather than for text after it, so "1.2.3-" is an error and not a version
    // without a pre-release.
    if (minus != std::string_view::npos) {
        auto pre = parse_identifiers(core_and_pre.substr(minus + 1), "pre-release", true);
        if (!pre)
            return fail(pre.error().message);
        version.pre = std::move(*pre);
    }
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), "build metadata", false);
        if (!build)
            return fail(build.error().message);
        version.build = std::move(*build);
    }
    return version;
}

// The first entry with the name wins. The returned view refers to the record's own text, not to a
// copy.
std::optional<std::string_view> ShellConfig::plugin_config(std::string_view service) const
{
    for (auto const& [name, value] : plugins) {
        if (name == service)
            return value;
    }
    return std::nullopt;
}

Result<PackageMetadata> make_package_metadata(ShellConfig const& config)
{
    if (!config.version)
        return make_error("the configuration record has no version");
    auto version = parse_semver(*config.version);
    if (!version)
        return std::unexpected(version.error());
    // The package name stands in only when display_name is absent; one that is present but empty
    // is kept as it is.
    return PackageMetadata {
        .name = std::string(config.display_name.value_or(build_package_name())),
        .version = std::move(*version),
        .authors = std::string(build_package_authors()),
        .description = std::string(build_package_description()),
        .package_name = std::string(build_package_name()),
    };
}

} // namespace qf
