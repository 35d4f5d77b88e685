/*
 * Measures how compressible a token sequence or a text is, as input bytes divided by raw-deflate
 * output bytes; repetitive input compresses better and so scores higher. Both public overloads
 * turn their input into bytes and share ratio(), which returns infinity whenever compression fails
 * or yields nothing.
 */
#include "murmex/base/TextUtilities.h"

#include "tessary_core/Logging.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace murmex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Raw deflate stream (no zlib header or checksum) at level 5, the form the
// compression-ratio threshold of 2.4 was tuned against.
std::optional<size_t> deflatedSize(const unsigned char* bytes, size_t count, std::string& error) {
    z_stream stream{};
    if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "deflate initialisation failed";
        return std::nullopt;
    }
    // The buffer is sized from deflateBound plus slack so that a single Z_FINISH call can finish
    // the stream; any status other than Z_STREAM_END is reported as a failure.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(count)) + 16);
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        error = stream.msg ? stream.msg : "deflate did not finish";
        return std::nullopt;
    }
    return produced;
}

// For example, 400 bytes deflated to 100 give 4.0. Returning infinity on failure or empty output
// keeps the value above any finite threshold.
float ratio(const unsigned char* bytes, size_t count) {
    std::string error;
    auto compressed = deflatedSize(bytes, count, error);
    if (!compressed || *compressed == 0) {
        tessary::Logging::debugf("Compression error: {}",
                                 error.empty() ? std::string_view("empty output") : error);
        return kInfinity;
    }
    return static_cast<float>(count) / static_cast<float>(*compressed);
}

} // namespace

float TextUtilities::compressionRatio(std::span<const int> tokens) {
    std::vector<unsigned char> bytes;
    bytes.reserve(tokens.size() * 4);
    for (int token : tokens) {
        // Each token becomes four bytes, least significant first, taken from its 32-bit
        // two's-complement pattern, so -1 becomes four 0xFF bytes and 100 tokens make 400 bytes.
        auto value = static_cast<uint32_t>(static_cast<int32_t>(token));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    return ratio(bytes.data(), bytes.size());
}

float TextUtilities::compressionRatio(std::string_view text) {
    // Empty text is answered with infinity without running deflate.
    if (text.empty()) return kInfinity;
    return ratio(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace murmex
