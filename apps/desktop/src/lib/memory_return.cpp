// The allocator's free memory handed back after large commands.
#include "lib/memory_return.h"

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvek::lib {
namespace {

std::atomic<std::size_t> g_moved{0};
std::atomic<bool> g_scheduled{false};

}  // namespace

void limit_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, kArenas);
#endif
}

void memory_moved(std::size_t bytes) {
  if (g_moved.fetch_add(bytes) + bytes < kReturnAfterBytes) return;
  if (g_scheduled.exchange(true)) return;
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    g_moved = 0;
    g_scheduled = false;
#if defined(__GLIBC__)
    // Every arena, the threads' own included: free pages go back to the
    // system wherever they lie, not only at the top of the main heap.
    ::malloc_trim(0);
#endif
  }).detach();
}

}  // namespace orvek::lib
