// Downloads one URL with App::downloadFile into the working folder under
// $TMPDIR and prints "<seconds> <bytes>" for compare_curl.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "shell/backend.h"

namespace {

/// A page that takes the progress lines and drops them.
class SilentPage : public shell::Backend {
 public:
  SilentPage() : Backend(shell::Options{}) {}
  core::Status run() override { return {}; }

 protected:
  void deliverToPage(std::string) override {}
  void endRunLoop() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <url>\n", argv[0]);
    return 2;
  }
  auto page = std::make_shared<SilentPage>();
  app::App installer;
  installer.ctx = page->context();

  auto start = std::chrono::steady_clock::now();
  auto result = installer.downloadFile(argv[1], "install.ps1");
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  auto bytes = std::filesystem::file_size(std::filesystem::path(installer.workingDir()) / "install.ps1");
  std::printf("%.6f %ju\n", elapsed.count(), static_cast<std::uintmax_t>(bytes));
  return 0;
}
