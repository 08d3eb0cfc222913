/*
 * Runs the URL parsing state machine over the input bytes and fills a UrlRecord, optionally
 * resolving against a base Url or, with a state override, changing one part of an existing record.
 * basic_url_parse first cleans the input, then a BasicUrlParser steps a single pointer over it:
 * run() hands the current byte to the handler of the current state, and the handler stores
 * results, picks the next state and moves the pointer. Text collects either as a slice of the
 * input, marked by m_slice_begin, or in m_buffer when it must be lowercased or encoded. What a
 * handler stores before a failure stays in the record.
 */
#include "url/url_parser.h"

#include "url/host_parser.h"
#include "url/infra.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

#include <algorithm>
#include <cstddef>

namespace qf::url::detail {

namespace {

// Lies outside the byte range 0 to 255, so a NUL byte in the input is never mistaken for the end.
constexpr int eof = -1;

// A dot may arrive percent-encoded, and the path state does not decode it, so the encoded spelling
// has to be matched here in either letter case.
bool is_single_dot_segment(std::string_view s)
{
    return s == "." || ascii_case_insensitive_match(s, "%2e");
}

// Covers the four ways to write two dots with each one plain or encoded; missing one would let an
// encoded ".." stay in the path as an ordinary segment.
bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || ascii_case_insensitive_match(s, ".%2e") || ascii_case_insensitive_match(s, "%2e.")
        || ascii_case_insensitive_match(s, "%2e%2e");
}

// Accepts "C:" and the older "C|"; path_state rewrites the second form to the first when it stores
// the segment.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter pair counts only when the segment ends right after it: "C:" and "C|/x" match, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char const third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The first segment of a serialized path list ("/C:/x" gives "C:"), or nothing for « ».
std::optional<std::string_view> first_segment(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    // The search starts at 1 to step over the leading "/". For "/C:/x" it finds index 3, so two
    // bytes from index 1 give "C:"; without a second slash the rest of the path is the segment.
    auto const end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? path.npos : end - 1);
}

