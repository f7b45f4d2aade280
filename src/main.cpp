// The installer's entry: relaunch elevated unless this is the elevated
// instance, then run the wizard's window until it closes.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "app/app.h"
#include "app/startup.h"
#include "log/log.h"
#include "platform/elevation.h"
#include "platform/paths.h"

namespace {

// Ends the process now: threads that still run (an installation, say) are
// not waited for, and no static destructor runs under them.
[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::span<const char* const> args(const_cast<const char* const*>(argv), static_cast<size_t>(argc));
  if (!app::hasElevatedFlag(args)) {
    core::Result<std::string> executable = platform::executablePath();
    if (!executable) logging::fatal("Could not determine executable path: " + executable.error().message());
    logging::standard().print("Relaunching with elevation...");
    if (core::Status launched = platform::runAsAdmin(*executable, "--elevated"); !launched) {
      logging::fatal("Failed to relaunch elevated: " + launched.error().message());
    }
    logging::standard().print("Elevated process launched. Exiting regular instance.");
    exitNow(0);
  }

  app::App application = app::NewApp();
  if (core::Status ran = shell::runShell(app::windowOptions(application, shell::frontendAssets())); !ran) {
    logging::fatal("Error starting application: " + ran.error().message());
  }
  // The window is closed: end the install script too, if one still runs.
  application.stopInstallation();
  exitNow(0);
}
