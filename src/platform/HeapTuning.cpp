#include "platform/HeapTuning.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif

namespace morvalen {

void tuneHeapForRecording() {
#if defined(__GLIBC__)
    // Bodies of up to 64 MiB are recorded, and freed on other threads than the ones that made
    // them. glibc's adaptive threshold would soon serve such blocks from its arenas and keep
    // them there after they are freed; from mapped memory they go back to the system at once.
    // Fixing that threshold would also pin the trim threshold at 128 KiB, and trimming the heap
    // top after every burst of small frees costs more than it returns: it stays high.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    // Each thread that allocates gets an arena of its own (up to eight per core), and each keeps
    // up to the trim threshold of what was freed in it: over a long run more and more threads'
    // arenas (event loops, the security monitor's and the database's queues) hold their share,
    // and the process grows for many minutes. Two arenas keep that memory in reuse; a
    // MALLOC_ARENA_MAX the user set is left to decide.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace morvalen
