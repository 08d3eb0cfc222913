/*
 * Turns a pattern string into a part list, and renders part lists as a regular expression or as
 * pattern text again. Parsing tokenizes the input and walks the tokens once, gathering plain
 * characters in a pending buffer that is encoded and flushed as one fixed-text part before a
 * matching part is added. The generators read the finished list without changing it. Parser and
 * generators alike derive the segment wildcard from the Options, so a list has to be rendered with
 * the options it was parsed with, or its wildcards would stop at another delimiter.
 */
#include "url/url_pattern_parser.h"

#include "url/url_pattern_tokenizer.h"
#include "url/url_pattern_unicode.h"

#include <algorithm>

namespace qf::url::pattern {

namespace {

// Compared with the regexp text while parsing, so a written (.*) and a bare * become the same
// FullWildcard part.
constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string_view modifier_to_string(PartModifier modifier)
{
    switch (modifier) {
    case PartModifier::ZeroOrMore:
        return "*";
    case PartModifier::Optional:
        return "?";
    case PartModifier::OneOrMore:
        return "+";
    case PartModifier::None:
        break;
    }
    return "";
}

// The size is in bytes, so a multi-byte character never qualifies, and nothing does when the
// prefix code point is absent.
bool is_prefix_code_point(std::string_view text, Options const& options)
{
    return text.size() == 1 && options.prefix_code_point != '\0' && text[0] == options.prefix_code_point;
}

// The pattern parser struct of the standard. Any failure ends the parse (the standard throws).
class PatternParser {
public:
    // The callback is kept by reference and must outlive the parser.
    PatternParser(
        std::vector<Token> tokens, EncodingCallback const& encoding_callback, std::string segment_wildcard_regexp)
        : m_tokens(std::move(tokens))
        , m_encoding_callback(encoding_callback)
        , m_segment_wildcard_regexp(std::move(segment_wildcard_regexp))
    {
    }

    // Good for one call only, since it uses up the tokens and moves the parts out.
    std::optional<PartList> run(Options const&);

private:
    // Advances only on a match, so callers can probe for one type after another. There is no
    // bounds check: the token list has to close with an End token. Returned pointers stay valid
    // because m_tokens is not modified after construction.
    Token const* try_consume_token(TokenType type)
    {
        Token const& next = m_tokens[m_index];
        if (next.type != type)
            return nullptr;
        ++m_index;
        return &next;
    }

    Token const* try_consume_modifier_token()
    {
        if (auto const* token = try_consume_token(TokenType::OtherModifier))
            return token;
        return try_consume_token(TokenType::Asterisk);
    }

    // After a name an asterisk is left unread so that it can be taken as the modifier: ":id*"
    // repeats id, while a lone "*" is a wildcard.
    Token const* try_consume_regexp_or_wildcard_token(Token const* name_token)
    {
        auto const* token = try_consume_token(TokenType::Regexp);
        if (!name_token && !token)
            token = try_consume_token(TokenType::Asterisk);
        return token;
    }

    std::string consume_text()
    {
        std::string result;
        while (true) {
            auto const* token = try_consume_token(TokenType::Char);
            if (!token)
                token = try_consume_token(TokenType::EscapedChar);
            if (!token)
                break;
            result += token->value;
        }
        return result;
    }

    // Encodes the gathered text in one call, so the callback sees "abc" and not three letters. An
    // empty buffer adds no part and counts as success; false means the callback refused the text.
    [[nodiscard]] bool maybe_add_part_from_pending_fixed_value()
    {
        if (m_pending_fixed_value.empty())
            return true;
        auto encoded = m_encoding_callback(m_pending_fixed_value);
        if (!encoded)
            return false;
        m_pending_fixed_value.clear();
        m_parts.push_back(Part { PartType::FixedText, std::move(*encoded), PartModifier::None, {}, {}, {} });
        return true;
    }

    [[nodiscard]] bool is_duplicate_name(std::string_view name) const
    {
        return std::any_of(m_parts.begin(), m_parts.end(), [&](Part const& part) { return part.name == name; });
    }

    [[nodiscard]] bool add_part(std::string_view prefix, Token const* name_token, Token const* regexp_or_wildcard_token,
        std::string_view suffix, Token const* modifier_token);

