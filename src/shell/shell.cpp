/*
 * Forwards the public subscribe, emit and quit calls to the backend behind a Context, ending the
 * process on an empty one, and keeps the process-wide application context in an atomic slot.
 */
#include <atomic>

#include "log/log.h"
#include "shell/backend.h"

namespace shell {

namespace {

std::atomic<std::shared_ptr<Backend>> applicationSlot;

Backend& require(const Context& ctx, std::string_view operation) {
  if (ctx.empty()) {
    logging::fatal(fmt::format("{}: the application context is empty; the shell has not started", operation));
  }
  return *ctx.backend();
}

}  // namespace

void subscribeEvent(const Context& ctx, std::string name, Listener listener) {
  require(ctx, "subscribeEvent").subscribe(std::move(name), std::move(listener));
}

void emitEvent(const Context& ctx, std::string_view name, EventArgs args) {
  require(ctx, "emitEvent").emit(name, std::move(args));
}

void quitApplication(const Context& ctx) { require(ctx, "quitApplication").quit(); }

void setApplicationContext(Context ctx) {
  // An empty context clears the slot; otherwise the slot takes a new owning pointer to the same
  // backend.
  applicationSlot.store(ctx.empty() ? nullptr : ctx.backend()->shared_from_this());
}

Context applicationContext() { return Context(applicationSlot.load()); }

}  // namespace shell
