// The request loop: one line in, one response line out, strictly in order.
// Tested through the real binary by tests/service/service_test.cpp.
#pragma once

namespace zorvin {

// Reads requests from `in_fd` and writes responses to `out_fd` until end of
// input, a read or write failure, or "shutdown". Diagnostics go to stderr.
void run_request_loop(int in_fd, int out_fd);

}  // namespace zorvin
