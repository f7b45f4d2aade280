#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/progress.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/http_client.h"
#include "platform/paths.h"

namespace app {

namespace {

constexpr std::string_view workingFolderName = "tarnwick-labs-installer";
// Large enough that the copy costs a few system calls per megabyte.
constexpr size_t copyBufferSize = 256 * 1024;

std::string workingFolderPath() {
  return platform::joinPath(platform::tempDir(), workingFolderName);
}

}  // namespace

std::string App::workingDir() const {
  std::string dir = workingFolderPath();
  // A failure shows when a file is created in it (downloadFile checks again).
  (void)platform::ensurePrivateDir(dir);
  return dir;
}

core::Status App::downloadFile(std::string_view url, std::string_view destination) {
  std::string dir = workingDir();
  logging::info("Downloading file",
                {{"url", url}, {"destination", destination}, {"workingDir", dir}});

  // The folder sits where every user may write: only a private one of ours
  // may hold the script that will run.
  if (auto safe = platform::ensurePrivateDir(dir); !safe) {
    return std::unexpected(core::wrap(safe.error(), "failed to create file {}: {}", destination));
  }
  auto file = platform::File::createTruncated(platform::joinPath(dir, destination));
  if (!file) {
    return std::unexpected(core::wrap(file.error(), "failed to create file {}: {}", destination));
  }

  auto request = platform::newRequest("GET", url);
  if (!request) {
    return std::unexpected(core::wrap(request.error(), "failed to create request for {}: {}", url));
  }
  std::stop_token stop = installStop_->get_token();
  // Declared after `file`, so on every way out the body is closed before the file.
  auto response = platform::send(*request, stop);
  if (!response) {
    return std::unexpected(core::wrap(response.error(), "failed to download {}: {}", url));
  }
  if (int status = (*response)->status(); status != 200) {
    return core::fail("failed to download {}: status {}", url, status);
  }

  shell::Context context = ctx;
  progressLogger progress{
      .Reader = &(*response)->body(),
      .Total = (*response)->contentLength(),
      .Printer =
          [context, stop](std::int64_t downloaded, std::int64_t total) {
            // A stopped installation shows nothing more.
            if (stop.stop_requested()) return;
            emitLogLine(context, fmt::format("Downloading {} / {} bytes", downloaded, total), true);
          },
  };
  std::vector<char> buffer(copyBufferSize);
  for (;;) {
    platform::ReadResult read = progress.Read(buffer);
    if (read.count > 0) {
      if (auto written = file->write({buffer.data(), read.count}); !written) {
        return std::unexpected(
            core::wrap(written.error(), "failed to write file {}: {}", destination));
      }
    }
    if (read.error) {
      return std::unexpected(core::wrap(*read.error, "failed to write file {}: {}", destination));
    }
    if (read.end) break;
  }

  if (stop.stop_requested()) {
    return std::unexpected(core::wrap(core::cancelled(), "failed to download {}: {}", url));
  }
  emitLogLine(ctx, "Download complete", true);
  (*response)->close();
  file->close();
  return {};
}

}  // namespace app
