// Writes the benchmark's coloured log to a file, for tools such as aha that
// read files: linewriter_gen FILE [MiB]  (default 100 MiB).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colored_log.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [MiB]\n", argv[0]);
    return 2;
  }
  const size_t mebibytes = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 100;
  const std::string log = linewriter::makeColoredLog(mebibytes << 20);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(log.data(), 1, log.size(), out) != log.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
