#define ZLIB_CONST

#include "proxy/BodyDecoders.h"

#include <brotli/decode.h>
#include <zstd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/Log.h"
#include "proxy/FlowControl.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"BodyDecoders"};

constexpr int kGzipOrZlibWindowBits = 15 + 32;  // 32: detect the gzip or zlib header
constexpr int kZlibWindowBits = 15;
constexpr int kRawDeflateWindowBits = -15;
constexpr std::size_t kOutputChunkBytes = 32768;
// Bodies past this are kept in mapped memory (see tuneHeapForRecording).
constexpr std::size_t largeBodyBytes = 1024 * 1024;

// Owns one zlib inflate stream; inflateEnd runs whatever way the decode ends.
class InflateStream {
public:
    explicit InflateStream(int windowBits) : initStatus_(inflateInit2(&stream_, windowBits)) {}
    ~InflateStream() {
        if (initStatus_ == Z_OK) inflateEnd(&stream_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    int initStatus() const { return initStatus_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    int initStatus_;
};

struct InflateOutcome {
    bool initFailed = false;
    int status = Z_OK;  // inflateInit2's code when initFailed, else the last inflate() result
    std::string bytes;
    bool truncated = false;
    std::string message;  // zlib's own description of the last error, when it gave one

    bool succeeded() const { return !initFailed && (status == Z_STREAM_END || truncated); }
};

InflateOutcome inflateAll(std::string_view data, int windowBits, std::size_t limit) {
    InflateOutcome outcome;
    InflateStream inflater(windowBits);
    if (inflater.initStatus() != Z_OK) {
        outcome.initFailed = true;
        outcome.status = inflater.initStatus();
        return outcome;
    }
    z_stream& z = inflater.stream();
    std::size_t fed = 0;
    std::array<unsigned char, kOutputChunkBytes> chunk{};
    do {
        // avail_in is 32-bit; larger inputs go in as successive slices.
        if (z.avail_in == 0 && fed < data.size()) {
            const auto slice = std::min<std::size_t>(data.size() - fed, UINT_MAX);
            z.next_in = reinterpret_cast<const Bytef*>(data.data() + fed);
            z.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
        const auto availableBefore = z.avail_in;
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        outcome.status = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        const std::size_t room = limit - outcome.bytes.size();
        if (produced > room) {
            outcome.bytes.append(reinterpret_cast<const char*>(chunk.data()), room);
            outcome.truncated = true;
            break;
        }
        outcome.bytes.append(reinterpret_cast<const char*>(chunk.data()), produced);
        // Truncated input can leave inflate with nothing to do; never spin on it.
        const bool madeProgress = produced > 0 || z.avail_in != availableBefore;
        if (outcome.status == Z_OK && !madeProgress && fed == data.size()) {
            outcome.status = Z_BUF_ERROR;
        }
    } while (outcome.status == Z_OK);
    if (z.msg != nullptr) outcome.message = z.msg;
    return outcome;
}

std::string describe(const InflateOutcome& outcome) {
    if (!outcome.message.empty()) return outcome.message;
    return zError(outcome.status);
}


DecodedBody failedDecode(std::string_view data) { return {std::string(data), false, true}; }

}  // namespace

DecodedBody decompressGzipCapped(std::string_view data, std::size_t limit) {
    auto outcome = inflateAll(data, kGzipOrZlibWindowBits, limit);
    if (outcome.succeeded()) return {std::move(outcome.bytes), outcome.truncated};
    const auto code = std::to_string(outcome.status);
    if (outcome.initFailed) kLog.verbose("[PROXY] inflateInit2 failed: " + code);
    kLog.verbose("[PROXY] Gzip decompression failed with status: " + code);
    return failedDecode(data);
}

DecodedBody decompressZlibCapped(std::string_view data, std::size_t limit) {
    // "deflate" is meant to be zlib-wrapped, but some servers send bare DEFLATE.
    auto wrapped = inflateAll(data, kZlibWindowBits, limit);
    if (wrapped.succeeded()) return {std::move(wrapped.bytes), wrapped.truncated};
    auto raw = inflateAll(data, kRawDeflateWindowBits, limit);
    if (raw.succeeded()) return {std::move(raw.bytes), raw.truncated};
    kLog.verbose("[PROXY] Zlib decompression failed: " + describe(raw));
    return failedDecode(data);
}

DecodedBody decompressBrotliCapped(std::string_view data, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return failedDecode(data);
    auto availableIn = data.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(data.data());
    std::array<std::uint8_t, kOutputChunkBytes> chunk{};
    std::string out;
    for (;;) {
        auto availableOut = chunk.size();
        auto* nextOut = chunk.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        const std::size_t produced = chunk.size() - availableOut;
        const std::size_t room = limit - out.size();
        if (produced > room) {
            out.append(reinterpret_cast<const char*>(chunk.data()), room);
            return {std::move(out), true};
        }
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return {std::move(out), false};
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or input that ends before the stream does.
        kLog.verbose(std::string("[PROXY] Brotli decompression failed: ") +
                     (result == BROTLI_DECODER_RESULT_ERROR
                          ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))
                          : "input ended early"));
        return failedDecode(data);
    }
}

DecodedBody decompressZstdCapped(std::string_view data, std::size_t limit) {
    const std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                            &ZSTD_freeDStream);
    if (!stream) return failedDecode(data);
    // Frames may ask for windows up to 2 GiB; what a browser accepts (8 MiB) is the bound here.
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, 23);
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    std::array<char, kOutputChunkBytes> chunk{};
    std::string out;
    std::size_t lastResult = 1;
    while (input.pos < input.size || lastResult != 0) {
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        const std::size_t inputBefore = input.pos;
        lastResult = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(lastResult)) {
            kLog.verbose(std::string("[PROXY] Zstd decompression failed: ") +
                         ZSTD_getErrorName(lastResult));
            return failedDecode(data);
        }
        const std::size_t room = limit - out.size();
        if (output.pos > room) {
            out.append(chunk.data(), room);
            return {std::move(out), true};
        }
        out.append(chunk.data(), output.pos);
        // All input read and nothing more came out: the frame ends early.
        if (output.pos == 0 && input.pos == inputBefore && input.pos == input.size) break;
    }
    if (lastResult != 0) {
        kLog.verbose("[PROXY] Zstd decompression failed: input ended early");
        return failedDecode(data);
    }
    return {std::move(out), false};
}

