// Writes the page's command bindings (commands/bindings.h) to the file named
// by its one argument (the build gives a file in its own folder), replacing
// it only when the text differs, so its time is that of its last change.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/bindings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvek_command_types OUTPUT.ts\n");
    return 2;
  }
  const std::string text = orvek::commands::typescript_bindings();
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (in) {
      const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return 0;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "orvek_command_types: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
