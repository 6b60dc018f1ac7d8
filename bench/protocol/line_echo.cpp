// The ceiling for the protocol benchmark: reads lines on stdin and answers
// each at once, doing no work. "--ack" answers a short fixed line instead of
// echoing the request back.
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool ack = argc > 1 && std::strcmp(argv[1], "--ack") == 0;
  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const char* out = ack ? "{\"ok\":true}\n" : pending.data() + start;
      std::size_t len = ack ? std::strlen(out) : nl - start + 1;
      while (len > 0) {
        ssize_t w = ::write(1, out, len);
        if (w <= 0) return 0;
        out += w;
        len -= static_cast<std::size_t>(w);
      }
    }
    pending.erase(0, start);
  }
}
