/*
 * Keeps a URL as one serialized string, m_buffer, plus offsets that mark where each part starts
 * and ends, so the getters mostly return views into that string without copying. Parsing fills a
 * per-thread UrlRecord through basic_url_parse, and from_record then serializes the record and
 * notes the offsets. Setters go the other way first: to_record unpacks the Url, the parser or a
 * small edit changes the record, and from_record builds a new Url that replaces the old one. The
 * record is shared by everything on the thread, so one use must be finished before the next
 * begins. Running out of memory during a parse or record edit is reported as a failed result.
 */
#include "url/url.h"

#include "url/host_parser.h"
#include "url/ignore_failure.h"
#include "url/percent_encoding.h"
#include "url/url_parser.h"
#include "url/url_record.h"
#include "url/utf8.h"

#include <charconv>
#include <limits>
#include <new>

namespace qf::url {

namespace {

using detail::ParseResult;
using detail::State;
using detail::UrlRecord;

// The parser's working record is reused per thread so that a parse allocates only the Url's buffer.
UrlRecord& scratch_record()
{
    // The reference stays the same for the whole thread, and the next call wipes what it holds.
    // Code working on the record must therefore not call parse, can_parse or a setter until it is
    // done.
    thread_local UrlRecord record;
    record.clear();
    return record;
}

// Stops one very long URL from pinning its memory to the thread for good. It empties the strings
// it frees, so callers run it only once from_record has copied the record or the record is no
// longer needed.
void release_if_huge(UrlRecord& record)
{
    constexpr std::size_t keep_capacity = 64 * 1024;
    // Swapping with a fresh string gives the memory back, where clear() would normally keep the
    // capacity.
    for (std::string* s :
        { &record.path, &record.query, &record.fragment, &record.username, &record.password, &record.host }) {
        if (s->capacity() > keep_capacity)
            std::string().swap(*s);
    }
}

// Needs begin <= end <= s.size(): a smaller end would wrap the length around and return the rest
// of the string. The view dies when the buffer is changed or replaced.
std::string_view view(std::string const& s, std::size_t begin, std::size_t end)
{
    return std::string_view(s).substr(begin, end - begin);
}

void append_port(std::string& out, std::uint16_t port)
{
    // The largest port, 65535, has five digits, so to_chars cannot run out of room here. It writes
    // no terminating null, hence the explicit length.
    char digits[8];
    auto const result = std::to_chars(digits, digits + sizeof digits, port);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// Setter input is a USVString in browsers: make it well-formed UTF-8 first.
std::string_view well_formed(std::string_view input, std::string& scratch)
{
    // Valid input is returned as it is, without a copy; otherwise the result points into scratch.
    // Both the input and scratch must outlive the returned view.
    if (is_valid_utf8(input))
        return input;
    scratch.clear();
    utf8_decode_without_bom(scratch, input);
    return scratch;
}

// "Potentially strip trailing spaces from an opaque path".
void potentially_strip_trailing_spaces(UrlRecord& record)
{
    // Spaces matter only where the path ends the serialized URL, because parsing that string again
    // would trim them. Callers must clear has_query or has_fragment before calling, or this
    // returns early.
    if (!record.opaque_path || record.has_fragment || record.has_query)
        return;
    while (!record.path.empty() && record.path.back() == ' ')
        record.path.pop_back();
}

} // namespace

std::optional<Url> Url::from_record(UrlRecord const& r)
{
    bool const has_host = r.host_type != HostType::None;
    bool const credentials = has_host && r.includes_credentials();
    bool const dot_prefix = !has_host && !r.opaque_path && r.path.size() >= 2 && r.path[0] == '/' && r.path[1] == '/';

    // Adds up an upper bound, so that one reservation is enough: 6 covers ":65535", and the 2 for
    // credentials covers ":" and "@" even when the password is empty and no colon is written.
    std::size_t size = r.scheme.size() + 1 + r.path.size();
    if (has_host)
        size += 2 + r.host.size() + (r.port ? 6 : 0);
    if (credentials)
        size += r.username.size() + r.password.size() + 2;
    if (dot_prefix)
        size += 2;
    if (r.has_query)
        size += 1 + r.query.size();
    if (r.has_fragment)
        size += 1 + r.fragment.size();
    // Offsets are stored in 32 bits and npos means "absent" for the query and fragment, so every
    // real offset has to stay below it. A longer URL is refused before anything is built.
    if (size >= npos)
        return std::nullopt;

    Url url;
    std::string& out = url.m_buffer;
    out.reserve(size);
    out.append(r.scheme);
    url.m_scheme_end = static_cast<std::uint32_t>(out.size());
    out.push_back(':');
    if (has_host) {
        out.append("//");
        out.append(r.username);
        url.m_username_end = static_cast<std::uint32_t>(out.size());
        // With no password, start and end both sit at the end of the username, which makes
        // password() an empty view.
        url.m_password_start = url.m_password_end = url.m_username_end;
        if (credentials) {
            if (!r.password.empty()) {
                out.push_back(':');
                url.m_password_start = static_cast<std::uint32_t>(out.size());
                out.append(r.password);
                url.m_password_end = static_cast<std::uint32_t>(out.size());
            }
            out.push_back('@');
        }
        url.m_host_start = static_cast<std::uint32_t>(out.size());
        out.append(r.host);
        url.m_host_end = static_cast<std::uint32_t>(out.size());
        if (r.port) {
            out.push_back(':');
            append_port(out, *r.port);
            url.m_port = *r.port;
            url.m_has_port = true;
        }
    } else {
        // Without a host, all these offsets collapse to the place after the colon, so host() and
        // password() come out empty.
        auto const after_scheme = static_cast<std::uint32_t>(out.size());
        url.m_username_end = url.m_password_start = url.m_password_end = after_scheme;
        url.m_host_start = url.m_host_end = after_scheme;
        // Keeps a path that starts with an empty segment from reading back as a host.
        if (dot_prefix)
            out.append("/.");
    }
    // Taken after any "/." so that the prefix is not part of path(). Scheme "a" with path "//x"
    // serializes as "a:/.//x", the path starts at 4 and path() still gives "//x".
    url.m_path_start = static_cast<std::uint32_t>(out.size());
    out.append(r.path);
    if (r.has_query) {
        url.m_query_start = static_cast<std::uint32_t>(out.size());
        out.push_back('?');
        out.append(r.query);
    }
    if (r.has_fragment) {
        url.m_fragment_start = static_cast<std::uint32_t>(out.size());
        out.push_back('#');
        out.append(r.fragment);
    }
    url.m_host_type = r.host_type;
    url.m_opaque_path = r.opaque_path;
    return url;
}

// The inverse of from_record. The parts are copied in their encoded form, so writing an unedited
// record back gives the same URL, and the record no longer depends on this Url's buffer.
void Url::to_record(UrlRecord& r) const
{
    r.scheme.assign(scheme());
    r.username.assign(username());
    r.password.assign(password());
    r.host.assign(host());
    r.host_type = m_host_type;
    r.port = port();
    r.path.assign(path());
    r.opaque_path = m_opaque_path;
    auto const q = query();
    // The flag keeps an empty query apart from an absent one: "a:b?" has a query and "a:b" has
    // none, though the text is empty in both cases.
    r.has_query = q.has_value();
    r.query.assign(q.value_or(std::string_view {}));
    auto const f = fragment();
    r.has_fragment = f.has_value();
    r.fragment.assign(f.value_or(std::string_view {}));
}

std::optional<Url> Url::parse(std::string_view input, Url const* base)
{
    try {
        UrlRecord& record = scratch_record();
        ParseResult const result = detail::basic_url_parse(input, base, record);
        std::optional<Url> url;
        if (result == ParseResult::Success)
            url = from_record(record);
        release_if_huge(record);
        return url;
    } catch (std::bad_alloc const&) {
        return std::nullopt;
    }
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base)
{
    // A base that does not parse fails the call even if the input is an absolute URL. The parsed
    // base owns its buffer, so the second parse can reuse the thread's record.
    auto const parsed_base = parse(base);
    if (!parsed_base)
        return std::nullopt;
    return parse(input, &*parsed_base);
}

bool Url::can_parse(std::string_view input, Url const* base)
{
    // Needs only the parser's verdict, so the record is dropped without building the serialized
    // string.
    try {
        UrlRecord& record = scratch_record();
        bool const ok = detail::basic_url_parse(input, base, record) == ParseResult::Success;
        release_if_huge(record);
        return ok;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

// The path has no end offset of its own: it runs to the query mark, else to the fragment mark,
// else to the end of the buffer.
std::size_t Url::path_end() const
{
    if (m_query_start != npos)
        return m_query_start;
    if (m_fragment_start != npos)
        return m_fragment_start;
    return m_buffer.size();
}

std::string_view Url::serialize_excluding_fragment() const
{
    return view(m_buffer, 0, m_fragment_start != npos ? m_fragment_start : m_buffer.size());
}

std::string_view Url::scheme() const
{
    return view(m_buffer, 0, m_scheme_end);
}

std::string_view Url::username() const
{
    // The username starts three past the scheme end, after "://", which holds only with a host.
    // For "a:b" that start would be 4, past the end of a three-byte buffer, and substr would
    // throw.
    if (m_host_type == HostType::None)
        return {};
    return view(m_buffer, m_scheme_end + 3, m_username_end);
}

std::string_view Url::password() const
{
    return view(m_buffer, m_password_start, m_password_end);
}

std::string_view Url::host() const
{
    return view(m_buffer, m_host_start, m_host_end);
}

std::optional<std::uint16_t> Url::port() const
{
    if (!m_has_port)
        return std::nullopt;
    return m_port;
}

bool Url::has_opaque_path() const
{
    return m_opaque_path;
}

std::string_view Url::path() const
{
    return view(m_buffer, m_path_start, path_end());
}

std::optional<std::string_view> Url::query() const
{
    // An engaged but empty result means a bare "?" is present. The + 1 skips the mark, which
    // search() keeps.
    if (m_query_start == npos)
        return std::nullopt;
    return view(m_buffer, m_query_start + 1, m_fragment_start != npos ? m_fragment_start : m_buffer.size());
}

std::optional<std::string_view> Url::fragment() const
{
    if (m_fragment_start == npos)
        return std::nullopt;
    return view(m_buffer, m_fragment_start + 1, m_buffer.size());
}

bool Url::is_special() const
{
    return is_special_scheme(scheme());
}

std::string_view Url::protocol() const
{
    return view(m_buffer, 0, m_scheme_end + 1);
}

std::string_view Url::host_and_port() const
{
    // Without a host, the range up to the path could hold the "/." prefix, which is not a host.
    if (m_host_type == HostType::None)
        return {};
    // With a host there is never a "/." before the path, so the port ends where the path starts.
    return view(m_buffer, m_host_start, m_path_start);
}

std::string_view Url::hostname() const
{
    return host();
}

std::string Url::port_string() const
{
    std::string out;
    if (m_has_port)
        append_port(out, m_port);
    return out;
}

std::string_view Url::pathname() const
{
    return path();
}

std::string_view Url::search() const
{
    if (m_query_start == npos)
        return {};
    std::string_view const with_mark
        = view(m_buffer, m_query_start, m_fragment_start != npos ? m_fragment_start : m_buffer.size());
    // A lone "?" reads as an empty string here, the same as no query; query() is the getter that
    // tells them apart.
    return with_mark.size() == 1 ? std::string_view {} : with_mark;
}

std::string_view Url::hash() const
{
    if (m_fragment_start == npos)
        return {};
    std::string_view const with_mark = view(m_buffer, m_fragment_start, m_buffer.size());
    return with_mark.size() == 1 ? std::string_view {} : with_mark;
}

std::string Url::origin() const
{
    std::string_view const s = scheme();
    if (s == "blob") {
        auto const path_url = parse(path());
        if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https"))
            return path_url->origin();
        return "null";
    }
    // These schemes have an opaque origin, which serializes as "null".
    if (!is_special_scheme(s) || s == "file")
        return "null";
    std::string out;
    out.reserve(s.size() + 3 + m_buffer.size());
    out.append(s);
    out.append("://");
    out.append(host());
    if (m_has_port) {
        out.push_back(':');
        append_port(out, m_port);
    }
    return out;
}

// Runs the parser from the given state over a record already filled with the current URL, without
// a base. The prepare step comes after to_record, which would otherwise overwrite what it cleared.
// A false result does not prove that the URL stayed the same.
bool Url::parse_with_override(std::string_view input, State state, void (*prepare)(UrlRecord&))
{
    try {
        UrlRecord& record = scratch_record();
        to_record(record);
        if (prepare != nullptr)
            prepare(record);
        ParseResult const result = detail::basic_url_parse(input, nullptr, record, state);
        bool ok = result == ParseResult::Success;
        // A failure can come after the parser already stored something (a host before an invalid
        // port); browsers keep that, so the record is written back unless nothing could change.
        if (result != ParseResult::Unchanged) {
            // The new Url is complete before it replaces this one, so failing here leaves the old
            // value whole. It also means that input may be a view into this Url's own buffer, as
            // it has been read by then.
            auto updated = from_record(record);
            if (updated) {
                *this = std::move(*updated);
            } else {
                ok = false;
            }
        }
        release_if_huge(record);
        return ok;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

// Edits the record directly, without the parser, so the change function must store text that is
// already encoded. It must not parse or call a setter itself, because that would wipe the record
// it is editing.
template <class Change> bool Url::modify(Change&& change)
{
    try {
        UrlRecord& record = scratch_record();
        to_record(record);
        change(record);
        auto updated = from_record(record);
        release_if_huge(record);
        if (!updated)
            return false;
        *this = std::move(*updated);
        return true;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

bool Url::set_href(std::string_view value)
{
    auto parsed = parse(value);
    if (!parsed)
        return false;
    *this = std::move(*parsed);
    return true;
}

bool Url::set_protocol(std::string_view value)
{
    // The colon ends the scheme for the parser, so "ws" is parsed as "ws:". The text needs its own
    // buffer, kept per thread to reuse its memory.
    thread_local std::string input;
    input.assign(value);
    input.push_back(':');
    return parse_with_override(input, State::SchemeStart);
}

bool Url::set_username(std::string_view value)
{
    // A URL without a host, with an empty host or with the file scheme cannot carry credentials or
    // a port.
    if (m_host_type == HostType::None || m_host_type == HostType::Empty || scheme() == "file")
        return false;
    // Declared outside the lambda because input may point into it until modify returns.
    std::string scratch;
    std::string_view const input = well_formed(value, scratch);
    return modify([input](UrlRecord& record) {
        record.username.clear();
        // Delimiters are encoded so they cannot end the username early, while "%" is left alone:
        // "a@b%41" is stored as "a%40b%41".
        percent_encode_append(record.username, input, EncodeSet::Userinfo);
    });
}

bool Url::set_password(std::string_view value)
{
    if (m_host_type == HostType::None || m_host_type == HostType::Empty || scheme() == "file")
        return false;
    std::string scratch;
    std::string_view const input = well_formed(value, scratch);
    return modify([input](UrlRecord& record) {
        record.password.clear();
        percent_encode_append(record.password, input, EncodeSet::Userinfo);
    });
}

bool Url::set_host(std::string_view value)
{
    if (m_opaque_path)
        return false;
    return parse_with_override(value, State::Host);
}

bool Url::set_hostname(std::string_view value)
{
    if (m_opaque_path)
        return false;
    return parse_with_override(value, State::Hostname);
}

bool Url::set_port(std::string_view value)
{
    if (m_host_type == HostType::None || m_host_type == HostType::Empty || scheme() == "file")
        return false;
    // An empty value removes the port, so the URL falls back to its scheme's default.
    if (value.empty())
        return modify([](UrlRecord& record) { record.port.reset(); });
    return parse_with_override(value, State::Port);
}

bool Url::set_pathname(std::string_view value)
{
    if (m_opaque_path)
        return false;
    // The old path is cleared first so that the new segments are not added to it.
    return parse_with_override(value, State::PathStart, [](UrlRecord& record) { record.path.clear(); });
}

bool Url::set_search(std::string_view value)
{
    if (value.empty()) {
        set_query_raw(std::nullopt);
        return true;
    }
    if (value.front() == '?')
        value.remove_prefix(1);
    return parse_with_override(value, State::Query, [](UrlRecord& record) {
        // Parsing starts past the "?", so the query is emptied and marked present here.
        record.query.clear();
        record.has_query = true;
    });
}

bool Url::set_hash(std::string_view value)
{
    if (value.empty()) {
        return modify([](UrlRecord& record) {
            record.fragment.clear();
            // Must come before the strip, which does nothing while a fragment is still flagged.
            // Removing the fragment can leave an opaque path's trailing spaces at the end of the
            // URL.
            record.has_fragment = false;
            potentially_strip_trailing_spaces(record);
        });
    }
    if (value.front() == '#')
        value.remove_prefix(1);
    return parse_with_override(value, State::Fragment, [](UrlRecord& record) {
        record.fragment.clear();
        record.has_fragment = true;
    });
}

// Takes the query without its mark and strips no leading "?". No value removes the query, and an
// empty value leaves a bare "?".
void Url::set_query_raw(std::optional<std::string_view> value)
{
    std::string scratch;
    std::optional<std::string_view> const input = value ? std::optional(well_formed(*value, scratch)) : std::nullopt;
    // Special schemes also encode the apostrophe: "'" becomes "%27" in an http URL and stays as it
    // is in others.
    EncodeSet const set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
    // Only running out of memory can make this fail; the URL then keeps its old query.
    ignore_failure(modify([input, set](UrlRecord& record) {
        record.query.clear();
        record.has_query = input.has_value();
        if (input)
            percent_encode_append(record.query, *input, set);
        potentially_strip_trailing_spaces(record);
    }));
}

// Switching on the length first leaves at most two comparisons. The match is exact, so the scheme
// must already be in lowercase.
bool is_special_scheme(std::string_view scheme)
{
    switch (scheme.size()) {
    case 2:
        return scheme == "ws";
    case 3:
        return scheme == "ftp" || scheme == "wss";
    case 4:
        return scheme == "http" || scheme == "file";
    case 5:
        return scheme == "https";
    default:
        return false;
    }
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    // Also reached for "file", which is special but has no default port.
    return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque)
{
    try {
        std::string scratch;
        // parse_host_append requires well-formed UTF-8, so bad sequences are replaced first. On
        // failure it may leave partial output, which is discarded along with out.
        std::string_view const well_formed_input = well_formed(input, scratch);
        std::string out;
        if (detail::parse_host_append(out, well_formed_input, is_opaque) == HostType::None)
            return std::nullopt;
        return out;
    } catch (std::bad_alloc const&) {
        return std::nullopt;
    }
}

} // namespace qf::url
