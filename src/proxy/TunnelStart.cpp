#include "proxy/TunnelStart.h"

#include <algorithm>
#include <cstdint>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

constexpr unsigned char handshakeRecord = 0x16;
constexpr unsigned char tlsMajorVersion = 0x03;
constexpr unsigned char clientHelloMessage = 0x01;
constexpr std::uint16_t serverNameExtension = 0x0000;
constexpr std::uint16_t alpnExtension = 0x0010;
constexpr std::string_view http2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t recordHeaderBytes = 5;
// A record is at most 2^14 bytes of plaintext; a longer length is not a ClientHello.
constexpr std::size_t maxRecordBytes = 16384;
// No HTTP method is this long; a longer first word is another protocol's.
constexpr std::size_t maxMethodBytes = 32;
// A first line still open after this many bytes is left to the HTTP decoder, which has a limit.
constexpr std::size_t maxSniffedLineBytes = 16 * 1024;
constexpr std::string_view httpVersionPrefix = "HTTP/";

// Reads big-endian fields and fails softly past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool read(std::size_t count, std::size_t& value) {
        if (bytes_.size() < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[i]);
        }
        bytes_.remove_prefix(count);
        return true;
    }
    bool skip(std::size_t count) {
        if (bytes_.size() < count) return false;
        bytes_.remove_prefix(count);
        return true;
    }
    // A block prefixed by its length in `lengthBytes` bytes.
    bool block(std::size_t lengthBytes, std::string_view& out) {
        std::size_t length = 0;
        if (!read(lengthBytes, length) || bytes_.size() < length) return false;
        out = bytes_.substr(0, length);
        bytes_.remove_prefix(length);
        return true;
    }

private:
    std::string_view bytes_;
};

bool isHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
}

std::optional<std::string> hostNameFrom(std::string_view list) {
    Reader names(list);
    std::string_view entries;
    if (!names.block(2, entries)) return std::nullopt;
    Reader entry(entries);
    std::size_t type = 0;
    std::string_view name;
    while (entry.read(1, type) && entry.block(2, name)) {
        if (type != 0 || name.empty() || name.size() > 253) continue;
        std::string host;
        for (char c : name) {
            if (!isHostNameCharacter(c)) return std::nullopt;
            host += asciiLower(c);
        }
        return host;
    }
    return std::nullopt;
}

// The protocols an ALPN extension offers.
void readOfferedProtocols(std::string_view data, TunnelStart& start) {
    Reader list(data);
    std::string_view names;
    if (!list.block(2, names)) return;
    Reader entry(names);
    std::string_view name;
    start.offersHttp11 = false;
    while (entry.block(1, name)) {
        if (name == "h2") start.offersHttp2 = true;
        if (name == "http/1.1") start.offersHttp11 = true;
    }
}

// The SNI name and the ALPN offer of a ClientHello.
void readClientHello(std::string_view handshake, TunnelStart& start) {
    Reader hello(handshake);
    std::size_t type = 0;
    std::size_t length = 0;
    std::string_view ignored;
    if (!hello.read(1, type) || type != clientHelloMessage || !hello.read(3, length)) return;
    // version, random, session id, cipher suites, compression methods
    if (!hello.skip(2 + 32) || !hello.block(1, ignored) || !hello.block(2, ignored) ||
        !hello.block(1, ignored)) {
        return;
    }
    std::string_view extensions;
    if (!hello.block(2, extensions)) return;
    Reader reader(extensions);
    std::size_t extensionType = 0;
    std::string_view data;
    while (reader.read(2, extensionType) && reader.block(2, data)) {
        if (extensionType == serverNameExtension) start.serverName = hostNameFrom(data);
        if (extensionType == alpnExtension) readOfferedProtocols(data, start);
    }
}

bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An HTTP/1 request line: a method, a space, the target, a space and "HTTP/d.d", ended by a line
// feed. The target is left to the decoder: a malformed one still gets its 400 there.
TunnelProtocol classifyRequestLine(std::string_view bytes) {
    std::size_t method = 0;
    while (method < bytes.size() && method <= maxMethodBytes && isTokenCharacter(bytes[method])) {
        ++method;
    }
    if (method > maxMethodBytes) return TunnelProtocol::opaque;
    if (method == bytes.size()) return TunnelProtocol::undecided;
    if (method == 0 || bytes[method] != ' ') return TunnelProtocol::opaque;
    const auto end = bytes.find('\n', method);
    if (end == std::string_view::npos) {
        return bytes.size() > maxSniffedLineBytes ? TunnelProtocol::plainHttp
                                                  : TunnelProtocol::undecided;
    }
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::size_t versionBytes = 8;  // "HTTP/1.1"
    if (line.size() < method + 2 + 1 + versionBytes) return TunnelProtocol::opaque;
    const std::string_view version = line.substr(line.size() - versionBytes);
    const bool isRequestLine = line[line.size() - versionBytes - 1] == ' ' &&
                               version.starts_with(httpVersionPrefix) && isDigit(version[5]) &&
                               version[6] == '.' && isDigit(version[7]);
    return isRequestLine ? TunnelProtocol::plainHttp : TunnelProtocol::opaque;
}

}  // namespace

TunnelStart classifyTunnelStart(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (static_cast<unsigned char>(bytes[0]) != handshakeRecord) {
        const std::size_t compared = std::min(bytes.size(), http2Preface.size());
        if (bytes.substr(0, compared) == http2Preface.substr(0, compared)) {
            return {compared == http2Preface.size() ? TunnelProtocol::plainHttp2
                                                    : TunnelProtocol::undecided};
        }
        return {classifyRequestLine(bytes)};
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[1]) != tlsMajorVersion) {
        return {TunnelProtocol::opaque};
    }
    if (bytes.size() < recordHeaderBytes) return {};
    const std::size_t recordLength = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[3])) << 8) |
                                     static_cast<unsigned char>(bytes[4]);
    if (recordLength > maxRecordBytes) return {TunnelProtocol::tls};
    if (bytes.size() < recordHeaderBytes + recordLength) return {};
    TunnelStart start{TunnelProtocol::tls};
    readClientHello(bytes.substr(recordHeaderBytes, recordLength), start);
    return start;
}

TargetGreeting classifyTargetGreeting(std::string_view bytes) {
    const std::size_t compared = std::min(bytes.size(), httpVersionPrefix.size());
    if (bytes.substr(0, compared) != httpVersionPrefix.substr(0, compared)) {
        return TargetGreeting::speaksFirst;
    }
    return compared == httpVersionPrefix.size() ? TargetGreeting::idleHttpAnswer
                                                : TargetGreeting::undecided;
}

}  // namespace morvalen
