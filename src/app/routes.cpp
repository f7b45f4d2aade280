// The page's two routes: the screen for the current state, and a transition
// followed by the screen for the state the machine is in afterwards.
#include "app/app.h"
#include "components/config.h"
#include "components/done.h"
#include "components/install.h"
#include "http/form.h"
#include "log/log.h"

namespace app {

namespace {

const components::Component& screenFor(std::string_view state) {
  static const components::Component welcome = components::WelcomePage("install");
  static const components::Component configure = components::ConfigurePage();
  static const components::Component install = components::InstallPage();
  static const components::Component done = components::DonePage();
  if (state == "configure") return configure;
  if (state == "install") return install;
  if (state == "done") return done;
  return welcome;  // welcome, and the states no screen of their own shows
}

void renderStatePage(state::StateMachine& machine, http::Response& response, http::Request& request) {
  // A failed render leaves what was written; the page keeps its screen.
  (void)screenFor(machine.currentState()).render(request.stop, response);
}

void badForm(http::Response& response) {
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.writeHeader(400);
  (void)response.write("Failed to parse form\n");
}

void serveInitial(state::StateMachine& machine, http::Response& response, http::Request& request) {
  renderStatePage(machine, response, request);
}

void serveTransition(state::StateMachine& machine, http::Response& response, http::Request& request) {
  std::string_view desired = request.param("desired");
  logging::info("Received request to change FSM state", {{"desired", desired}});
  // The form is decoded only for an event that may fire; nothing here logs it.
  if (machine.canFire(desired)) {
    core::Result<core::FormValuesPtr> form = http::parseForm(request);
    if (!form) {
      badForm(response);
      return;
    }
    logging::info("Changing FSM state", {{"from", machine.currentState()}, {"to", desired}});
    if (core::Status fired = machine.fire(request.stop, desired, {std::move(*form)}); !fired) {
      logging::error("Failed to change FSM state", {{"error", fired.error().message()}});
    }
  }
  logging::info("changed FSM state", {{"current", machine.currentState()}, {"available", machine.allowedEvents()}});
  renderStatePage(machine, response, request);
}

}  // namespace

void registerRoutes(http::Router& router, state::StateMachine& machine) {
  router.post("/fsm/go/{desired}",
              [&machine](http::Response& response, http::Request& request) { serveTransition(machine, response, request); });
  router.get("/initial",
             [&machine](http::Response& response, http::Request& request) { serveInitial(machine, response, request); });
}

}  // namespace app
