// orvek-headless: the commands of ORVEK over standard input and output, one
// JSON object per line, for tests, benchmarks and scripting (see lib/headless.h).
#include "lib/headless.h"

int main() { orvek::lib::run_headless(); }
