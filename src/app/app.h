// The application object: holds the wizard's state machine, the page router
// and the shell's application context, provides the lifecycle hooks, and runs
// the installation (download, verify, run) on the state-entry listener's thread.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/form_values.h"
#include "http/router.h"
#include "shell/shell.h"
#include "state/machine.h"

namespace app {

/// Where the install script comes from and the digest it must have.
struct ScriptSource {
  std::string url;
  std::string sha256;  ///< 64 lower-case hexadecimal digits
};

/// The build's script source (installScriptURL, installScriptSHA256).
ScriptSource buildScriptSource();

/// One per process, made by NewApp. Copies share the machine, the router and
/// the installation's stop source; only `ctx` is per copy.
class App {
 public:
  shell::Context ctx;                    ///< empty until startup
  state::StateMachine* sm = nullptr;     ///< the process's machine
  std::shared_ptr<http::Router> Router;  ///< answers every page request

  // Lifecycle hooks.
  void startup(shell::Context context);
  void domReady(shell::Context context);
  bool beforeClose(shell::Context context);
  void shutdown(shell::Context context);

  /// The one method the page may call: "Hello %s, It's show time!".
  std::string Greet(std::string_view name) const;

  /// Makes the shell's asset handler the router's not-found handler and
  /// returns the router as the handler for every page request.
  http::Handler assetMiddleware(http::Handler assetHandler);

  /// The whole installation: download, verify, run, completion line. Every
  /// outcome reaches the page's log view. Returns when done or stopped.
  void install(const core::FormValuesPtr& form);
  void install(const core::FormValuesPtr& form, const ScriptSource& source);

  /// Stops a running installation: aborts the download, ends the script's
  /// whole process tree; no completion line follows. Safe from any thread.
  void stopInstallation();

  /// The working folder (temporary directory + "tarnwick-labs-installer").
  std::string workingDir() const;
  core::Status downloadFile(std::string_view url, std::string_view destination);
  core::Status runInstallScript(std::string_view scriptName, const core::FormValues& form);

 private:
  friend App NewApp();
  friend App newAppWith(state::StateMachine& machine);
  std::shared_ptr<std::stop_source> installStop_ = std::make_shared<std::stop_source>();
};

/// The application object with the process's machine and a router carrying
/// the request logger, the recoverer and the page routes.
App NewApp();
/// The same around another machine (tests).
App newAppWith(state::StateMachine& machine);

/// Wraps `text` in <div class="log-line">...</div> (unescaped) and emits
/// "log:append" with it and `replace`.
void emitLogLine(const shell::Context& ctx, std::string_view text, bool replace);

/// The line that ends a successful installation; once shown it asks for
/// next_done five seconds later.
inline constexpr std::string_view completionLine =
    "<div class=\"log-line\" hx-post=\"/fsm/go/next_done\" hx-trigger=\"load delay:5000ms\" "
    "hx-target=\"#app\" hx-swap=\"innerHTML\">\u2705 Installation complete!</div>";

/// Registers POST /fsm/go/{desired} and GET /initial on `router`.
void registerRoutes(http::Router& router, state::StateMachine& machine);

/// Reacts to "fsm:enter_state": quits on exit, installs on install.
void stateEntryListener(App& app, const shell::EventArgs& args);

}  // namespace app
