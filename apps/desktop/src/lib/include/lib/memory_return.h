// Memory the allocator keeps after large work, handed back to the system.
// The JSON values of a large command (a review of 50,000 findings, a
// project of them, a document's pages and an export of them) are freed in
// small pieces on the threads that ran the command; the allocator keeps
// them for later use in one arena per thread, so without asking the process
// would hold gigabytes of them for the rest of the session.
//
//   memory_moved(request_line.size());   // per call and per answer, from any thread
//
// Once kReturnAfterBytes have passed since the last return, the free memory
// of every arena is returned a second later (the command frees its values
// after it has answered), on a thread of its own. The window counts what
// crosses its bridge, the command-line runner its lines.
//
// Returning is not enough while every thread of the runtime keeps an arena
// of its own: the pieces a command leaves in use are spread over all of
// them, so each keeps pages that cannot be returned, and the process grows
// with every large command until each arena has seen the largest. Start-up
// therefore caps the arenas at kArenas (limit_arenas, before the runtime's
// threads start), which keeps 20 exports of a document within a few MiB of
// the first.
#pragma once

#include <cstddef>

namespace orvek::lib {

inline constexpr std::size_t kReturnAfterBytes = std::size_t{8} << 20;
inline constexpr int kArenas = 2;

// Caps the allocator's arenas; once per process, before threads start.
void limit_arenas();

// Counts the bytes of one call or answer. Any thread.
void memory_moved(std::size_t bytes);

}  // namespace orvek::lib
