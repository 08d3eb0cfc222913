#pragma once

// URL Pattern (the WHATWG URL Pattern Standard): patterns over the components of a URL, built
// from a constructor string such as "https://example.com/books/:id" or from one pattern string
// per component, and matched against URLs.
//
// Every entry point takes and returns UTF-8; invalid UTF-8 is read as U+FFFD, as a browser's
// conversion to USVString does. Nothing here throws: where the standard throws a TypeError the
// functions return nothing. Patterns are compiled once, in create(); matching a component that
// is fixed text or a lone "*" runs no regular expression.

#include "url/url.h"
#include "url/url_pattern_component.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qf::url {

struct UrlPatternInit {
    std::optional<std::string> protocol {};
    std::optional<std::string> username {};
    std::optional<std::string> password {};
    std::optional<std::string> hostname {};
    std::optional<std::string> port {};
    std::optional<std::string> pathname {};
    std::optional<std::string> search {};
    std::optional<std::string> hash {};
    std::optional<std::string> base_url {};

    friend bool operator==(UrlPatternInit const&, UrlPatternInit const&) = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// The result for one component: the canonical input and its groups in pattern order. A group
// that did not take part in the match (an optional group left out) has no value.
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;

    // The value of a named (or numbered: "0", "1", ...) group; nothing when absent or unmatched.
    [[nodiscard]] std::optional<std::string_view> group(std::string_view name) const;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs; // what was matched: the URL string (and base), or the init
    UrlPatternComponentResult protocol;
    UrlPatternComponentResult username;
    UrlPatternComponentResult password;
    UrlPatternComponentResult hostname;
    UrlPatternComponentResult port;
    UrlPatternComponentResult pathname;
    UrlPatternComponentResult search;
    UrlPatternComponentResult hash;
};

class UrlPattern {
public:
    // From a constructor string, relative to `base_url` when given. Nothing when the string, a
    // component or a regexp group is malformed, or when the pattern has no protocol and no base.
    [[nodiscard]] static std::optional<UrlPattern> create(
        std::string_view pattern, std::optional<std::string_view> base_url = {}, UrlPatternOptions = {});
    // From one pattern string per component; a missing component matches anything unless
    // `base_url` supplies it.
    [[nodiscard]] static std::optional<UrlPattern> create(UrlPatternInit const&, UrlPatternOptions = {});

    [[nodiscard]] bool test(Url const&) const;
    // A URL string, relative to `base_url` when given; a string that does not parse matches nothing.
    [[nodiscard]] bool test(std::string_view input, std::optional<std::string_view> base_url = {}) const;
    // Components given one by one (missing ones are empty, or taken from init.base_url).
    [[nodiscard]] bool test(UrlPatternInit const&) const;

    [[nodiscard]] std::optional<UrlPatternResult> exec(Url const&) const;
    [[nodiscard]] std::optional<UrlPatternResult> exec(
        std::string_view input, std::optional<std::string_view> base_url = {}) const;
    [[nodiscard]] std::optional<UrlPatternResult> exec(UrlPatternInit const&) const;

    // The normalized pattern strings of the components.
    [[nodiscard]] std::string const& protocol() const { return m_components[protocol_index].pattern_string(); }
    [[nodiscard]] std::string const& username() const { return m_components[username_index].pattern_string(); }
    [[nodiscard]] std::string const& password() const { return m_components[password_index].pattern_string(); }
    [[nodiscard]] std::string const& hostname() const { return m_components[hostname_index].pattern_string(); }
    [[nodiscard]] std::string const& port() const { return m_components[port_index].pattern_string(); }
    [[nodiscard]] std::string const& pathname() const { return m_components[pathname_index].pattern_string(); }
    [[nodiscard]] std::string const& search() const { return m_components[search_index].pattern_string(); }
    [[nodiscard]] std::string const& hash() const { return m_components[hash_index].pattern_string(); }
    [[nodiscard]] bool has_regexp_groups() const;

private:
    static constexpr std::size_t protocol_index = 0;
    static constexpr std::size_t username_index = 1;
    static constexpr std::size_t password_index = 2;
    static constexpr std::size_t hostname_index = 3;
    static constexpr std::size_t port_index = 4;
    static constexpr std::size_t pathname_index = 5;
    static constexpr std::size_t search_index = 6;
    static constexpr std::size_t hash_index = 7;
    static constexpr std::size_t component_count = 8;

    using ComponentInputs = std::array<std::string, component_count>;

    explicit UrlPattern(std::array<pattern::Component, component_count> components)
        : m_components(std::move(components))
    {
    }

    [[nodiscard]] static std::optional<UrlPattern> create_from_init(UrlPatternInit const&, UrlPatternOptions);
    [[nodiscard]] bool test_components(ComponentInputs const&) const;
    [[nodiscard]] std::optional<UrlPatternResult> exec_components(
        ComponentInputs const&, std::vector<UrlPatternInput> inputs) const;

    std::array<pattern::Component, component_count> m_components;
};

// The remote URL pattern of a capability, completed before use: no path, an empty path or "/"
// matches every path; no query or an empty one matches every query; likewise the fragment. The
// scheme, host and port stay as written (no port: the scheme's default port only), so
// "https://app.example" covers every page of that origin and nothing else, subdomains included.
[[nodiscard]] std::optional<UrlPattern> compile_capability_pattern(std::string_view pattern_text);

} // namespace qf::url
