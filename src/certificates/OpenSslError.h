#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvalen {

// A failed OpenSSL call. The message is the operation followed by the reasons OpenSSL queued on
// this thread; the queue is emptied so that the reasons never leak into a later error.
class OpenSslError : public std::runtime_error {
public:
    explicit OpenSslError(std::string_view operation);
};

// Empties this thread's OpenSSL error queue and returns its reasons joined by "; " ("" if none).
std::string takeOpenSslErrors();

}  // namespace morvalen
