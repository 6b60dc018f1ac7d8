// Memory the allocator keeps after large work, handed back to the system.
// The JSON values of a large command (a review of 50,000 findings, a project
// of them) are freed in small pieces that the allocator keeps for later use:
// without asking, the window would hold gigabytes of them for the rest of the
// session.
//
//   memory_moved(answer_text.size());   // on the GUI thread, per call and answer
//
// Once kReturnAfterBytes have crossed the bridge since the last return, the
// free memory is returned a second later (the command frees its values after
// it has answered), on a thread of its own.
#pragma once

#include <cstddef>

namespace orvek::shell {

inline constexpr std::size_t kReturnAfterBytes = std::size_t{32} << 20;

// Counts the bytes of one call or answer. GUI thread only.
void memory_moved(std::size_t bytes);

}  // namespace orvek::shell