    std::vector<Token> m_tokens;
    EncodingCallback const& m_encoding_callback;
    std::string m_segment_wildcard_regexp;
    PartList m_parts;
    // Fixed text read but not yet encoded. It has to be flushed before another part is pushed, or
    // the parts would end up out of order.
    std::string m_pending_fixed_value;
    std::size_t m_index { 0 };
    // Only unnamed groups advance this, so "/:a/(b)/(c)" yields the names a, 0 and 1.
    std::size_t m_next_numeric_name { 0 };
};

// Adds at most one part of its own, after flushing pending text. False means a refused encoding or
// a repeated name, and ends the parse.
bool PatternParser::add_part(std::string_view prefix, Token const* name_token, Token const* regexp_or_wildcard_token,
    std::string_view suffix, Token const* modifier_token)
{
    PartModifier modifier = PartModifier::None;
    if (modifier_token) {
        if (modifier_token->value == "?")
            modifier = PartModifier::Optional;
        else if (modifier_token->value == "*")
            modifier = PartModifier::ZeroOrMore;
        else if (modifier_token->value == "+")
            modifier = PartModifier::OneOrMore;
    }
    // Braces without a modifier change nothing, so their text joins the pending run: "a{b}c" ends
    // up as the single fixed part "abc". The suffix is empty here, because with no name or regexp
    // in between consume_text has already taken all the text as prefix.
    if (!name_token && !regexp_or_wildcard_token && modifier == PartModifier::None) {
        m_pending_fixed_value += prefix;
        return true;
    }
    if (!maybe_add_part_from_pending_fixed_value())
        return false;
    // Only a braced group with a modifier gets here, such as "{ab}?". It needs its own part so
    // that the modifier covers just that text; "{}?" adds none.
    if (!name_token && !regexp_or_wildcard_token) {
        if (prefix.empty())
            return true;
        auto encoded = m_encoding_callback(prefix);
        if (!encoded)
            return false;
        m_parts.push_back(Part { PartType::FixedText, std::move(*encoded), modifier, {}, {}, {} });
        return true;
    }
    std::string regexp_value;
    if (!regexp_or_wildcard_token)
        regexp_value = m_segment_wildcard_regexp;
    else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
        regexp_value = full_wildcard_regexp_value;
    else
        regexp_value = regexp_or_wildcard_token->value;
    // Classifies by regexp text, not by how it was written: with pathname_options, a regexp token
    // holding [^\/]+? gives the same part as a plain ":id". The value is cleared because the type
    // says it all, and the generators put the text back.
    PartType type = PartType::Regexp;
    if (regexp_value == m_segment_wildcard_regexp) {
        type = PartType::SegmentWildcard;
        regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp_value) {
        type = PartType::FullWildcard;
        regexp_value.clear();
    }
    std::string name;
    if (name_token) {
        name = name_token->value;
    } else if (regexp_or_wildcard_token) {
        name = std::to_string(m_next_numeric_name);
        ++m_next_numeric_name;
    }
    // Generated numbers are checked as well as written names; ":a/:a" fails here.
    if (is_duplicate_name(name))
        return false;
    // The callback also runs on an empty prefix or suffix, so it must accept empty text or parts
    // without them would fail.
    auto encoded_prefix = m_encoding_callback(prefix);
    if (!encoded_prefix)
        return false;
    auto encoded_suffix = m_encoding_callback(suffix);
    if (!encoded_suffix)
        return false;
    m_parts.push_back(Part { type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
        std::move(*encoded_suffix) });
    return true;
}

std::optional<PartList> PatternParser::run(Options const& options)
{
    while (m_index < m_tokens.size()) {
        // The character is taken before it is known whether a name or regexp follows. If neither
        // does, it becomes the fixed token below, so nothing has to be put back.
        auto const* char_token = try_consume_token(TokenType::Char);
        auto const* name_token = try_consume_token(TokenType::Name);
        auto const* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
        if (name_token || regexp_or_wildcard_token) {
            std::string_view prefix;
            if (char_token)
                prefix = char_token->value;
            // With pathname_options, "/:id" keeps "/" as the prefix, so a modifier would cover the
            // slash too. In "/a-:id" the "-" is no prefix code point, so "/a-" becomes fixed text
            // and id has an empty prefix.
            if (!prefix.empty() && !is_prefix_code_point(prefix, options)) {
                m_pending_fixed_value += prefix;
                prefix = {};
            }
            if (!maybe_add_part_from_pending_fixed_value())
                return std::nullopt;
            auto const* modifier_token = try_consume_modifier_token();
            if (!add_part(prefix, name_token, regexp_or_wildcard_token, {}, modifier_token))
                return std::nullopt;
            continue;
        }
        auto const* fixed_token = char_token;
        if (!fixed_token)
            fixed_token = try_consume_token(TokenType::EscapedChar);
        if (fixed_token) {
            m_pending_fixed_value += fixed_token->value;
            continue;
        }
        // Inside braces, text of any length before the name is the prefix and text after it is the
        // suffix: "{ab:id-}?" gives "ab" and "-". The modifier follows the closing brace, and a
        // group left open fails.
        if (try_consume_token(TokenType::Open)) {
            std::string const prefix = consume_text();
            name_token = try_consume_token(TokenType::Name);
            regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
            std::string const suffix = consume_text();
            if (!try_consume_token(TokenType::Close))
                return std::nullopt;
            auto const* modifier_token = try_consume_modifier_token();
            if (!add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token))
                return std::nullopt;
            continue;
        }
        // No piece starts with this token, so it has to be the End. A stray modifier or closing
        // brace, as in "a+" or "a}", fails here.
        if (!maybe_add_part_from_pending_fixed_value())
            return std::nullopt;
        if (!try_consume_token(TokenType::End))
            return std::nullopt;
    }
    // The move is explicit because m_parts is a member, which a plain return would copy.
    return std::move(m_parts);
}

// Tells whether text written straight after ":name" would be read as more of the name.
bool starts_with_name_code_point(std::string_view text)
{
    return !text.empty() && is_identifier_part(decode_utf8(text, 0).code_point);
}

} // namespace