// Removes leading and trailing C0 control or space (when `trim`) and every ASCII tab or newline,
// and decodes invalid UTF-8 to U+FFFD. Returns `input` itself when nothing changes.
std::string_view prepare_input(std::string_view input, bool trim, std::string& scratch)
{
    if (trim) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    // One pass gathers both facts, so that plain ASCII input skips the UTF-8 check and input that
    // needs no change is returned without a copy.
    bool has_tab_or_newline = false;
    bool ascii = true;
    for (char ch : input) {
        auto const c = static_cast<unsigned char>(ch);
        has_tab_or_newline = has_tab_or_newline || c == '\t' || c == '\n' || c == '\r';
        ascii = ascii && c < 0x80;
    }
    bool const valid = ascii || is_valid_utf8(input);
    if (!has_tab_or_newline && valid)
        return input;
    scratch.clear();
    if (valid) {
        scratch.assign(input);
    } else {
        utf8_decode_without_bom(scratch, input);
    }
    // Tabs and newlines go from the middle of the text too, so "ht\ntp:" is read as "http:". The
    // returned view then points into `scratch`, which must outlive the parse.
    std::erase_if(scratch, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return scratch;
}

// Holds the state of one run. The input, the base, the record and the buffer are views, pointers
// or references, so all of them must outlive the parser; nothing is reset for a second run.
class BasicUrlParser {
public:
    BasicUrlParser(std::string_view input, Url const* base, UrlRecord& url, std::optional<State> state_override,
        std::string& buffer)
        : m_input(input)
        , m_size(static_cast<std::ptrdiff_t>(input.size()))
        , m_base(base)
        , m_url(url)
        , m_state_override(state_override)
        , m_buffer(buffer)
    {
        m_buffer.clear();
        // With a state override the record already has a scheme, and the flags derived from it
        // must be right before the first state runs.
        scheme_changed();
    }

    ParseResult run();

private:
    [[nodiscard]] int at(std::ptrdiff_t i) const
    {
        // The cast to unsigned char keeps bytes from 0x80 up positive, so that 0xFF cannot turn
        // into -1 and read as eof.
        return (i >= 0 && i < m_size) ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)]) : eof;
    }
    [[nodiscard]] bool remaining_starts_with(char c) const
    {
        return at(m_pointer + 1) == static_cast<unsigned char>(c);
    }
    [[nodiscard]] std::string_view from_pointer() const
    {
        return m_input.substr(static_cast<std::size_t>(std::min(m_pointer, m_size)));
    }
    [[nodiscard]] std::string_view slice(std::ptrdiff_t begin, std::ptrdiff_t end) const
    {
        return m_input.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    [[nodiscard]] bool has_override() const { return m_state_override.has_value(); }
    // A path-segment or host delimiter for the URL's kind: "/", and "\" for special URLs.
    [[nodiscard]] bool is_slash(int c) const { return c == '/' || (m_special && c == '\\'); }

    // m_special and m_file are cached from the record's scheme. Call this after each change of
    // m_url.scheme, or later states will use the wrong slash, host and path rules.
    void scheme_changed()
    {
        m_special = is_special_scheme(m_url.scheme);
        m_file = m_url.scheme == "file";
    }

    void copy_base_authority()
    {
        m_url.username.assign(m_base->username());
        m_url.password.assign(m_base->password());
        m_url.host.assign(m_base->host());
        m_url.host_type = m_base->host_type();
        m_url.port = m_base->port();
    }

    // The base's fragment is deliberately not taken over: a relative reference inherits at most
    // path and query, and gets a fragment only from its own "#".
    void copy_base_path_and_query()
    {
        m_url.path.assign(m_base->path());
        m_url.opaque_path = m_base->has_opaque_path();
        auto const query = m_base->query();
        m_url.has_query = query.has_value();
        // An absent query and an empty one differ only in has_query; the text is empty in both
        // cases.
        m_url.query.assign(query.value_or(std::string_view {}));
    }

    void start_query()
    {
        // Drops a query that was just copied from the base, so "?x" replaces it and does not
        // append to it.
        m_url.query.clear();
        m_url.has_query = true;
        m_state = State::Query;
    }

    void start_fragment()
    {
        m_url.fragment.clear();
        m_url.has_fragment = true;
        m_state = State::Fragment;
    }

    // "Shorten a URL's path": a lone normalized drive letter of a file URL stays.
    void shorten_path()
    {
        std::string& path = m_url.path;
        if (m_file && path.size() == 3 && is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
            return;
        auto const slash = path.rfind('/');
        // The path is one string with a "/" before each segment, so cutting at the last slash
        // removes one segment: "/a/b" becomes "/a", and "/a" becomes empty. An empty path is left
        // alone.
        if (slash != std::string::npos)
            path.resize(slash);
    }

    void strip_trailing_spaces_from_opaque_path()
    {
        std::string& path = m_url.path;
        while (!path.empty() && path.back() == ' ')
            path.pop_back();
    }

    // Host parsing with "url is not special" as isOpaque, stored on success.
    bool set_host_from(std::string_view buffer)
    {
        // Parsing goes to a reused scratch string, so a host that fails leaves the record's old
        // host and host type as they were.
        thread_local std::string host;
        host.clear();
        HostType const type = parse_host_append(host, buffer, !m_special);
        if (type == HostType::None)
            return false;
        m_url.host.assign(host);
        m_url.host_type = type;
        return true;
    }

    // Returns the number of bytes from m_pointer that are plain content for the current state, so that
    // long runs are handled in one step; the delimiters decide state changes.
    template <class IsDelimiter> std::ptrdiff_t run_length(IsDelimiter is_delimiter) const
    {
        std::ptrdiff_t end = m_pointer;
        while (end < m_size && !is_delimiter(static_cast<unsigned char>(m_input[static_cast<std::size_t>(end)])))
            ++end;
        return end - m_pointer;
    }

    ParseResult scheme_start_state(int c);
    ParseResult scheme_state(int c);
    ParseResult no_scheme_state(int c);
    void relative_state(int c);
    void relative_slash_state(int c);
    ParseResult authority_state(int c);
    ParseResult host_state(int c);
    ParseResult port_state(int c);
    void file_state(int c);
    void file_slash_state(int c);
    ParseResult file_host_state(int c);
    void path_start_state(int c);
    void path_state(int c);
    void opaque_path_state(int c);
    void query_state(int c);
    void fragment_state(int c);

    std::string_view m_input;
    std::ptrdiff_t m_size;
    Url const* m_base;
    UrlRecord& m_url;
    // Set when only one component is being parsed. It also changes which bytes end that component:
    // "?" and "#", for instance, are then ordinary path content.
    std::optional<State> m_state_override;
    std::string& m_buffer; // the standard's buffer where it cannot be a slice of the input
    State m_state { State::SchemeStart };
    std::ptrdiff_t m_pointer { 0 };
    // Start of the standard's buffer for the states whose buffer is a contiguous slice of the input.
    std::ptrdiff_t m_slice_begin { -1 };
    bool m_at_sign_seen { false };
    // While set, ":" belongs to an IPv6 address and does not start the port, as in "[::1]:80".
    bool m_inside_brackets { false };
    bool m_password_token_seen { false };
    bool m_special { false };
    bool m_file { false };
    bool m_returned { false }; // a "return" step without failure ended the run
};

// Handlers that want the next state to see the same byte decrement the pointer, which cancels the
// increment at the end of the loop. Handlers that consume a run stop on its last byte for the same
// reason.
ParseResult BasicUrlParser::run()
{
    if (m_state_override)
        m_state = *m_state_override;
    for (;;) {
        int const c = at(m_pointer);
        ParseResult result = ParseResult::Success;
        switch (m_state) {
        case State::SchemeStart:
            result = scheme_start_state(c);
            break;
        case State::Scheme:
            result = scheme_state(c);
            break;
        case State::NoScheme:
            result = no_scheme_state(c);
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with('/')) {
                m_state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                m_state = State::Relative;
                --m_pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                m_state = State::Authority;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            break;
        case State::Relative:
            relative_state(c);
            break;
        case State::RelativeSlash:
            relative_slash_state(c);
            break;
        case State::SpecialAuthoritySlashes:
            // Slashes after a special scheme are optional: without a base of the same scheme,
            // "http:a" still yields the host "a".
            m_state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with('/')) {
                ++m_pointer;
            } else {
                --m_pointer;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                m_state = State::Authority;
                --m_pointer;
            }
            break;
        case State::Authority:
            result = authority_state(c);
            break;
        case State::Host:
        case State::Hostname:
            result = host_state(c);
            break;
        case State::Port:
            result = port_state(c);
            break;
        case State::File:
            file_state(c);
            break;
        case State::FileSlash:
            file_slash_state(c);
            break;
        case State::FileHost:
            result = file_host_state(c);
            break;
        case State::PathStart:
            path_start_state(c);
            break;
        case State::Path:
            path_state(c);
            break;
        case State::OpaquePath:
            opaque_path_state(c);
            break;
        case State::Query:
            query_state(c);
            break;
        case State::Fragment:
            fragment_state(c);
            break;
        }
        if (result != ParseResult::Success || m_returned)
            return result;
        if (m_pointer >= m_size)
            break;
        ++m_pointer;
    }
    return ParseResult::Success;
}

