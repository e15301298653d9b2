#include "proxy/TunnelStart.h"

#include <cstdint>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

constexpr unsigned char handshakeRecord = 0x16;
constexpr unsigned char clientHelloMessage = 0x01;
constexpr std::uint16_t serverNameExtension = 0x0000;
constexpr std::size_t recordHeaderBytes = 5;
// A record is at most 2^14 bytes of plaintext; a longer length is not a ClientHello.
constexpr std::size_t maxRecordBytes = 16384;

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

std::optional<std::string> serverNameOf(std::string_view handshake) {
    Reader hello(handshake);
    std::size_t type = 0;
    std::size_t length = 0;
    std::string_view ignored;
    if (!hello.read(1, type) || type != clientHelloMessage || !hello.read(3, length)) {
        return std::nullopt;
    }
    // version, random, session id, cipher suites, compression methods
    if (!hello.skip(2 + 32) || !hello.block(1, ignored) || !hello.block(2, ignored) ||
        !hello.block(1, ignored)) {
        return std::nullopt;
    }
    std::string_view extensions;
    if (!hello.block(2, extensions)) return std::nullopt;
    Reader reader(extensions);
    std::size_t extensionType = 0;
    std::string_view data;
    while (reader.read(2, extensionType) && reader.block(2, data)) {
        if (extensionType == serverNameExtension) return hostNameFrom(data);
    }
    return std::nullopt;
}

}  // namespace

TunnelStart classifyTunnelStart(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (static_cast<unsigned char>(bytes[0]) != handshakeRecord) {
        return {TunnelProtocol::plainHttp, std::nullopt};
    }
    if (bytes.size() < recordHeaderBytes) return {};
    const std::size_t recordLength = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[3])) << 8) |
                                     static_cast<unsigned char>(bytes[4]);
    if (recordLength > maxRecordBytes) return {TunnelProtocol::tls, std::nullopt};
    if (bytes.size() < recordHeaderBytes + recordLength) return {};
    return {TunnelProtocol::tls, serverNameOf(bytes.substr(recordHeaderBytes, recordLength))};
}

}  // namespace morvalen
