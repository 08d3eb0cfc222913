#pragma once

// Brotli (RFC 7932) decompression of the embedded pages.

#include "toolkit/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace qf {

// Decompresses one complete Brotli stream. A corrupt or truncated stream, or bytes after its end,
// are an error.
[[nodiscard]] Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed);

} // namespace qf
