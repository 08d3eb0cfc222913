// qf-embed-pages: compresses the local pages with Brotli and writes a C++ source that defines
// qf::embedded_pages() (src/toolkit/pages.h).
//
//   qf-embed-pages <output .cpp> <pages folder> <file>...
//
// Each file becomes one entry keyed by its path below the pages folder, with a leading "/" and
// forward slashes. Every entry is compressed, even where that makes it larger, so the lookup has
// one way to read them all.

#include "source_writer.h"

#include <algorithm>
#include <brotli/encode.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One embedded entry, held in memory until every file has been read and checked. generate() writes
// it out as a byte array plus a row that ties the key to that array.
struct Page {
    std::string key;
    // Length before compression. It goes only into the comment above the entry's array, not into
    // the data.
    std::size_t served_size { 0 };
    std::vector<std::uint8_t> compressed;
};

// One-shot compression at the highest quality, which is slow but paid once per build. Returns
// nothing when the encoder fails, so the caller can name the file.
std::optional<std::vector<std::uint8_t>> compress(std::string const& bytes)
{
    // The bound is 0 when the input is too large for the size to be represented, which is why an
    // empty buffer counts as failure below.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, so the
    // buffer is cut to it afterwards.
    std::size_t size = out.size();
    if (out.empty()
        || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<std::uint8_t const*>(bytes.data()), &size, out.data()))
        return std::nullopt;
    out.resize(size);
    return out;
}

// The file's path below the folder as a key ("/splash.html"), or nothing when it lies outside.
std::optional<std::string> key_for(fs::path const& folder, fs::path const& file)
{
    // Both sides are made canonical first, so links and ".." steps cannot distort the comparison:
    // with the folder "pages", the file "pages/sub/../a.html" gives "a.html" and the key
    // "/a.html".
    auto const relative = fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(folder));
    // Empty means no relative path exists, as between two drives; a leading ".." means the file
    // lies outside the folder.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return "/" + relative.generic_string();
}

std::string generate(std::vector<Page> const& pages)
{
    std::ostringstream out;
    out << qf::tools::generated_header("qf-embed-pages", "the local pages folder")
        << "#include \"toolkit/pages.h\"\n\n#include <cstdint>\n#include <string_view>\n\n"
           "namespace qf {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    // The arrays come first because the table below refers to them by name. Both loops number the
    // pages by index, so page_0 belongs to the first row.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "// " << pages[i].key << ": " << pages[i].compressed.size() << " bytes stored, " << pages[i].served_size
            << " served.\n"
            << "constexpr std::uint8_t page_" << i << "[] = {\n"
            << qf::tools::byte_rows(pages[i].compressed) << "};\n\n";
    }
    out << "constexpr EmbeddedPage entries[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out << "    { " << qf::tools::string_literal(pages[i].key) << ", page_" << i << " },\n";
    out << "};\n\n"
           "constexpr EmbeddedPages pages { entries };\n\n"
           "}  // namespace\n\n"
           "EmbeddedPages const& embedded_pages()\n{\n    return pages;\n}\n\n"
           "}  // namespace qf\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: qf-embed-pages <output .cpp> <pages folder> <file>...\n";
        return 2;
    }
    std::string const output_path = argv[1];
    fs::path const folder = argv[2];

    std::vector<Page> pages;
    for (int i = 3; i < argc; ++i) {
        fs::path const file = argv[i];
        auto key = key_for(folder, file);
        if (!key) {
            std::cerr << file.string() << ": not inside the pages folder " << folder.string() << "\n";
            return 1;
        }
        auto bytes = qf::tools::read_file(file.string());
        if (!bytes) {
            std::cerr << file.string() << ": cannot read the file\n";
            return 1;
        }
        auto compressed = compress(*bytes);
        if (!compressed) {
            std::cerr << file.string() << ": Brotli compression failed\n";
            return 1;
        }
        pages.push_back(
            Page { .key = std::move(*key), .served_size = bytes->size(), .compressed = std::move(*compressed) });
    }
    // Sorting makes the output independent of the argument order and puts equal keys side by side,
    // which the duplicate check below relies on.
    std::sort(pages.begin(), pages.end(), [](Page const& a, Page const& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < pages.size(); ++i) {
        if (pages[i].key == pages[i - 1].key) {
            std::cerr << pages[i].key << ": named twice\n";
            return 1;
        }
    }
    if (std::none_of(pages.begin(), pages.end(), [](Page const& page) { return page.key == "/index.html"; })) {
        std::cerr << folder.string() << ": has no index.html, which answers every unknown path\n";
        return 1;
    }

    // Reached only after every page has passed its checks, so a rejected input leaves an earlier
    // output as it was.
    if (!qf::tools::write_file(output_path, generate(pages))) {
        std::cerr << output_path << ": cannot write the file\n";
        return 1;
    }
    return 0;
}
