#pragma once

// Hands the memory the allocator holds free back to the system, after a burst of work that is over
// (every popup closed). Without it the heap keeps its high-water mark for the life of the process.
void releaseFreeMemory();

// Set once at start, before the first allocation of note: keeps large buffers (pictures, a window's
// pixels) out of the heap, so that freeing them hands their memory back at once and the heap itself
// stays small enough to be trimmed.
void keepLargeBuffersOffHeap();
