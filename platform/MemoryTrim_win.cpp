#include "MemoryTrim.h"

#include <malloc.h>

void releaseFreeMemory()
{
    // The run time's heap decommits large free blocks by itself; this also releases what it keeps
    // of the smaller ones.
    _heapmin();
}

void keepLargeBuffersOffHeap()
{
    // The run time's heap already hands large blocks to the system as they are freed.
}
