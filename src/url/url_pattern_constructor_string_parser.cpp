/*
 * Splits a constructor string into one pattern string per component. The string is tokenized
 * leniently, then a state machine walks the tokens; on each change of component it cuts the text
 * between the component's first token and the current one out of the input. Init and Authority are
 * look-ahead states: they scan for a telling delimiter, then rewind so that the same tokens are
 * read again as a definite component. The protocol is compiled along the way, because whether it
 * can match a special scheme decides how the rest is read.
 */
#include "url/url_pattern_constructor_string_parser.h"

#include "url/url_pattern_canonicalize.h"
#include "url/url_pattern_component.h"
#include "url/url_pattern_tokenizer.h"

#include <cstdint>
#include <initializer_list>

namespace qf::url::pattern {

namespace {

enum class State : std::uint8_t {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

bool is_one_of(State state, std::initializer_list<State> states)
{
    for (State candidate : states) {
        if (state == candidate)
            return true;
    }
    return false;
}

// Good for one run, which moves the result out. The input is held as a view and must outlive the
// parser, and the tokens must finish with an End token, since that is what stores the last
// component.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : m_input(input)
        , m_tokens(std::move(tokens))
    {
    }

    std::optional<UrlPatternInit> run();

private:
    // Null for the states that gather no component, so change_state stores nothing when it leaves
    // them.
    std::optional<std::string>* result_field(State state)
    {
        switch (state) {
        case State::Protocol:
            return &m_result.protocol;
        case State::Username:
            return &m_result.username;
        case State::Password:
            return &m_result.password;
        case State::Hostname:
            return &m_result.hostname;
        case State::Port:
            return &m_result.port;
        case State::Pathname:
            return &m_result.pathname;
        case State::Search:
            return &m_result.search;
        case State::Hash:
            return &m_result.hash;
        case State::Init:
        case State::Authority:
        case State::Done:
            break;
        }
        return nullptr;
    }

    void change_state(State new_state, std::size_t skip);
    void rewind()
    {
        // The zero increment cancels the step at the bottom of the loop in run(), so the
        // component's first token is itself read again in the new state.
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state)
    {
        rewind();
        m_state = state;
    }

