// Reads a file in 64 KiB chunks into a LineCallbackWriter whose callback only
// counts bytes: the line writer as a whole process, to time against aha.
// linewriter_feed FILE
#include <cstdio>
#include <vector>

#include "linewriter/linewriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  size_t lines = 0;
  size_t htmlBytes = 0;
  linewriter::LineCallbackWriter writer([&](std::string_view line) {
    ++lines;
    htmlBytes += line.size();
  });
  std::vector<char> chunk(64 << 10);
  while (const size_t n = std::fread(chunk.data(), 1, chunk.size(), in)) {
    writer.Write(std::string_view(chunk.data(), n));
  }
  writer.Flush();
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%zu lines, %zu bytes of HTML\n", lines, htmlBytes);
  return 0;
}
