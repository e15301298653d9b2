#pragma once

namespace morvalen {

// Sets the C library's allocator up for a program that records traffic for hours: call once at
// the start of main, before threads exist.
void tuneHeapForRecording();

}  // namespace morvalen
