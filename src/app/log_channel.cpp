#include <string>

#include "app/app.h"

namespace app {

void emitLogLine(const shell::Context& ctx, std::string_view text, bool replace) {
  // The text is HTML already (converted output or escaped texts): no escaping here.
  std::string line = "<div class=\"log-line\">";
  line += text;
  line += "</div>";
  shell::emitEvent(ctx, "log:append", shell::EventArgs{std::move(line), replace});
}

}  // namespace app