ParseResult BasicUrlParser::scheme_start_state(int c)
{
    if (is_ascii_alpha(c)) {
        m_buffer.push_back(ascii_lowercase(static_cast<char>(c)));
        m_state = State::Scheme;
    } else if (!has_override()) {
        // No scheme can start here, so the same byte is read again as the start of a relative
        // reference. With an override there is nothing to fall back to and the parse fails.
        m_state = State::NoScheme;
        --m_pointer;
    } else {
        return ParseResult::Failure;
    }
    return ParseResult::Success;
}

ParseResult BasicUrlParser::scheme_state(int c)
{
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        m_buffer.push_back(ascii_lowercase(static_cast<char>(c)));
        return ParseResult::Success;
    }
    if (c == ':') {
        if (has_override()) {
            // A scheme change is refused, with Unchanged rather than Failure, when the rest of the
            // record would not suit the new scheme: crossing between special and non-special,
            // moving to "file" with credentials or a port, or leaving "file" with an empty host.
            bool const url_special = is_special_scheme(m_url.scheme);
            bool const buffer_special = is_special_scheme(m_buffer);
            if (url_special && !buffer_special)
                return ParseResult::Unchanged;
            if (!url_special && buffer_special)
                return ParseResult::Unchanged;
            if ((m_url.includes_credentials() || m_url.port) && m_buffer == "file")
                return ParseResult::Unchanged;
            if (m_url.scheme == "file" && m_url.host_type == HostType::Empty)
                return ParseResult::Unchanged;
        }
        m_url.scheme.assign(m_buffer);
        scheme_changed();
        if (has_override()) {
            // A port that was worth keeping under the old scheme may be the default of the new
            // one: 443 on an "http" URL disappears when the scheme becomes "https".
            if (m_url.port && m_url.port == default_port(m_url.scheme))
                m_url.port.reset();
            m_returned = true;
            return ParseResult::Success;
        }
        // path_state collects its segments in the same buffer, so the scheme text must be gone
        // before any later state runs.
        m_buffer.clear();
        if (m_file) {
            m_state = State::File;
        } else if (m_special && m_base != nullptr && m_base->scheme() == m_url.scheme) {
            m_state = State::SpecialRelativeOrAuthority;
        } else if (m_special) {
            m_state = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
            m_state = State::PathOrAuthority;
            ++m_pointer;
        } else {
            m_url.path.clear();
            // Nothing but a non-special scheme without a following "/" leads here, as in
            // "mailto:a"; the rest is then one string and is not split into segments.
            m_url.opaque_path = true;
            m_state = State::OpaquePath;
        }
        return ParseResult::Success;
    }
    if (!has_override()) {
        m_buffer.clear();
        m_state = State::NoScheme;
        // The text collected so far was no scheme, as in "foo/bar", so reading restarts. The
        // loop's increment turns -1 into 0, the first byte.
        m_pointer = -1;
        return ParseResult::Success;
    }
    return ParseResult::Failure;
}

