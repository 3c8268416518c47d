#include "MemoryTrim.h"

#include <malloc.h>

void releaseFreeMemory()
{
    // The run time's heap decommits large free blocks by itself; this also releases what it keeps
    // of the smaller ones.
    _heapmin();
}
