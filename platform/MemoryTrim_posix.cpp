#include "MemoryTrim.h"

#include <cstdlib> // names the C library (__GLIBC__) before it is asked for

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    // glibc returns only the top of the main heap by itself; the free pages inside it and in the
    // other arenas stay resident until asked for.
    malloc_trim(0);
#endif
}

void keepLargeBuffersOffHeap()
{
#if defined(__GLIBC__)
    // glibc maps blocks of 128 KiB and more on their own, but raises that bound to the size of each
    // such block freed (up to 32 MiB), and the heap's own trimming bound with it: after the first
    // popup, its buffers would come from the heap and stay there. Fixed bounds keep it from moving.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
}
