/*
 * Renders one Feature as a checkbox row. The ID, name and description go through Text and are
 * escaped; the fixed markup and the checkbox state are written raw.
 */
#include "components/feature.h"

#include <utility>

#include "components/markup.h"

namespace components {

namespace {

std::string_view checkboxState(const Feature& feature) {
  // Required is tested first, so a required feature shows as checked even when Default is false.
  if (feature.Required) return " checked disabled";
  if (feature.Default) return " checked";
  return "";
}

}  // namespace

Component Installable(Feature feature) {
  // The feature is moved into the lambda, so the strings that the Text views point at live as long
  // as the component.
  return Component([feature = std::move(feature)](RenderBuffer& out) {
    return writeMarkup(
        out,
        "<label for=\"", Text{feature.ID},
        "\" class=\"group flex items-start px-3 py-3 even:bg-base-200 gap-3 cursor-pointer rounded "
        "hover:bg-base-300 transition-colors duration-150\"><input type=\"checkbox\" id=\"",
        Text{feature.ID}, "\" class=\"checkbox mt-1\"", checkboxState(feature), " name=\"",
        Text{feature.ID}, "\"><div><div class=\"label-text text-sm\">", Text{feature.Name}, " ",
        feature.Required ? "<span class=\"text-sm text-base-content/60\">(required)</span>" : "",
        "</div><p class=\"text-sm text-base-content/70\">", Text{feature.Description},
        "</p></div></label>");
  });
}

}  // namespace components
