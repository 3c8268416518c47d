#pragma once

// Hands the memory the allocator holds free back to the system, after a burst of work that is over
// (every popup closed). Without it the heap keeps its high-water mark for the life of the process.
void releaseFreeMemory();
