// The part of the shell every backend shares: the event bus, quitting, the
// hooks and the shell's own requests. A backend (loopback, gtk, or a test's
// recording fake) derives from Backend and supplies the window, the page
// transport and the run loop.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell {

/// Shared core of every backend. Listeners run on detached threads; page
/// deliveries go to deliverToPage() in the order emit() queued them.
class Backend : public std::enable_shared_from_this<Backend> {
 public:
  explicit Backend(Options options);
  virtual ~Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  void subscribe(std::string name, Listener listener);
  void emit(std::string_view name, EventArgs args);
  void quit();

  /// Opens the window and blocks until the application quits.
  virtual core::Status run() = 0;

  const Options& options() const { return options_; }
  Context context() { return Context(shared_from_this()); }

 protected:
  /// Delivers one event to the page: `message` is the JSON text
  /// {"name": ..., "data": [...]}. Called in emit() order, from the emitting
  /// thread; the backend hands it over to its window thread in that order.
  virtual void deliverToPage(std::string message) = 0;
  /// Makes run() return; may be called from any thread.
  virtual void endRunLoop() = 0;

  Options options_;

 private:
  std::mutex listenersMutex_;
  std::multimap<std::string, Listener, std::less<>> listeners_;
  std::mutex deliveryMutex_;  // keeps page deliveries in the order emitted
};

}  // namespace shell