ParseResult BasicUrlParser::no_scheme_state(int c)
{
    // An opaque path has no segments to resolve against, so with such a base the only reference
    // that works is one starting with "#".
    if (m_base == nullptr || (m_base->has_opaque_path() && c != '#'))
        return ParseResult::Failure;
    if (m_base->has_opaque_path() && c == '#') {
        m_url.scheme.assign(m_base->scheme());
        scheme_changed();
        copy_base_path_and_query();
        start_fragment();
    } else if (m_base->scheme() != "file") {
        m_state = State::Relative;
        --m_pointer;
    } else {
        m_state = State::File;
        --m_pointer;
    }
    return ParseResult::Success;
}

// The base is known to exist here, since both states that lead to this one have checked it, and
// its path is not opaque.
void BasicUrlParser::relative_state(int c)
{
    m_url.scheme.assign(m_base->scheme());
    scheme_changed();
    if (is_slash(c)) {
        m_state = State::RelativeSlash;
        return;
    }
    copy_base_authority();
    copy_base_path_and_query();
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != eof) {
        // A reference with a path of its own drops the base's query and last segment: "c" against
        // "/a/b?q" shortens the path to "/a" and ends as "/a/c".
        m_url.has_query = false;
        m_url.query.clear();
        shorten_path();
        m_state = State::Path;
        --m_pointer;
    }
}

void BasicUrlParser::relative_slash_state(int c)
{
    if (m_special && (c == '/' || c == '\\')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        m_state = State::Authority;
    } else {
        // A single slash keeps the base's host, credentials and port but replaces the whole path,
        // which is still empty at this point.
        copy_base_authority();
        m_state = State::Path;
        --m_pointer;
    }
}

