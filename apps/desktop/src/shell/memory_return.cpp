#include "memory_return.h"

#include <glib.h>

#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvek::shell {
namespace {

std::size_t g_moved = 0;
bool g_scheduled = false;

gboolean return_memory(gpointer) {
  g_scheduled = false;
  g_moved = 0;
#if defined(__GLIBC__)
  // It walks every arena: not on the GUI thread.
  std::thread([] { ::malloc_trim(0); }).detach();
#endif
  return G_SOURCE_REMOVE;
}

}  // namespace

void memory_moved(std::size_t bytes) {
  g_moved += bytes;
  if (g_moved < kReturnAfterBytes || g_scheduled) return;
  g_scheduled = true;
  g_timeout_add_seconds(1, return_memory, nullptr);
}

}  // namespace orvek::shell