std::optional<PartList> parse_pattern_string(
    std::string_view input, Options const& options, EncodingCallback const& encoding_callback)
{
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens)
        return std::nullopt;
    return PatternParser(std::move(*tokens), encoding_callback, generate_segment_wildcard_regexp(options)).run(options);
}

// Matches one or more characters other than the delimiter, as few as possible: [^\/]+? for
// pathname_options and [^\.]+? for hostname_options. Without a delimiter it is [^]+?, which in
// ECMAScript syntax accepts any character.
std::string generate_segment_wildcard_regexp(Options const& options)
{
    std::string result = "[^";
    if (options.delimiter_code_point != '\0')
        result += escape_regexp_string(std::string_view(&options.delimiter_code_point, 1));
    result += "]+?";
    return result;
}

// Works byte by byte, which leaves multi-byte characters intact because every escaped character is
// ASCII: "a.b/" becomes "a\.b\/".
std::string escape_regexp_string(std::string_view input)
{
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        switch (c) {
        case '.':
        case '+':
        case '*':
        case '?':
        case '^':
        case '$':
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '/':
        case '\\':
            result += '\\';
            break;
        default:
            break;
        }
        result += c;
    }
    return result;
}

// Escapes only what has a meaning in pattern syntax, so unlike the regexp version it leaves "."
// and "/" alone.
std::string escape_pattern_string(std::string_view input)
{
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        switch (c) {
        case '+':
        case '*':
        case '?':
        case ':':
        case '{':
        case '}':
        case '(':
        case ')':
        case '\\':
            result += '\\';
            break;
        default:
            break;
        }
        result += c;
    }
    return result;
}

