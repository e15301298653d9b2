#pragma once

#include <csignal>

namespace morvalen::test {

// Test helpers write to sockets and pipes whose other end may already be gone (an origin's TLS
// close_notify after the proxy hung up, a child that exited before reading its input). Such a
// write must fail with EPIPE, not kill the whole test program.
inline void ignoreBrokenPipes() {
    static const bool ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignored;
}

}  // namespace morvalen::test
