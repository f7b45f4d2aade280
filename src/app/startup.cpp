/*
 * Builds the shell's window options around an App, wiring its lifecycle hooks, its page router and
 * the bound Greet method, and tells whether the --elevated flag was passed.
 */
#include "app/startup.h"

#include <string_view>

namespace app {

// Only an exact match counts: "--elevated=1" or "--ELEVATED" do not, and null entries are skipped.
bool hasElevatedFlag(std::span<const char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == "--elevated") return true;
  }
  return false;
}

shell::Options windowOptions(App& application, const shell::Assets& assets) {
  shell::Options options;
  options.title = "Tarnwick Labs Agent Installer";
  options.width = 700;
  options.height = 500;
  options.resizable = false;
  options.fullscreen = false;
  options.frameless = false;
  // Any alpha but 0 counts as opaque, so 1 still gives the dark blue-grey.
  options.background = {27, 38, 54, 1};
  options.logLevel = 2;
  options.zoomFactor = 1.0;
  options.assets = &assets;
  // These lambdas hold a reference to application, so it must outlive the shell that calls them.
  options.assetMiddleware = [&application](http::Handler assetHandler) {
    return application.assetMiddleware(std::move(assetHandler));
  };
  options.onStartup = [&application](shell::Context ctx) { application.startup(ctx); };
  // The page-loaded hook works on a copy made now; it shares the machine.
  options.onDomReady = [copy = application](shell::Context ctx) mutable { copy.domReady(ctx); };
  options.onBeforeClose = [&application](shell::Context ctx) { return application.beforeClose(ctx); };
  options.onShutdown = [&application](shell::Context ctx) { application.shutdown(ctx); };
  options.bind.push_back({"App", "Greet", [&application](const nlohmann::json& args) -> nlohmann::json {
                            // A missing, non-array or non-string first argument greets the empty
                            // name instead of failing the call.
                            std::string name = args.is_array() && !args.empty() && args[0].is_string()
                                                   ? args[0].get<std::string>()
                                                   : std::string();
                            return application.Greet(name);
                          }});
  return options;
}

}  // namespace app
