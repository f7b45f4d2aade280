// Serves one file at /file on 127.0.0.1 from memory, with its length
// declared, for compare_curl.sh; prints the port, then serves until killed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  httplib::Server server;
  server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(content.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               constexpr size_t piece = 1 << 20;
                               return sink.write(content.data() + offset, std::min(length, piece));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
}
