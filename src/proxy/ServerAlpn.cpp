#include "proxy/ServerAlpn.h"

#include <cstdint>
#include <string_view>

namespace morvalen {

namespace {

// The index is allocated once and never changes; it only names the slot each SSL carries.
int choiceIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool offered(const unsigned char* in, unsigned int length, std::string_view protocol,
             const unsigned char** out, unsigned char* outLength) {
    unsigned int at = 0;
    while (at < length) {
        const unsigned int size = in[at];
        if (at + 1 + size > length) return false;
        const std::string_view name(reinterpret_cast<const char*>(in + at + 1), size);
        if (name == protocol) {
            *out = in + at + 1;
            *outLength = static_cast<unsigned char>(size);
            return true;
        }
        at += 1 + size;
    }
    return false;
}

int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* in, unsigned int inLength, void* /*argument*/) {
    const auto choice = static_cast<ServerAlpn>(
        reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, choiceIndex())));
    if (choice == ServerAlpn::http2 && offered(in, inLength, "h2", out, outLength)) {
        return SSL_TLSEXT_ERR_OK;
    }
    if (choice != ServerAlpn::none && offered(in, inLength, "http/1.1", out, outLength)) {
        return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

void installServerAlpnSelection(SSL_CTX* context) {
    SSL_CTX_set_alpn_select_cb(context, &selectProtocol, nullptr);
}

void setServerAlpn(SSL* ssl, ServerAlpn choice) {
    SSL_set_ex_data(ssl, choiceIndex(),
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(choice)));
}

}  // namespace morvalen
