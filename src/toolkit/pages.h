#pragma once

// The local pages compiled into the executable and the lookup that serves them under the local
// asset origin.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {

struct EmbeddedPage {
    std::string_view key; // "/splash.html"
    std::span<std::uint8_t const> compressed; // Brotli
};

struct EmbeddedPages {
    std::span<EmbeddedPage const> entries;
};

struct PageResponse {
    int status { 200 };
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Generated at build time from dist/.
[[nodiscard]] EmbeddedPages const& embedded_pages();

// The origin of the local pages as the lookup's Access-Control-Allow-Origin header names it.
inline constexpr std::string_view local_asset_scheme = "qfapp";
inline constexpr std::string_view local_asset_host = "localhost";
inline constexpr std::string_view local_asset_origin = "qfapp://localhost";
// The HTTPS form of the local asset origin (served by the Windows backend).
inline constexpr std::string_view local_asset_https_host = "qfapp.localhost";

// The body of the 404 answer to a request under the local asset scheme that names another host.
inline constexpr std::string_view unknown_local_host_body = "Not found";

// Answers every path under the local asset origin; unknown paths get the placeholder page.
[[nodiscard]] PageResponse lookup_page(EmbeddedPages const&, std::string_view path);

} // namespace qf
