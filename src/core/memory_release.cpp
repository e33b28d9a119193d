#include "core/memory_release.h"

#include <malloc.h>

namespace vyn {

namespace {
constexpr int kArenas = 4;
constexpr int kMappedFrom = 1 << 20;
constexpr int kTrimAbove = 4 << 20;
}  // namespace

void ConfigureAllocatorForServer() {
  mallopt(M_ARENA_MAX, kArenas);
  // Setting either fixes both thresholds: the allocator stops adjusting them.
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace vyn
