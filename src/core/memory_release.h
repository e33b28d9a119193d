#pragma once
// How a long-running process gives memory back to the system after a burst
// of large buffers.

#include <cstddef>

namespace vyn {

// Allocator settings for the server, before any thread starts: few arenas,
// so memory freed on another thread than the one that took it is not kept
// in an arena of its own; and blocks of a megabyte and more always mapped on
// their own, so freeing one returns it at once (the allocator would
// otherwise raise that threshold after the first large block and keep later
// ones in the heap).
void ConfigureAllocatorForServer();
// The arenas follow the threads that allocate at once (at least the few
// above, at most one a core).
void ConfigureAllocatorArenas(size_t threads);

// Hands the free memory the allocator still holds back to the system.
void ReleaseFreeMemory();

}  // namespace vyn
