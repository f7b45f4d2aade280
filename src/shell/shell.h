// The desktop shell: one fixed-size window showing the page, the page's
// origin answered in-process, an event bus between process and page, and the
// lifecycle hooks. Backends (loopback, gtk) implement Backend; the rest of the
// program sees only this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/router.h"
#include "shell/assets.h"
#include "shell/events.h"

namespace shell {

class Backend;

/// A copyable handle on the running shell, handed to the start-up hook.
/// Default-constructed it is empty; subscribe, emit and quit with an empty
/// context end the process with a fatal message.
class Context {
 public:
  Context() = default;
  explicit Context(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  bool empty() const { return backend_ == nullptr; }
  Backend* backend() const { return backend_.get(); }

 private:
  std::shared_ptr<Backend> backend_;
};

using Listener = std::function<void(const EventArgs& args)>;

/// A method the page may call: JSON arguments in, a JSON result out.
struct BoundMethod {
  std::string object;  ///< e.g. "App"
  std::string name;    ///< e.g. "Greet"
  std::function<nlohmann::json(const nlohmann::json& args)> call;
};

struct Colour {
  uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};

struct Options {
  std::string title;
  int width = 1024;
  int height = 768;
  bool resizable = true;
  bool fullscreen = false;
  bool frameless = false;
  Colour background;
  int logLevel = 2;            ///< development builds: 1 trace .. 5 error
  int logLevelProduction = 5;  ///< released builds keep errors only
  double zoomFactor = 1.0;
  const Assets* assets = nullptr;
  /// Receives the shell's asset handler, returns the handler for every page request.
  std::function<http::Handler(http::Handler assetHandler)> assetMiddleware;
  std::function<void(Context)> onStartup;
  std::function<void(Context)> onDomReady;
  std::function<bool(Context)> onBeforeClose;
  std::function<void(Context)> onShutdown;
  std::vector<BoundMethod> bind;
};

/// Opens the window and blocks in the run loop until the application quits.
core::Status runShell(Options options);

/// Every later emission of `name` calls `listener` with its arguments, each
/// call on a new detached thread.
void subscribeEvent(const Context& ctx, std::string name, Listener listener);

/// Starts the process listeners of `name`, queues the delivery to the page in
/// order, and returns without waiting for either.
void emitEvent(const Context& ctx, std::string_view name, EventArgs args);

/// Runs the before-close hook on the calling thread and, unless it answers
/// true, ends the run loop.
void quitApplication(const Context& ctx);

/// The process-wide slot for the application context, written once by the
/// start-up hook and read by the state machine's notification.
void setApplicationContext(Context ctx);
Context applicationContext();

}  // namespace shell
