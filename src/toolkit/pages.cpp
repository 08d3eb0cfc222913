#include "toolkit/pages.h"

#include "toolkit/brotli_decoder.h"
#include "url/percent_encoding.h"
#include "url/utf8.h"

#include <algorithm>
#include <array>

namespace qf {

namespace {

constexpr std::string_view allow_origin_header = "Access-Control-Allow-Origin";
constexpr std::string_view index_name = "index.html";
constexpr std::array<std::uint8_t, 8> png_signature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr ExtensionType extension_types[] = {
    { ".html", "text/html" },
    { ".htm", "text/html" },
    { ".css", "text/css" },
    { ".js", "text/javascript" },
    { ".mjs", "text/javascript" },
    { ".json", "application/json" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".ico", "image/x-icon" },
    { ".woff2", "font/woff2" },
    { ".txt", "text/plain" },
};

EmbeddedPage const* find(EmbeddedPages const& pages, std::string_view key)
{
    auto const it = std::find_if(
        pages.entries.begin(), pages.entries.end(), [key](EmbeddedPage const& page) { return page.key == key; });
    return it == pages.entries.end() ? nullptr : &*it;
}

// The bytes decide where they identify the file (a PNG signature); otherwise the name's extension.
std::string content_type_of(std::string_view bytes, std::string_view key)
{
    if (bytes.size() >= png_signature.size()
        && std::equal(png_signature.begin(), png_signature.end(), bytes.begin(),
            [](std::uint8_t expected, char actual) { return expected == static_cast<std::uint8_t>(actual); }))
        return "image/png";
    auto const slash = key.rfind('/');
    auto const dot = key.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto const extension = key.substr(dot);
        for (auto const& [known, type] : extension_types) {
            if (extension == known)
                return std::string(type);
        }
    }
    return "application/octet-stream";
}

PageResponse failure(std::string message)
{
    return PageResponse {
        .status = 500,
        .content_type = "text/plain",
        .headers = { { std::string(allow_origin_header), std::string(local_asset_origin) } },
        .body = std::move(message),
    };
}

} // namespace

PageResponse lookup_page(EmbeddedPages const& pages, std::string_view path)
{
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    auto const decoded = url::utf8_decode_without_bom(url::percent_decode(path));

    std::string_view name = decoded;
    if (name.empty())
        name = index_name;
    else if (name.starts_with('/'))
        name.remove_prefix(1);

    // The name itself, then as a page without its extension, then as a folder with an index; every
    // other path gets the placeholder index page.
    std::string const key = "/" + std::string(name);
    EmbeddedPage const* page = find(pages, key);
    if (!page)
        page = find(pages, key + ".html");
    if (!page)
        page = find(pages, key + "/" + std::string(index_name));
    if (!page)
        page = find(pages, "/" + std::string(index_name));
    if (!page)
        return failure("no page for \"" + std::string(path) + "\" and no index page");

    auto bytes = brotli_decompress(page->compressed);
    if (!bytes)
        return failure(std::string(page->key) + ": " + bytes.error().message);

    // No content security policy is configured, so an HTML page is served as it was built: nothing
    // is written into it and no policy header is sent.
    PageResponse response;
    response.content_type = content_type_of(*bytes, page->key);
    response.headers.emplace_back(allow_origin_header, local_asset_origin);
    response.body = std::move(*bytes);
    return response;
}

} // namespace qf
