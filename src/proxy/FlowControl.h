#pragma once

#include <cstddef>

namespace morvalen {

// Back-pressure between the two sides of the relay: a side stops reading while more than
// highWater bytes wait to be written on the other side, and starts again below lowWater.
inline constexpr std::size_t kOutputHighWater = 1024 * 1024;
inline constexpr std::size_t kOutputLowWater = 256 * 1024;

// Request bodies up to this size are collected whole before forwarding (the security check and
// a breakpoint see them complete); recorded bodies keep at most this many bytes.
inline constexpr std::size_t kMaxCollectedBodyBytes = std::size_t{64} * 1024 * 1024;

}  // namespace morvalen