// Reads ahead to find out whether there are credentials, since that is known only once an "@"
// turns up. When the authority ends, the text after the last "@" is read again by the host state.
ParseResult BasicUrlParser::authority_state(int c)
{
    if (m_slice_begin < 0)
        m_slice_begin = m_pointer;
    if (c == '@') {
        // A further "@" shows that the earlier one was part of the credentials, so it is put back
        // in encoded form. "u@v:p@h" gives the username "u%40v", the password "p" and the host
        // "h".
        if (m_at_sign_seen)
            (m_password_token_seen ? m_url.password : m_url.username).append("%40");
        m_at_sign_seen = true;
        std::string_view const buffer = slice(m_slice_begin, m_pointer);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Only the first ":" separates username from password; later ones are encoded as part
            // of the password. The flag lasts across several "@", so text after the separator
            // keeps going to the password.
            if (buffer[i] == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            percent_encode_append(
                m_password_token_seen ? m_url.password : m_url.username, buffer.substr(i, 1), EncodeSet::Userinfo);
        }
        m_slice_begin = m_pointer + 1;
    } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
        if (m_at_sign_seen && m_pointer == m_slice_begin)
            return ParseResult::Failure;
        // Goes back to just before the host text, so that the loop's increment lands on its first
        // byte.
        m_pointer = m_slice_begin - 1;
        m_slice_begin = -1;
        m_state = State::Host;
    } else {
        // Plain buffer content: skip ahead to the next byte that matters.
        std::ptrdiff_t const run = run_length([this](unsigned char b) {
            return b == '@' || b == '/' || b == '?' || b == '#' || (m_special && b == '\\');
        });
        // Stops on the last plain byte, and the loop's increment then reaches the delimiter.
        if (run > 1)
            m_pointer += run - 1;
    }
    return ParseResult::Success;
}

ParseResult BasicUrlParser::host_state(int c)
{
    // File URLs have host rules of their own, such as "localhost" becoming empty, so a host
    // override on one is passed to the file host state.
    if (has_override() && m_file) {
        --m_pointer;
        m_state = State::FileHost;
        return ParseResult::Success;
    }
    if (m_slice_begin < 0)
        m_slice_begin = m_pointer;
    if (c == ':' && !m_inside_brackets) {
        if (m_pointer == m_slice_begin)
            return ParseResult::Failure;
        if (m_state_override == State::Hostname)
            return ParseResult::Failure;
        // The host is stored before the port is read, so a bad port under a Host override leaves
        // the new host in the record.
        if (!set_host_from(slice(m_slice_begin, m_pointer)))
            return ParseResult::Failure;
        m_slice_begin = -1;
        m_state = State::Port;
    } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
        std::string_view const buffer = slice(m_slice_begin, m_pointer);
        --m_pointer;
        if (m_special && buffer.empty())
            return ParseResult::Failure;
        // Credentials or a port make no sense without a host, so an override may not empty the
        // host while either is present.
        if (has_override() && buffer.empty() && (m_url.includes_credentials() || m_url.port)) {
            return ParseResult::Failure;
        }
        if (!set_host_from(buffer))
            return ParseResult::Failure;
        m_slice_begin = -1;
        m_state = State::PathStart;
        if (has_override())
            m_returned = true;
    } else {
        if (c == '[')
            m_inside_brackets = true;
        if (c == ']')
            m_inside_brackets = false;
    }
    return ParseResult::Success;
}

ParseResult BasicUrlParser::port_state(int c)
{
    if (m_slice_begin < 0)
        m_slice_begin = m_pointer;
    if (is_ascii_digit(c))
        return ParseResult::Success;
    // With an override any non-digit ends the port, so "8080x" sets 8080 and the rest is ignored.
    // In a full parse the same "x" is a failure.
    if (c == eof || c == '?' || c == '#' || is_slash(c) || has_override()) {
        std::string_view const buffer = slice(m_slice_begin, m_pointer);
        m_slice_begin = -1;
        if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                // Testing after each digit rejects 65536 and also keeps the 32-bit sum from
                // overflowing, however long the digit string is. Leading zeros do no harm: "0080"
                // is 80.
                if (port > 65535)
                    return ParseResult::Failure;
            }
            if (default_port(m_url.scheme) == port) {
                m_url.port.reset();
            } else {
                m_url.port = static_cast<std::uint16_t>(port);
            }
            if (has_override()) {
                m_returned = true;
                return ParseResult::Success;
            }
        }
        if (has_override())
            return ParseResult::Failure;
        m_state = State::PathStart;
        --m_pointer;
        return ParseResult::Success;
    }
    return ParseResult::Failure;
}

