/*
 * Builds the Welcome and Configuration screens as Components whose bodies write fixed markup
 * fragments through writeMarkup. The Configuration form interleaves its fragments with the escaped
 * token placeholder and pattern, the three feature rows and a nested Cancel button. Several
 * fragments end in the middle of a tag or an attribute, and the next piece completes them, so the
 * pieces must stay in their order. The token placeholder and pattern are derived from the build's
 * token prefix once, when ConfigurePage is called, and the component keeps them for every render.
 */
#include "components/config.h"

#include <utility>

#include "build_config.h"
#include "components/markup.h"

namespace components {

namespace {

// The inner div is left open here: welcomeSubtitle (or nothing) goes inside it, and welcomeRest
// closes it.
constexpr std::string_view welcomeHeading =
    "<div id=\"welcome-screen\" class=\"flex flex-col min-h-screen px-10 py-6\">"
    "<div><h1 class=\"text-2xl font-semibold\">Welcome to the Tarnwick Labs Installer</h1>";

constexpr std::string_view welcomeSubtitle =
    "<p class=\"text-sm text-base-content/70 mt-2\">We\u2019ll guide you through the setup process.</p>";

constexpr std::string_view welcomeRest =
    "</div><div></div>"
    "<div class=\"flex justify-end gap-3 mt-auto\">"
    "<button class=\"btn btn-primary\" hx-post=\"/fsm/go/next_configure\" hx-trigger=\"click\" "
    "hx-target=\"#app\" hx-swap=\"innerHTML\">Get Started</button>"
    "</div></div>";

// This fragment stops inside the token input's placeholder attribute, after its opening quote, so
// the escaped placeholder must be the very next piece.
constexpr std::string_view configureStart =
    "<form id=\"config-screen\" class=\"flex flex-col min-h-screen px-10 py-6\" "
    "hx-post=\"/fsm/go/next_install\" hx-target=\"#app\" hx-swap=\"innerHTML\">"
    "<div><h1 class=\"text-2xl font-semibold\">Configuration</h1>"
    "<p class=\"text-sm text-base-content/70 mt-2\">Set up your installation preferences.</p></div>"
    "<div class=\"flex-1 flex flex-col overflow-hidden mt-4 mb-4\">"
    "<div role=\"tablist\" class=\"tabs tabs-border flex w-full sticky top-0 z-10 bg-base-100\">"
    "<a role=\"tab\" class=\"tab flex-1 tab-active\" onclick=\"switchTab(&#39;standard&#39;)\">Authorization</a> "
    "<a role=\"tab\" class=\"tab flex-1\" onclick=\"switchTab(&#39;advanced&#39;)\">Components</a>"
    "</div>"
    "<div class=\"flex-1 overflow-y-auto pr-1 pt-2\">"
    "<div id=\"tab-standard\" class=\"flex flex-col gap-4\">"
    "<fieldset class=\"fieldset pl-1 w-full\"><legend class=\"fieldset-legend\">Token</legend> "
    "<input type=\"text\" id=\"token\" name=\"token\" class=\"input validator w-full\" required placeholder=\"";

// Between them: the placeholder and the pattern of the token field.
constexpr std::string_view tokenPatternAttribute = "\" pattern=\"";

// The opening quote closes the pattern attribute left open by tokenPatternAttribute. The fragment
// ends with the advanced tab's container still open, so that the feature rows land inside it.
constexpr std::string_view configureFields =
    "\"><p class=\"label\">Used to authenticate this installation.</p></fieldset>"
    "<fieldset class=\"fieldset pl-1 w-full\"><legend class=\"fieldset-legend\">Backend URL</legend> "
    "<input type=\"url\" id=\"backend-url\" name=\"backend-url\" class=\"input validator w-full\" required "
    "placeholder=\"https://\" "
    "pattern=\"^(https?://)?([a-zA-Z0-9]([a-zA-Z0-9-].*[a-zA-Z0-9])?.)+[a-zA-Z].*$\">"
    "<p class=\"label\">The URL used to connect to your backend service.</p></fieldset>"
    "</div>"
    "<div id=\"tab-advanced\" class=\"hidden flex flex-col divide-y divide-base-300 max-h-64 overflow-y-auto\">";

// This closes the advanced tab and the scrolling panes, then opens the footer row that holds the
// Cancel button. configureEnd closes the footer and the form.
constexpr std::string_view configureFooter =
    "</div></div></div>"
    "<div class=\"flex justify-between items-center gap-3 mt-auto\">";

constexpr std::string_view configureEnd =
    "<div class=\"flex justify-end gap-3\">"
    "<button type=\"submit\" class=\"btn btn-primary\" id=\"next-button\">Next</button>"
    "</div></div></form>";

}  // namespace

Component WelcomePage(std::string mode) {
  // Any other mode, the empty string included, omits the subtitle. Only the bool is captured, so
  // the mode string is not kept.
  bool withSubtitle = mode == "install";
  return Component([withSubtitle](RenderBuffer& out) {
    // Writing the empty view when there is no subtitle adds no bytes and succeeds.
    return writeMarkup(out, welcomeHeading, withSubtitle ? welcomeSubtitle : "", welcomeRest);
  });
}

Component CancelButton() {
  return Component([](RenderBuffer& out) {
    return out.write(
        "<a class=\"btn btn-outline btn-error\" hx-post=\"/fsm/go/cancel\" hx-trigger=\"click\" "
        "hx-target=\"#app\" hx-swap=\"innerHTML\">Cancel</a>");
  });
}

Component ConfigurePage() {
  // The features are copied into the Installable rows, so the component owns its own copies. The
  // rows are built once per call and then reused on every render.
  const auto& features = agentFeatures();
  return Component([placeholder = tokenPlaceholder(build::tokenPrefix),
                    pattern = tokenPattern(build::tokenPrefix),
                    rows = std::array{Installable(features[0]), Installable(features[1]),
                                      Installable(features[2])},
                    cancel = CancelButton()](RenderBuffer& out) {
    // Text makes placeholder and pattern HTML-escaped. Only & ' < > " change, so the pattern's
    // backslashes survive. For the prefix "tk.", the placeholder is "tk...." and the pattern is
    // "^tk\..{54}$".
    return writeMarkup(out, configureStart, Text{placeholder}, tokenPatternAttribute, Text{pattern},
                       configureFields, rows[0], rows[1], rows[2], configureFooter, cancel,
                       configureEnd);
  });
}

const std::array<Feature, 3>& agentFeatures() {
  // Only "agent" is Required, so its box renders checked and disabled. Among the others, only
  // "edr" starts checked.
  static const std::array<Feature, 3> features{{
      {.ID = "agent", .Name = "Tarnwick Agent", .Required = true,
       .Description = "Provides core functionality", .Default = false},
      {.ID = "edr", .Name = "EDR", .Required = false,
       .Description = "Provides threat protection", .Default = true},
      {.ID = "extension", .Name = "Chrome Extension", .Required = false,
       .Description = "Installs the Tarnwick Labs Chrome Extension", .Default = false},
  }};
  return features;
}

std::string tokenPlaceholder(std::string_view prefix) {
  std::string placeholder(prefix);
  placeholder += "...";
  return placeholder;
}

std::string tokenPattern(std::string_view prefix) {
  std::string pattern = "^";
  for (char c : prefix) {
    // Only '.' gets a backslash. Every other character of the prefix is copied as it is, e.g.
    // "ab.c" gives "^ab\.c".
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  // A matching token has exactly 54 characters after the prefix, so its length is the prefix
  // length plus 54.
  pattern += ".{54}$";
  return pattern;
}

}  // namespace components
