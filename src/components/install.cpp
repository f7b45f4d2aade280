/*
 * Writes the Installation screen's fixed markup, followed by logReceiverScript inside a script
 * element. Unlike the other screens, its Cancel button does not post an htmx request; instead it
 * calls cancelInstallation() on the page.
 */
#include "components/install.h"

#include "components/log_receiver_js.h"
#include "components/markup.h"

namespace components {

namespace {

constexpr std::string_view installScreen =
    "<div id=\"install-screen\" class=\"flex flex-col min-h-screen px-10 py-6\">"
    "<div><h1 class=\"text-2xl font-semibold\">Installing the Tarnwick Labs Agent</h1>"
    "<p id=\"fun-fact\" class=\"text-sm text-base-content/70 mt-2\">"
    "\U0001F4A1 Did you know? Tarnwick Agent installs in under 30 seconds!</p></div>"
    "<div class=\"flex flex-col gap-4 mt-4\">"
    "<div id=\"log-output\" class=\"bg-base-200 text-sm font-mono p-3 rounded overflow-y-auto "
    "min-h-64 max-h-64 h-64 mb-1\"><div class=\"log-line\">Starting installation...</div></div>"
    "</div>"
    "<div class=\"flex justify-between gap-3 mt-auto\">"
    "<button class=\"btn btn-outline btn-error\" id=\"cancel-button\" "
    "onclick=\"cancelInstallation()\">Cancel</button>"
    "</div></div>";

}  // namespace

Component InstallPage() {
  return Component([](RenderBuffer& out) {
    // The script text is written with plain write, not escaped, so it reaches the page byte for
    // byte after the screen's markup.
    return writeMarkup(out, installScreen, "<script>", logReceiverScript, "</script>");
  });
}

}  // namespace components
