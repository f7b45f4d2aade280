/*
 * Writes the Done screen as one fixed string. Its Close button posts to /fsm/go/finish, and the
 * response replaces the contents of #app.
 */
#include "components/done.h"

namespace components {

Component DonePage() {
  // The lambda captures nothing, so every render writes identical bytes.
  return Component([](RenderBuffer& out) {
    return out.write(
        "<div id=\"done-screen\" class=\"flex flex-col min-h-screen px-10 py-6 text-center items-center\">"
        "<div class=\"flex-1 flex flex-col justify-center items-center\">"
        "<h1 class=\"text-2xl font-semibold\">Installation Complete</h1>"
        "<p class=\"text-base text-base-content/70 mt-2\">Thank you for installing The Tarnwick Labs "
        "Agent. You can now close this window.</p></div>"
        "<div class=\"w-full flex justify-end mt-auto\">"
        "<button class=\"btn btn-primary\" hx-post=\"/fsm/go/finish\" hx-trigger=\"click\" "
        "hx-target=\"#app\" hx-swap=\"innerHTML\">Close</button>"
        "</div></div>");
  });
}

}  // namespace components