void BasicUrlParser::file_state(int c)
{
    m_url.scheme.assign("file");
    scheme_changed();
    // A file URL has an empty host rather than none, unless the base or the input supplies one.
    m_url.host.clear();
    m_url.host_type = HostType::Empty;
    if (c == '/' || c == '\\') {
        m_state = State::FileSlash;
    } else if (m_base != nullptr && m_base->scheme() == "file") {
        m_url.host.assign(m_base->host());
        m_url.host_type = m_base->host_type();
        copy_base_path_and_query();
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != eof) {
            m_url.has_query = false;
            m_url.query.clear();
            // A reference that names its own drive does not build on the base path. "C|/x" clears
            // it, and path_state then turns the drive into "/C:".
            if (!starts_with_windows_drive_letter(from_pointer())) {
                shorten_path();
            } else {
                m_url.path.clear();
            }
            m_state = State::Path;
            --m_pointer;
        }
    } else {
        m_state = State::Path;
        --m_pointer;
    }
}

void BasicUrlParser::file_slash_state(int c)
{
    if (c == '/' || c == '\\') {
        m_state = State::FileHost;
        return;
    }
    if (m_base != nullptr && m_base->scheme() == "file") {
        m_url.host.assign(m_base->host());
        m_url.host_type = m_base->host_type();
        auto const base_first = first_segment(m_base->path());
        if (!starts_with_windows_drive_letter(from_pointer()) && base_first
            && is_normalized_windows_drive_letter(*base_first)) {
            m_url.path.push_back('/');
            m_url.path.append(*base_first);
        }
    }
    m_state = State::Path;
    --m_pointer;
}

ParseResult BasicUrlParser::file_host_state(int c)
{
    if (m_slice_begin < 0)
        m_slice_begin = m_pointer;
    if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        std::string_view const buffer = slice(m_slice_begin, m_pointer);
        m_slice_begin = -1;
        // Done before the cases split, so whichever state follows sees the delimiter again.
        --m_pointer;
        if (!has_override() && is_windows_drive_letter(buffer)) {
            // The drive letter is not a host: it becomes the first path segment.
            m_buffer.assign(buffer);
            m_state = State::Path;
        } else if (buffer.empty()) {
            m_url.host.clear();
            m_url.host_type = HostType::Empty;
            if (has_override()) {
                m_returned = true;
                return ParseResult::Success;
            }
            m_state = State::PathStart;
        } else {
            if (!set_host_from(buffer))
                return ParseResult::Failure;
            // Compared after host parsing, so the test sees the serialized host and not the
            // input's spelling.
            if (m_url.host == "localhost") {
                m_url.host.clear();
                m_url.host_type = HostType::Empty;
            }
            if (has_override()) {
                m_returned = true;
                return ParseResult::Success;
            }
            m_state = State::PathStart;
        }
    }
    return ParseResult::Success;
}

void BasicUrlParser::path_start_state(int c)
{
    // A special URL goes to the path state even at the end of the input, so its path is at least
    // "/". A non-special one may keep an empty path.
    if (m_special) {
        m_state = State::Path;
        if (c != '/' && c != '\\')
            --m_pointer;
    } else if (!has_override() && c == '?') {
        start_query();
    } else if (!has_override() && c == '#') {
        start_fragment();
    } else if (c != eof) {
        m_state = State::Path;
        if (c != '/')
            --m_pointer;
    } else if (has_override() && m_url.host_type == HostType::None) {
        // Without a host, an emptied path still gets one empty segment, which serializes as "/".
        m_url.path.push_back('/');
    }
}

