/*
 * Builds URL patterns from a constructor string or from a set of component strings, and matches
 * them against URLs. Both kinds of source end up in `create_from_init`, which runs `process_init`
 * in Pattern mode, fills the gaps with wildcards and compiles eight components. Matching reduces
 * its input to eight plain strings, taken from a parsed `Url` or from `process_init` in Url mode,
 * and checks each against the component at the same index. That index order is shared by
 * `m_components`, the input arrays and the positional initializers, so they have to change
 * together. Failures are reported as an empty optional, or as false from the tests.
 */
#include "url/url_pattern.h"

#include "url/percent_encoding.h"
#include "url/url_pattern_canonicalize.h"
#include "url/url_pattern_constructor_string_parser.h"
#include "url/utf8.h"

#include <algorithm>
#include <charconv>

namespace qf::url {

namespace {

using pattern::Component;
using pattern::EncodingCallback;

// Selects how `process_init` treats text: Pattern keeps components as pattern syntax and leaves
// checking to compilation, while Url canonicalizes them at once, so a bad value fails there.
enum class InitType : std::uint8_t { Pattern, Url };

// Strings reach the algorithms as valid UTF-8, as USVStrings reach them in a browser.
std::string usv(std::string_view text)
{
    return utf8_decode_without_bom(text);
}

// An absent component has to stay absent rather than become an empty string: absence lets it be
// inherited from the base URL or turned into a wildcard later.
std::optional<std::string> usv_optional(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    return usv(*text);
}

UrlPatternInit usv_init(UrlPatternInit const& init)
{
    // Positional initialization: the values must follow the member order of `UrlPatternInit`, with
    // the base URL last.
    return { usv_optional(init.protocol), usv_optional(init.username), usv_optional(init.password),
        usv_optional(init.hostname), usv_optional(init.port), usv_optional(init.pathname), usv_optional(init.search),
        usv_optional(init.hash), usv_optional(init.base_url) };
}

// Text taken from a base URL is literal. In Pattern mode it is escaped so that characters with a
// meaning in pattern syntax match themselves; in Url mode it is copied as it is.
std::string process_base_url_string(std::string_view input, InitType type)
{
    if (type != InitType::Pattern)
        return std::string(input);
    return pattern::escape_pattern_string(input);
}

// Decides whether a pathname stands on its own or must be joined to the base path. In Pattern mode
// an escaped slash, as in `\/foo`, or a group opening with one, as in `{/foo}`, also counts as
// absolute. An empty pathname is relative.
bool is_absolute_pathname(std::string_view input, InitType type)
{
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::Url)
        return false;
    if (input.size() < 2)
        return false;
    return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

std::optional<std::string> process_protocol_for_init(std::string_view value, InitType type)
{
    std::string_view stripped = value;
    // Only one trailing colon is dropped, so `https:` and `https` give the same protocol, in both
    // modes.
    if (!stripped.empty() && stripped.back() == ':')
        stripped.remove_suffix(1);
    if (type == InitType::Pattern)
        return std::string(stripped);
    return pattern::canonicalize_protocol(stripped);
}

bool is_special_scheme_string(std::string_view scheme)
{
    return is_special_scheme(scheme);
}

// In Url mode the protocol picks the canonicalizer: an empty or special one gets the hierarchical
// path rules, another one such as `data` the opaque path rules. This is why the caller passes the
// protocol it has already processed.
std::optional<std::string> process_pathname_for_init(
    std::string_view pathname, std::string_view protocol, InitType type)
{
    if (type == InitType::Pattern)
        return std::string(pathname);
    if (protocol.empty() || is_special_scheme_string(protocol))
        return pattern::canonicalize_pathname(pathname);
    return pattern::canonicalize_opaque_pathname(pathname);
}

std::string_view without_leading(std::string_view value, char c)
{
    if (!value.empty() && value.front() == c)
        value.remove_prefix(1);
    return value;
}

// "Process a URLPatternInit". The component arguments are the defaults: all absent when building
// a pattern, all empty when reading an input.
std::optional<UrlPatternInit> process_init(UrlPatternInit const& init, InitType type)
{
    UrlPatternInit result;
    // With these defaults all eight components hold a value in Url mode, and later steps either
    // replace them with a value or return early. `init_component_inputs` relies on this when it
    // dereferences them unchecked.
    if (type == InitType::Url)
        result = { "", "", "", "", "", "", "", "", std::nullopt };
    std::optional<Url> base_url;
    if (init.base_url) {
        // An unparsable base URL fails the whole call, even when `init` supplies every component
        // itself.
        base_url = Url::parse(*init.base_url);
        if (!base_url)
            return std::nullopt;
        Url const& base = *base_url;
        if (!init.protocol)
            result.protocol = process_base_url_string(base.scheme(), type);
        // Credentials are inherited only in Url mode. In Pattern mode they stay absent, so a base
        // URL that contains a user name does not restrict the pattern to that user.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            result.username = process_base_url_string(base.username(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username
            && !init.password)
            result.password = process_base_url_string(base.password(), type);
        if (!init.protocol && !init.hostname)
            result.hostname = process_base_url_string(base.host(), type);
        if (!init.protocol && !init.hostname && !init.port) {
            auto const port = base.port();
            // A base without an explicit port yields an empty string, not an absent value, so in
            // Pattern mode the port is not widened to a wildcard later.
            result.port = port ? std::to_string(*port) : std::string {};
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base.path(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(base.query().value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
            result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
    // From here on the values given in `init` override what was inherited. Protocol comes first
    // because the port and pathname steps below read `result.protocol`.
    if (init.protocol) {
        result.protocol = process_protocol_for_init(*init.protocol, type);
        if (!result.protocol)
            return std::nullopt;
    }
    if (init.username) {
        result.username = type == InitType::Pattern ? std::optional(*init.username)
                                                    : pattern::canonicalize_username(*init.username);
        if (!result.username)
            return std::nullopt;
    }
    if (init.password) {
        result.password = type == InitType::Pattern ? std::optional(*init.password)
                                                    : pattern::canonicalize_password(*init.password);
        if (!result.password)
            return std::nullopt;
    }
    if (init.hostname) {
        result.hostname = type == InitType::Pattern ? std::optional(*init.hostname)
                                                    : pattern::canonicalize_hostname(*init.hostname);
        if (!result.hostname)
            return std::nullopt;
    }
    if (init.port) {
        // Pattern mode keeps the port text untouched; `create_from_init` deals with default ports
        // once the protocol is known to be a plain scheme.
        if (type == InitType::Pattern)
            result.port = *init.port;
        else
            result.port = pattern::canonicalize_port(
                *init.port, result.protocol ? std::optional<std::string_view>(*result.protocol) : std::nullopt);
        if (!result.port)
            return std::nullopt;
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname replaces what follows the last slash of the base path: base `/a/b`
        // with `c` keeps `/a/` and gives `/a/c`. An opaque base path has no directories to resolve
        // against, so the pathname is then used alone. In Pattern mode only the base part is
        // escaped, and the given part keeps its pattern syntax.
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            std::string const base_path = process_base_url_string(base_url->path(), type);
            auto const slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        auto processed = process_pathname_for_init(pathname, result.protocol.value_or(""), type);
        if (!processed)
            return std::nullopt;
        result.pathname = std::move(processed);
    }
    if (init.search) {
        // The delimiter is optional in the input, so `?q=1` and `q=1` are equivalent; the hash
        // step treats `#` the same way.
        auto const stripped = without_leading(*init.search, '?');
        result.search
            = type == InitType::Pattern ? std::optional(std::string(stripped)) : pattern::canonicalize_search(stripped);
        if (!result.search)
            return std::nullopt;
    }
    if (init.hash) {
        auto const stripped = without_leading(*init.hash, '#');
        result.hash
            = type == InitType::Pattern ? std::optional(std::string(stripped)) : pattern::canonicalize_hash(stripped);
        if (!result.hash)
            return std::nullopt;
    }
    return result;
}

// Looks only at the first two characters: a hostname pattern starting with `[`, `{[` or `\[` is
// taken as an IPv6 address and compiled with a different encoding callback.
bool hostname_pattern_is_ipv6_address(std::string_view input)
{
    if (input.size() < 2)
        return false;
    if (input[0] == '[')
        return true;
    return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

UrlPatternComponentResult component_result(std::string input, pattern::GroupList groups)
{
    return { std::move(input), std::move(groups) };
}

} // namespace

// Returns the first group with this name. An unknown name and a group without a value both give an
// empty optional, so callers cannot tell them apart here. The view points into this result and
// must not outlive it.
std::optional<std::string_view> UrlPatternComponentResult::group(std::string_view name) const
{
    for (auto const& [group_name, value] : groups) {
        if (group_name == name)
            return value ? std::optional<std::string_view>(*value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<UrlPattern> UrlPattern::create(
    std::string_view pattern_text, std::optional<std::string_view> base_url, UrlPatternOptions options)
{
    std::string const input = usv(pattern_text);
    auto init = pattern::parse_constructor_string(input);
    if (!init)
        return std::nullopt;
    // Without a base URL there is nothing to take a protocol from, so the string itself has to
    // supply one.
    if (!base_url && !init->protocol)
        return std::nullopt;
    if (base_url)
        init->base_url = usv(*base_url);
    return create_from_init(*init, options);
}

std::optional<UrlPattern> UrlPattern::create(UrlPatternInit const& init, UrlPatternOptions options)
{
    return create_from_init(usv_init(init), options);
}

// Expects strings that are already valid UTF-8; both `create` overloads convert before calling.
std::optional<UrlPattern> UrlPattern::create_from_init(UrlPatternInit const& init, UrlPatternOptions options)
{
    auto processed = process_init(init, InitType::Pattern);
    if (!processed)
        return std::nullopt;
    for (auto* field : { &processed->protocol, &processed->username, &processed->password, &processed->hostname,
             &processed->port, &processed->pathname, &processed->search, &processed->hash }) {
        // Absent means "match anything", while an empty string is kept as a pattern for an empty
        // component. The loop also guarantees that the dereferences below are valid.
        if (!*field)
            *field = "*";
    }
    // Applies only when the protocol text is itself a special scheme: `https` with port `443` gets
    // an empty port, but `http{s}?` with `443` keeps it. The port is compared as exact text.
    if (is_special_scheme(*processed->protocol)) {
        auto const port = default_port(*processed->protocol);
        if (port && *processed->port == std::to_string(*port))
            processed->port = "";
    }

    auto protocol = Component::compile(*processed->protocol, pattern::canonicalize_protocol, pattern::default_options);
    auto username = Component::compile(*processed->username, pattern::canonicalize_username, pattern::default_options);
    auto password = Component::compile(*processed->password, pattern::canonicalize_password, pattern::default_options);
    auto hostname = hostname_pattern_is_ipv6_address(*processed->hostname)
        ? Component::compile(*processed->hostname, pattern::canonicalize_ipv6_hostname, pattern::hostname_options)
        : Component::compile(*processed->hostname, pattern::canonicalize_hostname, pattern::hostname_options);
    // The port pattern is canonicalized without a scheme: default ports were dropped above.
    EncodingCallback const port_callback = [](std::string_view value) { return pattern::canonicalize_port(value); };
    auto port = Component::compile(*processed->port, port_callback, pattern::default_options);
    // Checked before going on because the pathname step dereferences `protocol`.
    if (!protocol || !username || !password || !hostname || !port)
        return std::nullopt;
    pattern::Options compile_options = pattern::default_options;
    // `ignore_case` reaches only pathname, search and hash; the five components above are compiled
    // without it.
    compile_options.ignore_case = options.ignore_case;
    std::optional<Component> pathname;
    // The compiled component is asked rather than the text, since a pattern such as `http{s}?` is
    // not itself a scheme name. The answer decides between hierarchical and opaque path rules.
    if (protocol->matches_special_scheme()) {
        pattern::Options path_options = pattern::pathname_options;
        path_options.ignore_case = options.ignore_case;
        pathname = Component::compile(*processed->pathname, pattern::canonicalize_pathname, path_options);
    } else {
        pathname = Component::compile(*processed->pathname, pattern::canonicalize_opaque_pathname, compile_options);
    }
    auto search = Component::compile(*processed->search, pattern::canonicalize_search, compile_options);
    auto hash = Component::compile(*processed->hash, pattern::canonicalize_hash, compile_options);
    if (!pathname || !search || !hash)
        return std::nullopt;
    // The order must agree with the `*_index` constants and with the arrays built by
    // `url_component_inputs` and `init_component_inputs`.
    return UrlPattern({ std::move(*protocol), std::move(*username), std::move(*password), std::move(*hostname),
        std::move(*port), std::move(*pathname), std::move(*search), std::move(*hash) });
}

bool UrlPattern::has_regexp_groups() const
{
    return std::any_of(m_components.begin(), m_components.end(),
        [](Component const& component) { return component.has_regexp_groups(); });
}

bool UrlPattern::test_components(ComponentInputs const& inputs) const
{
    for (std::size_t i = 0; i < component_count; ++i) {
        if (!m_components[i].test(inputs[i]))
            return false;
    }
    return true;
}

// All eight components must match before a result is built; the first mismatch ends the call.
// Groups are collected in an array first, then moved out beside the input text each was matched
// on.
std::optional<UrlPatternResult> UrlPattern::exec_components(
    ComponentInputs const& inputs, std::vector<UrlPatternInput> input_list) const
{
    std::array<pattern::GroupList, component_count> groups;
    for (std::size_t i = 0; i < component_count; ++i) {
        auto result = m_components[i].exec(inputs[i]);
        if (!result)
            return std::nullopt;
        groups[i] = std::move(*result);
    }
    UrlPatternResult result;
    result.inputs = std::move(input_list);
    result.protocol = component_result(inputs[protocol_index], std::move(groups[protocol_index]));
    result.username = component_result(inputs[username_index], std::move(groups[username_index]));
    result.password = component_result(inputs[password_index], std::move(groups[password_index]));
    result.hostname = component_result(inputs[hostname_index], std::move(groups[hostname_index]));
    result.port = component_result(inputs[port_index], std::move(groups[port_index]));
    result.pathname = component_result(inputs[pathname_index], std::move(groups[pathname_index]));
    result.search = component_result(inputs[search_index], std::move(groups[search_index]));
    result.hash = component_result(inputs[hash_index], std::move(groups[hash_index]));
    return result;
}

namespace {

// An absent port, query or fragment becomes an empty string, so a component pattern always has
// text to match. `test(Url const&)` maps them the same way, and the two must stay in step for
// `test` and `exec` to agree.
std::array<std::string, 8> url_component_inputs(Url const& url)
{
    auto const port = url.port();
    return { std::string(url.scheme()), std::string(url.username()), std::string(url.password()),
        std::string(url.host()), port ? std::to_string(*port) : std::string {}, std::string(url.path()),
        std::string(url.query().value_or("")), std::string(url.fragment().value_or("")) };
}

// Empty when `process_init` rejects the input, which callers treat as no match rather than as an
// error.
std::optional<std::array<std::string, 8>> init_component_inputs(UrlPatternInit const& init)
{
    auto processed = process_init(init, InitType::Url);
    if (!processed)
        return std::nullopt;
    return std::array<std::string, 8> { *processed->protocol, *processed->username, *processed->password,
        *processed->hostname, *processed->port, *processed->pathname, *processed->search, *processed->hash };
}

// Parses an input string against an optional base string; nothing when either fails.
std::optional<Url> parse_input(std::string_view input, std::optional<std::string_view> base_url)
{
    if (!base_url)
        return Url::parse(input);
    auto const base = Url::parse(*base_url);
    if (!base)
        return std::nullopt;
    return Url::parse(input, &*base);
}

} // namespace

bool UrlPattern::test(Url const& url) const
{
    // Compared in place, without copying the components.
    char port_buffer[8];
    std::string_view port_text;
    // Without a port the view stays empty. `to_chars` writes no terminator, so the length comes
    // from its end pointer: port 8080 gives a view of 4 characters. The view refers to the local
    // buffer and is used only within this call.
    if (auto const port = url.port()) {
        auto const end = std::to_chars(std::begin(port_buffer), std::end(port_buffer), *port).ptr;
        port_text = std::string_view(port_buffer, static_cast<std::size_t>(end - port_buffer));
    }
    return m_components[protocol_index].test(url.scheme()) && m_components[hostname_index].test(url.host())
        && m_components[port_index].test(port_text) && m_components[pathname_index].test(url.path())
        && m_components[username_index].test(url.username()) && m_components[password_index].test(url.password())
        && m_components[search_index].test(url.query().value_or(""))
        && m_components[hash_index].test(url.fragment().value_or(""));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const
{
    // An input or base that does not parse counts as no match.
    auto const url = parse_input(input, base_url);
    return url && test(*url);
}

bool UrlPattern::test(UrlPatternInit const& init) const
{
    auto const inputs = init_component_inputs(usv_init(init));
    return inputs && test_components(*inputs);
}

std::optional<UrlPatternResult> UrlPattern::exec(Url const& url) const
{
    // The serialized URL is recorded as the single input of the result.
    return exec_components(url_component_inputs(url), { url.href() });
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base_url) const
{
    auto const url = parse_input(input, base_url);
    if (!url)
        return std::nullopt;
    // The result lists the strings as the caller passed them, with the base second if there was
    // one, not the parsed URL.
    std::vector<UrlPatternInput> inputs { std::string(input) };
    if (base_url)
        inputs.emplace_back(std::string(*base_url));
    return exec_components(url_component_inputs(*url), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(UrlPatternInit const& init) const
{
    auto const inputs = init_component_inputs(usv_init(init));
    if (!inputs)
        return std::nullopt;
    return exec_components(*inputs, { init });
}

// Compiles a pattern that must name its protocol, since no base URL is accepted, and widens a
// missing path, search or hash to a wildcard.
std::optional<UrlPattern> compile_capability_pattern(std::string_view pattern_text)
{
    auto init = pattern::parse_constructor_string(usv(pattern_text));
    if (!init || !init->protocol)
        return std::nullopt;
    auto const complete = [](std::optional<std::string>& component, bool slash_too) {
        if (!component || component->empty() || (slash_too && *component == "/"))
            component = "*";
    };
    complete(init->pathname, true);
    complete(init->search, false);
    complete(init->hash, false);
    return UrlPattern::create(*init);
}

} // namespace qf::url
