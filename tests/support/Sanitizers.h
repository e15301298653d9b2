#pragma once

// Defined when the test program is built with AddressSanitizer or ThreadSanitizer, whose own
// bookkeeping dwarfs the memory and time figures some tests print or bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVALEN_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVALEN_UNDER_SANITIZER 1
#endif
#endif
