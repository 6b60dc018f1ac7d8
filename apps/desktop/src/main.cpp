// ORVEK: the desktop application. Everything happens in the window's run();
// the program reads no command-line arguments of its own.
#include "shell/shell.h"

int main() { return orvek::shell::run(); }
