// The two reactions that give the wizard its effect: entering `exit` closes
// the application, entering `install` runs the installation with the form.
#include <cstdio>

#include <fmt/format.h>

#include "app/app.h"
#include "log/log.h"

namespace app {

namespace {

// Always in double quotes, escaped where the log would escape.
std::string dumpText(std::string_view text) {
  std::string out = logging::quoteIfNeeded(text);
  return out == text ? "\"" + out + "\"" : out;
}

// A readable dump of the form: kind and size, then each field with its
// values and their lengths, each level indented one blank further.
std::string dumpForm(const core::FormValues& form) {
  std::string out = fmt::format("(form values) (len={}) {{\n", form.size());
  for (const auto& [field, values] : form) {
    out += fmt::format(" {}: (len={}) {{\n", dumpText(field), values.size());
    for (const auto& value : values) out += fmt::format("  (len={}) {}\n", value.size(), dumpText(value));
    out += " }\n";
  }
  out += "}\n";
  return out;
}

}  // namespace

void stateEntryListener(App& app, const shell::EventArgs& args) {
  logging::info("fsm:enter_state event received", {{"args", logging::Value::preformatted(shell::formatMasked(args))}});
  if (args.size() < 2) return;

  // The state that is current now decides, not the announced one: the wizard
  // may have moved on since.
  const std::string current = app.sm->currentState();
  if (current == "exit") {
    // Leaving must not leave the install script running behind the window.
    app.stopInstallation();
    shell::quitApplication(app.ctx);
    return;
  }
  if (current != "install") return;

  logging::info("let's install this thing!");
  const auto* form = std::get_if<core::FormValuesPtr>(&args[1]);
  const bool isForm = form != nullptr && *form != nullptr;
  std::string dump = isForm ? dumpForm(core::maskToken(**form))
                            : fmt::format("(not form values) {}\n", shell::formatMasked(args[1]));
  std::fwrite(dump.data(), 1, dump.size(), stdout);
  std::fflush(stdout);
  if (!isForm) {
    logging::error("the form argument of fsm:enter_state is not form values",
                   {{"args", logging::Value::preformatted(shell::formatMasked(args[1]))}});
    return;
  }
  app.install(*form);
}

}  // namespace app
