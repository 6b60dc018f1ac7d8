// zorvin: the inference service. Reads line-protocol requests on standard
// input and answers each on standard output; takes no arguments.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "onnx/ort.h"
#include "request_loop.h"
#include "util/temp_dir.h"

namespace {

// A standard descriptor closed by whoever started us is opened on
// /dev/null, so the set-up below works, our messages go nowhere instead of
// failing, and no file we open later takes descriptor 2 and receives them.
void fill_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main() {
  // A reader that went away must not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  fill_closed_standard_descriptors();

  // Keep the real standard output for protocol lines only: responses go to a
  // private descriptor, and descriptor 1 points at standard error so that
  // whatever a library prints cannot corrupt the protocol.
  int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "zorvin: cannot set up standard output\n");
    return 0;
  }
  // Whatever the libraries put in the temporary folder goes into our own,
  // removed when serving ends.
  zorvin::onnx::switch_off_telemetry();
  const zorvin::files::PrivateTempDir temp_dir;
  zorvin::run_request_loop(STDIN_FILENO, out_fd);
  ::close(out_fd);
  return 0;
}
