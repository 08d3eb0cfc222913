/*
 * Walks a pattern string by code point and cuts it into tokens whose values are views into the
 * input. Each turn of the loop in run() decodes the code point at m_index, picks a token type from
 * it and adds a token, which moves m_index to where the next one starts. Names and groups first
 * scan ahead with m_next_index while m_index stays put. A failed scan goes through
 * process_tokenizing_error, which ends the run under the strict policy and otherwise leaves an
 * InvalidChar token from which scanning resumes.
 */
#include "url/url_pattern_tokenizer.h"

#include "url/url_pattern_unicode.h"

namespace qf::url::pattern {

namespace {

// The tokenizer struct of the standard; indices are byte offsets into the UTF-8 input.
class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy)
        : m_input(input)
        , m_policy(policy)
    {
    }

    std::optional<std::vector<Token>> run();

private:
    void get_next_code_point()
    {
        auto const decoded = decode_utf8(m_input, m_next_index);
        m_code_point = decoded.code_point;
        m_next_index += decoded.length;
    }

    void seek_and_get_next_code_point(std::size_t index)
    {
        m_next_index = index;
        get_next_code_point();
    }

    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length)
    {
        // The token takes its index from m_index before that moves on, so index marks the start of
        // the syntax even where the value begins later: "\:" at offset 0 gives index 0 and a value
        // at offset 1.
        m_tokens.push_back({ type, m_index, m_input.substr(value_position, value_length) });
        m_index = next_position;
    }

    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position)
    {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    void add_token_with_default_position_and_length(TokenType type)
    {
        add_token_with_default_length(type, m_next_index, m_index);
    }

    // Returns false when the policy is strict: the whole tokenize fails.
    [[nodiscard]] bool process_tokenizing_error(std::size_t next_position, std::size_t value_position)
    {
        if (m_policy == TokenizePolicy::Strict)
            return false;
        // Only the text from value_position up to next_position becomes invalid. For a failed
        // group that is just the "(", so a lenient run over "(ab" gives InvalidChar "(", then Char
        // "a" and Char "b".
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    // Start of the token being read; m_next_index is the byte after the last decoded code point
    // and may run ahead of it.
    std::size_t m_index { 0 };
    std::size_t m_next_index { 0 };
    char32_t m_code_point { 0 };
};

std::optional<std::vector<Token>> Tokenizer::run()
{
    std::size_t const length = m_input.size();
    while (m_index < length) {
        // The seek is needed because a lookahead can leave m_next_index too far on: in ":id/" the
        // name scan has already read the "/" when it stops, yet the next token must start there.
        seek_and_get_next_code_point(m_index);
        if (m_code_point == U'*') {
            add_token_with_default_position_and_length(TokenType::Asterisk);
            continue;
        }
        if (m_code_point == U'+' || m_code_point == U'?') {
            add_token_with_default_position_and_length(TokenType::OtherModifier);
            continue;
        }
        if (m_code_point == U'\\') {
            // A backslash at the very end has nothing to escape.
            if (m_next_index >= length) {
                if (!process_tokenizing_error(m_next_index, m_index))
                    return std::nullopt;
                continue;
            }
            std::size_t const escaped_index = m_next_index;
            get_next_code_point();
            add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
            continue;
        }
        if (m_code_point == U'{') {
            add_token_with_default_position_and_length(TokenType::Open);
            continue;
        }
        if (m_code_point == U'}') {
            add_token_with_default_position_and_length(TokenType::Close);
            continue;
        }
        if (m_code_point == U':') {
            std::size_t name_position = m_next_index;
            std::size_t const name_start = name_position;
            while (name_position < length) {
                seek_and_get_next_code_point(name_position);
                bool const first = name_position == name_start;
                bool const valid = first ? is_identifier_start(m_code_point) : is_identifier_part(m_code_point);
                if (!valid)
                    break;
                // Advances only past accepted code points, so the one that ended the name is left
                // for the next token.
                name_position = m_next_index;
            }
            // No code point was accepted, as in ":8080", where a digit cannot start a name. A
            // lenient run then reads the digits as Char tokens.
            if (name_position <= name_start) {
                if (!process_tokenizing_error(name_start, m_index))
                    return std::nullopt;
                continue;
            }
            add_token_with_default_length(TokenType::Name, name_position, name_start);
            continue;
        }
        if (m_code_point == U'(') {
            // Counts open parentheses, the outer one included, so the group ends at its own ")"
            // and not at that of a nested group.
            std::size_t depth = 1;
            std::size_t regexp_position = m_next_index;
            std::size_t const regexp_start = regexp_position;
            bool error = false;
            while (regexp_position < length) {
                seek_and_get_next_code_point(regexp_position);
                // Groups hold ASCII only. A malformed byte decodes to U+FFFD and is refused here
                // too.
                if (m_code_point > 0x7F) {
                    error = true;
                    break;
                }
                if (regexp_position == regexp_start && m_code_point == U'?') {
                    error = true;
                    break;
                }
                if (m_code_point == U'\\') {
                    if (regexp_position + 1 >= length) {
                        error = true;
                        break;
                    }
                    // Takes the escaped code point together with its backslash, so an escaped
                    // parenthesis leaves depth alone: "(a\))" is one group with the value "a\)".
                    get_next_code_point();
                    if (m_code_point > 0x7F) {
                        error = true;
                        break;
                    }
                    regexp_position = m_next_index;
                    continue;
                }
                if (m_code_point == U')') {
                    --depth;
                    if (depth == 0) {
                        regexp_position = m_next_index;
                        break;
                    }
                } else if (m_code_point == U'(') {
                    ++depth;
                    if (regexp_position + 1 >= length) {
                        error = true;
                        break;
                    }
                    std::size_t const temporary_position = m_next_index;
                    get_next_code_point();
                    // A nested group must begin with "?", which keeps out plain capturing groups:
                    // "((?:a)b)" passes, "((a)b)" does not.
                    if (m_code_point != U'?') {
                        error = true;
                        break;
                    }
                    // Undoes the peek, so the "?" goes through the loop like other code points.
                    m_next_index = temporary_position;
                }
                regexp_position = m_next_index;
            }
            if (error) {
                if (!process_tokenizing_error(regexp_start, m_index))
                    return std::nullopt;
                continue;
            }
            // The input ended before the matching ")".
            if (depth != 0) {
                if (!process_tokenizing_error(regexp_start, m_index))
                    return std::nullopt;
                continue;
            }
            // regexp_position is already past the closing ")", hence the extra 1. For "(\d+)" the
            // start is 1 and the position 5, which leaves 3 bytes.
            std::size_t const regexp_length = regexp_position - regexp_start - 1;
            if (regexp_length == 0) {
                if (!process_tokenizing_error(regexp_start, m_index))
                    return std::nullopt;
                continue;
            }
            add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
            continue;
        }
        add_token_with_default_position_and_length(TokenType::Char);
    }
    // Here m_index equals the input length, so End has an empty value at the end of the input, and
    // an empty input gives this token alone.
    add_token_with_default_length(TokenType::End, m_index, m_index);
    return std::move(m_tokens);
}

} // namespace

std::optional<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy)
{
    return Tokenizer(input, policy).run();
}

} // namespace qf::url::pattern