DecodedBody decompressIfNeededCapped(std::string_view data,
                                     std::optional<std::string_view> contentEncoding,
                                     std::size_t limit) {
    if (!contentEncoding || data.empty()) return {std::string(data), false};
    const auto encoding = asciiLowercased(*contentEncoding);
    if (encoding.find("gzip") != std::string::npos) return decompressGzipCapped(data, limit);
    if (encoding.find("deflate") != std::string::npos) return decompressZlibCapped(data, limit);
    if (encoding == "br") return decompressBrotliCapped(data, limit);
    if (encoding == "zstd") return decompressZstdCapped(data, limit);
    return {std::string(data), false};
}

std::string decompressIfNeeded(std::string_view data,
                               std::optional<std::string_view> contentEncoding) {
    return decompressIfNeededCapped(data, contentEncoding).bytes;
}

std::string decompressGzip(std::string_view data) { return decompressGzipCapped(data).bytes; }

namespace {

enum class CodingOutcome { decoded, cut, failed };

CodingOutcome undoCoding(std::string& bytes, std::string_view coding) {
    DecodedBody decoded;
    if (coding == "gzip" || coding == "x-gzip") {
        decoded = decompressGzipCapped(bytes);
    } else if (coding == "deflate") {
        decoded = decompressZlibCapped(bytes);
    } else if (coding == "br") {
        decoded = decompressBrotliCapped(bytes);
    } else if (coding == "zstd") {
        decoded = decompressZstdCapped(bytes);
    } else {
        return CodingOutcome::failed;
    }
    if (decoded.failed) return CodingOutcome::failed;
    bytes = std::move(decoded.bytes);
    return decoded.truncated ? CodingOutcome::cut : CodingOutcome::decoded;
}

}  // namespace

RecordedResponseBody recordResponseBody(std::string raw, bool rawCut,
                                        std::optional<std::string_view> contentEncoding) {
    RecordedResponseBody recorded;
    recorded.cut = rawCut ? BodyCut::sizeLimit : BodyCut::none;
    std::vector<std::string> codings;
    if (contentEncoding) {
        std::string_view rest = *contentEncoding;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            auto element = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) {
                element.remove_prefix(1);
            }
            while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) {
                element.remove_suffix(1);
            }
            auto lowered = asciiLowercased(element);
            if (!lowered.empty() && lowered != "identity") codings.push_back(std::move(lowered));
        }
    }
    if (codings.empty() || raw.empty()) {
        recorded.bytes = std::move(raw);
        return recorded;
    }
    std::string bytes = raw;
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        const auto outcome = undoCoding(bytes, *coding);
        if (outcome == CodingOutcome::failed) {
            // A cut stream or a coding the record cannot undo: the bytes as they came.
            recorded.bytes = std::move(raw);
            return recorded;
        }
        if (outcome == CodingOutcome::cut) {
            recorded.cut = BodyCut::decodedLimit;
            if (coding + 1 != codings.rend()) {
                recorded.bytes = std::move(raw);  // an outer coding cannot be undone from a part
                recorded.cut = rawCut ? BodyCut::sizeLimit : BodyCut::none;
                return recorded;
            }
        }
    }
    recorded.bytes = std::move(bytes);
    for (const auto& coding : codings) {
        if (!recorded.decodedFrom.empty()) recorded.decodedFrom += ", ";
        recorded.decodedFrom += coding;
    }
    return recorded;
}

void appendToKeptBody(std::string& kept, std::string_view bytes) {
    const std::size_t needed = kept.size() + bytes.size();
    if (needed > kept.capacity() && needed > largeBodyBytes) {
        kept.reserve(std::max(needed, kMaxCollectedBodyBytes));
    }
    kept.append(bytes);
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
    const std::size_t size = std::min(limit, text.size());
    // A sequence is at most 4 bytes, so only the last 3 can be the start of a cut one.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

void dropIncompleteUtf8Tail(std::string& text) { text.resize(utf8PrefixLength(text, text.size())); }

std::string decompressZlib(std::string_view data) { return decompressZlibCapped(data).bytes; }

}  // namespace morvalen
