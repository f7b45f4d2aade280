/*
 * Runs the installation in order: download, digest check, script run, and shows the completion
 * line only when all three succeed. Before each step the shared stop token is checked, so
 * stopInstallation from another thread ends the sequence at the next check with nothing more
 * shown. A failed step is logged and shown in the page's log view with its message escaped.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "core/html.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace app {

namespace {

constexpr std::string_view scriptName = "install.ps1";

// Compares digests character by character ignoring letter case, so an upper-case expected digest
// still matches; different lengths never match.
bool sameDigest(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

/// Checks the file that is about to run against the digest it must have.
core::Status verifyScript(const std::string& path, std::string_view expected) {
  auto digest = platform::sha256File(path);
  if (!digest) {
    return std::unexpected(core::wrap(digest.error(), "failed to verify {}: {}", scriptName));
  }
  if (!sameDigest(*digest, expected)) {
    return core::fail("checksum mismatch for {}: expected {}, got {}", scriptName, expected, *digest);
  }
  return {};
}

}  // namespace

void App::install(const core::FormValuesPtr& form) { install(form, buildScriptSource()); }

void App::install(const core::FormValuesPtr& form, const ScriptSource& source) {
  // A null form is treated as one with no values at all.
  static const core::FormValues noValues;
  const core::FormValues& values = form ? *form : noValues;
  std::stop_token stop = installStop_->get_token();

  logging::warn("Installing with form data", {{"form", core::maskToken(values)}});

  // Each step may have been cut short by a stop: then nothing more is shown.
  auto failed = [&](std::string_view what, const core::Error& error) {
    // After a stop, a step's error comes from the stop itself, so nothing is logged or shown.
    if (stop.stop_requested()) return;
    logging::error(what, {{"error", error.message()}});
    emitLogLine(ctx, fmt::format("{}: {}", what, core::escapeHtml(error.message())), false);
  };

  if (stop.stop_requested()) return;
  if (auto downloaded = downloadFile(source.url, scriptName); !downloaded) {
    return failed("Failed to download installer script", downloaded.error());
  }
  if (stop.stop_requested()) return;
  // The digest is checked on the file as it sits on disk, just before it runs; a mismatch is
  // reported under the download message.
  if (auto verified = verifyScript(platform::joinPath(workingDir(), scriptName), source.sha256);
      !verified) {
    return failed("Failed to download installer script", verified.error());
  }
  if (stop.stop_requested()) return;
  if (auto ran = runInstallScript(scriptName, values); !ran) {
    return failed("Installation failed", ran.error());
  }
  if (stop.stop_requested()) return;
  shell::emitEvent(ctx, "log:append", shell::EventArgs{std::string(completionLine)});
}

// Only requests the stop; running steps notice it through their tokens. A requested stop stays
// requested, so a later install on any App copy sharing installStop_ returns at its first check.
void App::stopInstallation() { installStop_->request_stop(); }

}  // namespace app
