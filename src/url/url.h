#pragma once

// A URL record and the basic URL parser of the WHATWG URL Standard. Every allow-or-refuse decision
// of the shell reads URLs through this type, so it must agree with browsers byte for byte.
//
// A Url keeps its serialization in one buffer with the component boundaries beside it; accessors
// return views into that buffer and stay valid until the Url is changed or destroyed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::url {

namespace detail {
struct UrlRecord;
enum class State : std::uint8_t;
} // namespace detail

enum class HostType : std::uint8_t { None, Domain, IPv4, IPv6, Opaque, Empty };

class Url {
public:
    // The basic URL parser with no state override. Returns nothing on failure. Never throws; any
    // byte sequence is accepted as input: invalid UTF-8 is read as U+FFFD (as a browser's string
    // conversion does), which then ends up percent-encoded or fails a host. The second form is the
    // API URL parser: a base that fails to parse makes the whole parse fail.
    [[nodiscard]] static std::optional<Url> parse(std::string_view input, Url const* base = nullptr);
    [[nodiscard]] static std::optional<Url> parse(std::string_view input, std::string_view base);
    [[nodiscard]] static bool can_parse(std::string_view input, Url const* base = nullptr);

    // The URL serializer (href), with or without the fragment.
    [[nodiscard]] std::string const& href() const { return m_buffer; }
    [[nodiscard]] std::string_view serialize_excluding_fragment() const;

    // Components as the URL record holds them.
    [[nodiscard]] std::string_view scheme() const; // without ":"
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    [[nodiscard]] bool has_host() const { return m_host_type != HostType::None; }
    [[nodiscard]] HostType host_type() const { return m_host_type; }
    [[nodiscard]] std::string_view host() const; // serialized host ("[::1]" for IPv6), empty if none
    [[nodiscard]] std::optional<std::uint16_t> port() const; // null when default or absent
    [[nodiscard]] bool has_opaque_path() const;
    [[nodiscard]] std::string_view path() const; // serialized path ("/a/b" or the opaque path)
    [[nodiscard]] std::optional<std::string_view> query() const; // without "?"
    [[nodiscard]] std::optional<std::string_view> fragment() const; // without "#"
    [[nodiscard]] bool is_special() const;

    // The API getters of the standard (URL interface), with their exact forms.
    [[nodiscard]] std::string_view protocol() const; // "https:"
    [[nodiscard]] std::string_view host_and_port() const; // the "host" getter
    [[nodiscard]] std::string_view hostname() const;
    [[nodiscard]] std::string port_string() const;
    [[nodiscard]] std::string_view pathname() const;
    [[nodiscard]] std::string_view search() const; // "" or "?..."
    [[nodiscard]] std::string_view hash() const; // "" or "#..."
    [[nodiscard]] std::string origin() const; // ASCII serialization of the origin, "null" if opaque

    // The API setters of the standard: they run the basic URL parser with a state override over
    // this URL. Each returns false when the parser returned failure or the setter's own early
    // return applied (e.g. set_username on a URL without host, set_protocol from a special to a
    // non-special scheme). The URL is then unchanged, except that, exactly as in browsers, what the
    // parser stored before failing stays: set_host("example.com:x") sets the host and returns
    // false for the port. set_href replaces the whole URL.
    bool set_href(std::string_view);
    bool set_protocol(std::string_view);
    bool set_username(std::string_view);
    bool set_password(std::string_view);
    bool set_host(std::string_view);
    bool set_hostname(std::string_view);
    bool set_port(std::string_view);
    bool set_pathname(std::string_view);
    bool set_search(std::string_view); // "" removes the query
    bool set_hash(std::string_view); // "" removes the fragment

    // Sets the query directly to an already-encoded value (nothing = no query), as URLSearchParams'
    // update steps do. Bytes the query state would encode are still encoded, so a careless value
    // cannot break the URL's structure; already-encoded text passes unchanged.
    void set_query_raw(std::optional<std::string_view>);

    friend bool operator==(Url const& a, Url const& b) { return a.m_buffer == b.m_buffer; }

private:
    Url() = default;

    // Serializes a record into a new Url; nothing when the result would not fit the 32-bit offsets.
    [[nodiscard]] static std::optional<Url> from_record(detail::UrlRecord const&);
    void to_record(detail::UrlRecord&) const;
    // Runs the basic URL parser with a state override on this URL and stores what it leaves.
    bool parse_with_override(std::string_view input, detail::State, void (*prepare)(detail::UrlRecord&) = nullptr);
    // Applies a change to this URL's record and re-serializes it; false if that cannot be done.
    template <class Change> bool modify(Change&& change);
    [[nodiscard]] std::size_t path_end() const;

    static constexpr std::uint32_t npos = 0xFFFF'FFFFu;

    std::string m_buffer;
    // Offsets into m_buffer, in the layout of the serializer:
    // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
    std::uint32_t m_scheme_end { 0 }; // the ":" after the scheme
    std::uint32_t m_username_end { 0 };
    std::uint32_t m_password_start { 0 };
    std::uint32_t m_password_end { 0 };
    std::uint32_t m_host_start { 0 };
    std::uint32_t m_host_end { 0 };
    std::uint32_t m_path_start { 0 };
    std::uint32_t m_query_start { npos }; // the "?", or npos without a query
    std::uint32_t m_fragment_start { npos }; // the "#", or npos without a fragment
    std::uint16_t m_port { 0 };
    bool m_has_port { false };
    HostType m_host_type { HostType::None };
    bool m_opaque_path { false };
};

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parsing of the standard, for callers that canonicalize a host alone (URL Pattern).
// Returns the serialized host or nothing on failure.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

} // namespace qf::url
