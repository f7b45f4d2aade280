/*
 * Assembles the application object: newAppWith points it at a state machine and builds a router
 * with the request logger and the recoverer ahead of the page routes, and NewApp does the same
 * with the process's machine. startup keeps the shell context and subscribes the state-entry
 * listener; assetMiddleware sends whatever the routes do not match to the shell's asset handler.
 */
#include "app/app.h"

#include <fmt/format.h>

#include "http/middleware.h"
#include "log/log.h"

namespace app {

namespace {

// The request log has a logger of its own, on standard output.
const logging::Logger& requestLog() {
  // A function-local static, built on first use and shared by every router this file builds.
  static const logging::Logger logger(stdout);
  return logger;
}

}  // namespace

App newAppWith(state::StateMachine& machine) {
  App app;
  app.sm = &machine;
  app.Router = std::make_shared<http::Router>();
  // The logger is outermost, so it also records the recoverer's answers.
  app.Router->use(http::requestLogger(requestLog()));
  app.Router->use(http::recoverer());
  registerRoutes(*app.Router, machine);
  return app;
}

App NewApp() { return newAppWith(state::Machine()); }

void App::startup(shell::Context context) {
  ctx = context;
  shell::setApplicationContext(context);
  shell::subscribeEvent(context, "fsm:enter_state",
                        [this](const shell::EventArgs& args) { stateEntryListener(*this, args); });
}

void App::domReady(shell::Context) {
  logging::info("dom is ready", {{"fsm", sm->currentState()}, {"available", sm->allowedEvents()}});
}

bool App::beforeClose(shell::Context) { return false; }

void App::shutdown(shell::Context) {}

std::string App::Greet(std::string_view name) const { return fmt::format("Hello {}, It's show time!", name); }

http::Handler App::assetMiddleware(http::Handler assetHandler) {
  Router->notFound(std::move(assetHandler));
  // Captures the shared_ptr, so the returned handler keeps the router alive apart from this App
  // copy.
  return [router = Router](http::Response& response, http::Request& request) { router->serve(response, request); };
}

}  // namespace app