void BasicUrlParser::path_state(int c)
{
    // "?" and "#" end the path only in a full parse. Under an override they are content and are
    // percent-encoded, so a path setter cannot start a query or fragment.
    bool const ends_segment = c == eof || is_slash(c) || (!has_override() && (c == '?' || c == '#'));
    if (!ends_segment) {
        std::ptrdiff_t const run = run_length([this](unsigned char b) {
            return b == '/' || (m_special && b == '\\') || (!m_state_override && (b == '?' || b == '#'));
        });
        percent_encode_append(m_buffer, slice(m_pointer, m_pointer + run), EncodeSet::Path);
        m_pointer += run - 1;
        return;
    }
    bool const slash = is_slash(c);
    // Dot segments are tested on the complete buffer and are never stored. At the end of the path
    // they leave an empty segment, so the trailing slash stays: "/a/b/.." becomes "/a/", while
    // "/a/b/../c" becomes "/a/c".
    if (is_double_dot_segment(m_buffer)) {
        shorten_path();
        if (!slash)
            m_url.path.push_back('/');
    } else if (is_single_dot_segment(m_buffer)) {
        if (!slash)
            m_url.path.push_back('/');
    } else {
        // Only the first segment can be a drive letter, hence the test for an empty path. The
        // stored ":" form is what shorten_path and file_slash_state look for later.
        if (m_file && m_url.path.empty() && is_windows_drive_letter(m_buffer))
            m_buffer[1] = ':';
        m_url.path.push_back('/');
        m_url.path.append(m_buffer);
    }
    // The next segment starts from an empty buffer; keeping the old text would join two segments.
    m_buffer.clear();
    if (c == '?')
        start_query();
    if (c == '#')
        start_fragment();
}

void BasicUrlParser::opaque_path_state(int c)
{
    // Spaces right before the query or fragment are dropped, so that the serialization of an opaque
    // path never ends in spaces that a re-parse would trim.
    if (c == '?') {
        strip_trailing_spaces_from_opaque_path();
        start_query();
    } else if (c == '#') {
        strip_trailing_spaces_from_opaque_path();
        start_fragment();
    } else if (c != eof) {
        std::ptrdiff_t const run = run_length([](unsigned char b) { return b == '?' || b == '#'; });
        // Uses the narrowest of the encode sets in this parser and goes straight to the path, as
        // dots and slashes have no meaning in an opaque path.
        percent_encode_append(m_url.path, slice(m_pointer, m_pointer + run), EncodeSet::C0Control);
        m_pointer += run - 1;
    }
}

void BasicUrlParser::query_state(int c)
{
    // Under an override "#" does not end the query; it is passed to the encoder with the rest of
    // the run.
    if ((!has_override() && c == '#') || c == eof) {
        if (c == '#')
            start_fragment();
        return;
    }
    // UTF-8 percent-encoding is stateless, so the buffer can go to the query as it is read.
    std::ptrdiff_t const run = run_length([this](unsigned char b) { return b == '#' && !m_state_override; });
    // Special schemes have their own encode set for queries, so the same text may be stored
    // differently under "http" and under a non-special scheme.
    percent_encode_append(
        m_url.query, slice(m_pointer, m_pointer + run), m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    m_pointer += run - 1;
}

void BasicUrlParser::fragment_state(int c)
{
    if (c == eof)
        return;
    // Nothing ends a fragment, so the whole rest is encoded at once, and the pointer moves to the
    // last byte so that the loop sees eof next.
    percent_encode_append(m_url.fragment, slice(m_pointer, m_size), EncodeSet::Fragment);
    m_pointer = m_size - 1;
}

} // namespace

ParseResult basic_url_parse(
    std::string_view input, Url const* base, UrlRecord& url, std::optional<State> state_override)
{
    thread_local std::string input_scratch;
    thread_local std::string buffer;
    // Only a full parse trims the ends. Under an override leading and trailing spaces are part of
    // the value, though tabs and newlines are still removed.
    std::string_view const prepared = prepare_input(input, !state_override.has_value(), input_scratch);
    BasicUrlParser parser(prepared, base, url, state_override, buffer);
    ParseResult const result = parser.run();
    // Keep the scratch space of a huge input from staying allocated for the life of the thread.
    constexpr std::size_t keep_capacity = 64 * 1024;
    // The parser may be reading a view into this string, so its memory can be released only after
    // run() has finished.
    if (input_scratch.capacity() > keep_capacity)
        std::string().swap(input_scratch);
    if (buffer.capacity() > keep_capacity)
        std::string().swap(buffer);
    return result;
}

} // namespace qf::url::detail