    // Lets the look-ahead for "//" ask up to two tokens past the current one; beyond the end it
    // gets the last token.
    Token const& get_safe_token(std::size_t index) const
    {
        if (index < m_tokens.size())
            return m_tokens[index];
        return m_tokens.back();
    }

    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const
    {
        Token const& token = get_safe_token(index);
        if (token.value != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar
            || token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool next_is_authority_slashes() const
    {
        return is_non_special_pattern_char(m_token_index + 1, "/")
            && is_non_special_pattern_char(m_token_index + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, "/"); }
    // A "?" may also be the optional modifier. After a name, regexp group, closing brace or
    // asterisk it is read as one, so "/:id?" stays a single path while "/a?b" starts a search of
    // "b". At index 0 there is nothing to modify.
    bool is_search_prefix() const
    {
        if (is_non_special_pattern_char(m_token_index, "?"))
            return true;
        if (m_tokens[m_token_index].value != "?")
            return false;
        if (m_token_index == 0)
            return true;
        auto const type = get_safe_token(m_token_index - 1).type;
        return !(type == TokenType::Name || type == TokenType::Regexp || type == TokenType::Close
            || type == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, "]"); }

    std::string make_component_string() const
    {
        Token const& token = m_tokens[m_token_index];
        std::size_t const start = get_safe_token(m_component_start).index;
        return std::string(m_input.substr(start, token.index - start));
    }

    // Must run while m_component_start still marks the protocol, so before change_state. False
    // means the protocol does not compile, not that it is not special.
    [[nodiscard]] bool compute_protocol_matches_special_scheme_flag()
    {
        auto const component = Component::compile(make_component_string(), canonicalize_protocol, default_options);
        if (!component)
            return false;
        m_protocol_matches_special_scheme = component->matches_special_scheme();
        return true;
    }

    std::string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start { 0 };
    std::size_t m_token_index { 0 };
    // How far run() moves after a token: 1 by default, 0 once a rewind or state change has already
    // set the index.
    std::size_t m_token_increment { 1 };
    std::size_t m_group_depth { 0 };
    // Signed, because a "]" without a "[" takes it below zero.
    std::int64_t m_hostname_ipv6_bracket_depth { 0 };
    bool m_protocol_matches_special_scheme { false };
    State m_state { State::Init };
};

void ConstructorStringParser::change_state(State new_state, std::size_t skip)
{
    // Uses the old state and start, so it has to come before both are replaced below.
    if (auto* field = result_field(m_state))
        *field = make_component_string();
    if (m_state != State::Init && new_state != State::Done) {
        if (is_one_of(m_state, { State::Protocol, State::Authority, State::Username, State::Password })
            && is_one_of(new_state, { State::Port, State::Pathname, State::Search, State::Hash })
            && !m_result.hostname) {
            m_result.hostname = "";
        }
        if (is_one_of(m_state,
                { State::Protocol, State::Authority, State::Username, State::Password, State::Hostname, State::Port })
            && is_one_of(new_state, { State::Search, State::Hash }) && !m_result.pathname) {
            // A special URL's path is at least "/", so an empty pattern could not match it.
            m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
        }
        if (is_one_of(m_state,
                { State::Protocol, State::Authority, State::Username, State::Password, State::Hostname, State::Port,
                    State::Pathname })
            && new_state == State::Hash && !m_result.search) {
            m_result.search = "";
        }
    }
    m_state = new_state;
    // The skip steps over delimiters that belong to no component: 1 for ":", "?", "#" or "@", 3
    // for "://", and 0 for the "/" that is part of the path.
    m_token_index += skip;
    m_component_start = m_token_index;
    m_token_increment = 0;
}

std::optional<UrlPatternInit> ConstructorStringParser::run()
{
    while (m_token_index < m_tokens.size()) {
        m_token_increment = 1;
        // Tested before the group handling: with an unclosed "{" the End token would otherwise be
        // skipped as group content and the last component lost.
        if (m_tokens[m_token_index].type == TokenType::End) {
            // No protocol suffix turned up, so the string is relative and its first token decides
            // what it is. "books/:id" becomes a pathname as a whole.
            if (m_state == State::Init) {
                rewind();
                if (is_hash_prefix())
                    change_state(State::Hash, 1);
                else if (is_search_prefix())
                    change_state(State::Search, 1);
                else
                    change_state(State::Pathname, 0);
                m_token_index += m_token_increment;
                continue;
            }
            if (m_state == State::Authority) {
                rewind_and_set_state(State::Hostname);
                m_token_index += m_token_increment;
                continue;
            }
            change_state(State::Done, 0);
            break;
        }
        if (is_group_open()) {
            ++m_group_depth;
            m_token_index += m_token_increment;
            continue;
        }
        // Delimiters inside braces do not split the string. The outermost closing brace falls
        // through to the switch, where it matches no delimiter and is stepped over.
        if (m_group_depth > 0) {
            if (is_group_close()) {
                --m_group_depth;
            } else {
                m_token_index += m_token_increment;
                continue;
            }
        }
        switch (m_state) {
        case State::Init:
            if (is_protocol_suffix())
                rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                if (!compute_protocol_matches_special_scheme_flag())
                    return std::nullopt;
                // "data:foo" goes straight to the pathname. Slashes after the colon, or a protocol
                // that can match a special scheme, mean an authority comes first.
                State next_state = State::Pathname;
                std::size_t skip = 1;
                if (next_is_authority_slashes()) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (m_protocol_matches_special_scheme) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            // An "@" shows that the text already scanned holds credentials; a path, search or hash
            // delimiter shows that it was the host. Either way it has to be read again.
            if (is_identity_terminator())
                rewind_and_set_state(State::Username);
            else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::Hostname);
            break;
        case State::Username:
            if (is_password_prefix())
                change_state(State::Password, 1);
            else if (is_identity_terminator())
                change_state(State::Hostname, 1);
            break;
        case State::Password:
            if (is_identity_terminator())
                change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // Colons inside an IPv6 address are not port prefixes: in "[::1]:8080" the depth is
            // back at 0 only for the last one, so the port is "8080".
            if (is_ipv6_open())
                ++m_hostname_ipv6_bracket_depth;
            else if (is_ipv6_close())
                --m_hostname_ipv6_bracket_depth;
            else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0)
                change_state(State::Port, 1);
            else if (is_pathname_start())
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Port:
            if (is_pathname_start())
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Pathname:
            if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Search:
            if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        // The hash runs to the end of the string; a further "#" belongs to it.
        case State::Hash:
        case State::Done:
            break;
        }
        m_token_index += m_token_increment;
    }
    // A host written without a port means the default port, which is the empty string. Left unset,
    // the port would match any value.
    if (m_result.hostname && !m_result.port)
        m_result.port = "";
    return std::move(m_result);
}

} // namespace

std::optional<UrlPatternInit> parse_constructor_string(std::string_view input)
{
    // The lenient policy turns a character that is not valid pattern syntax into a token instead
    // of failing, which ordinary URL punctuation such as "://" needs.
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    if (!tokens)
        return std::nullopt;
    return ConstructorStringParser(input, std::move(*tokens)).run();
}

} // namespace qf::url::pattern
