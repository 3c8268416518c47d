#include "MemoryTrim.h"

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