// With pathname_options, "/:id" becomes ^(?:\/([^\/]+?))$ with the name list {id}. This function
// opens one capturing group per listed name and uses (?:) everywhere else, so name i belongs to
// group i + 1 as long as the part values bring no capturing groups of their own.
RegularExpressionAndNameList generate_regular_expression_and_name_list(PartList const& parts, Options const& options)
{
    std::string result = "^";
    std::vector<std::string> name_list;
    std::string const segment_wildcard = generate_segment_wildcard_regexp(options);
    for (auto const& part : parts) {
        auto const modifier = modifier_to_string(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:";
                result += escape_regexp_string(part.value);
                result += ')';
                result += modifier;
            }
            continue;
        }
        name_list.push_back(part.name);
        std::string_view regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexp_value = segment_wildcard;
        else if (part.type == PartType::FullWildcard)
            regexp_value = full_wildcard_regexp_value;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
                result += '(';
                result += regexp_value;
                result += ')';
                result += modifier;
            } else {
                // The repetition sits inside the capture so that the group holds the whole run;
                // with (x)* it would hold only the last round.
                result += "((?:";
                result += regexp_value;
                result += ')';
                result += modifier;
                result += ')';
            }
            continue;
        }
        auto const prefix = escape_regexp_string(part.prefix);
        auto const suffix = escape_regexp_string(part.suffix);
        if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
            result += "(?:";
            result += prefix;
            result += '(';
            result += regexp_value;
            result += ')';
            result += suffix;
            result += ')';
            result += modifier;
            continue;
        }
        // Between repetitions the suffix and then the prefix must appear again, but the outermost
        // pair stays out of the capture. "/:id+" gives (?:\/((?:S)(?:\/(?:S))*)), where S is the
        // segment wildcard, so "/a/b" captures "a/b".
        result += "(?:";
        result += prefix;
        result += "((?:";
        result += regexp_value;
        result += ")(?:";
        result += suffix;
        result += prefix;
        result += "(?:";
        result += regexp_value;
        result += "))*)";
        result += suffix;
        result += ')';
        // The text built above needs at least one round; the question mark adds the zero case.
        if (part.modifier == PartModifier::ZeroOrMore)
            result += '?';
    }
    result += '$';
    return { std::move(result), std::move(name_list) };
}

// Writes the shortest form it can, adding braces or a backslash where neighbouring parts would
// otherwise be read differently when parsed again.
std::string generate_pattern_string(PartList const& parts, Options const& options)
{
    std::string result;
    std::string const segment_wildcard = generate_segment_wildcard_regexp(options);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        Part const& part = parts[index];
        Part const* previous_part = index > 0 ? &parts[index - 1] : nullptr;
        Part const* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += '{';
            result += escape_pattern_string(part.value);
            result += '}';
            result += modifier_to_string(part.modifier);
            continue;
        }
        // A name starting with a digit was generated by the parser and must not be written out.
        bool const custom_name = !part.name.empty() && !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        // A suffix, or a prefix other than the prefix code point, can only be expressed inside
        // braces.
        bool needs_grouping
            = !part.suffix.empty() || (!part.prefix.empty() && !is_prefix_code_point(part.prefix, options));
        // The next part could run into the name. Followed by the text "x", ":id" would read as
        // ":idx", so "{:id}x" is written. An unnamed group or wildcard after it would be taken as
        // the regexp or modifier of id.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard
            && part.modifier == PartModifier::None && next_part && next_part->prefix.empty()
            && next_part->suffix.empty()) {
            if (next_part->type == PartType::FixedText)
                needs_grouping = starts_with_name_code_point(next_part->value);
            else
                needs_grouping
                    = !next_part->name.empty() && is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
        }
        // Fixed text ending in the prefix code point would hand that character to this part:
        // "/{:id}" without its braces would parse with "/" as prefix.
        if (!needs_grouping && part.prefix.empty() && previous_part && previous_part->type == PartType::FixedText
            && !previous_part->value.empty() && options.prefix_code_point != '\0'
            && previous_part->value.back() == options.prefix_code_point) {
            needs_grouping = true;
        }
        if (needs_grouping)
            result += '{';
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ':';
            result += part.name;
        }
        if (part.type == PartType::Regexp) {
            result += '(';
            result += part.value;
            result += ')';
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += '(';
            result += segment_wildcard;
            result += ')';
        } else if (part.type == PartType::FullWildcard) {
            // A bare * right after a part without a modifier would be read as that part's
            // modifier, and after a name as a repetition. In those cases (.*) is written instead.
            if (!custom_name
                && (!previous_part || previous_part->type == PartType::FixedText
                    || previous_part->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
                result += '*';
            } else {
                result += '(';
                result += full_wildcard_regexp_value;
                result += ')';
            }
        }
        // Keeps the suffix apart from the name, as in "{:id\foo}". The character is not one that
        // escape_pattern_string escapes, so no second backslash appears.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()
            && starts_with_name_code_point(part.suffix))
            result += '\\';
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += '}';
        // Placed after the closing brace so that it covers prefix and suffix too.
        result += modifier_to_string(part.modifier);
    }
    return result;
}

} // namespace qf::url::pattern
