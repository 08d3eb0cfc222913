/*
 * Runs the library's streaming decoder over input that is all in memory and gathers the output
 * through a fixed 16 KiB buffer, so the decompressed size need not be known beforehand.
 */
#include "toolkit/brotli_decoder.h"

#include <array>
#include <brotli/decode.h>
#include <memory>

namespace qf {

Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return make_error("cannot create a Brotli decoder");

    std::string out;
    std::array<std::uint8_t, 16384> chunk;
    // The decoder moves these two forward itself, so they live outside the loop, while the output
    // pair is set afresh for each round.
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    while (true) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        auto const state
            = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the state is examined, because the call that reports success may also
        // have produced the last bytes.
        out.append(reinterpret_cast<char const*>(chunk.data()), chunk.size() - available_out);
        switch (state) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return make_error("Brotli stream followed by extra bytes");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        // The first call already had the whole input, so nothing more can be supplied.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return make_error("Brotli stream is truncated");
        case BROTLI_DECODER_RESULT_ERROR:
            return make_error(std::string("Brotli stream is corrupt: ")
                + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

} // namespace qf
