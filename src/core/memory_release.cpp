#include "core/memory_release.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define VYN_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYN_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef VYN_ASAN_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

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

void ConfigureAllocatorArenas(size_t threads) {
  // No more than the cores: only that many threads allocate at one instant,
  // and every arena keeps the memory freed in it.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<size_t>(threads, kArenas, std::max<size_t>(cores, kArenas))));
}

void ReleaseFreeMemory() {
#ifdef VYN_ASAN_ALLOCATOR
  // Under AddressSanitizer malloc is its own allocator, which malloc_trim
  // never reaches.
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

}  // namespace vyn
