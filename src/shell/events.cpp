/*
 * Turns event arguments into the page's JSON array and into masked log text, visiting each variant
 * alternative through one lambda per type. toJson gives up on the whole emission at the first
 * Opaque value, while formatMasked prints it as a placeholder.
 */
#include "shell/events.h"

#include "log/log.h"

namespace shell {

namespace {

// Merges the lambdas' call operators into one visitor, so std::visit calls the lambda that matches
// the held alternative.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::optional<nlohmann::json> toJson(const EventArgs& args) {
  auto array = nlohmann::json::array();
  for (const auto& value : args) {
    // Returning here drops the whole array: for args {"a", Opaque} the result is nullopt, not
    // ["a", null].
    if (std::holds_alternative<Opaque>(value)) return std::nullopt;
    array.push_back(std::visit(
        Overload{
            [](const std::string& text) { return nlohmann::json(text); },
            [](bool b) { return nlohmann::json(b); },
            [](const TextMap& map) { return nlohmann::json(map); },
            [](const core::FormValuesPtr& form) {
              return form ? nlohmann::json(*form) : nlohmann::json(nullptr);
            },
            [](const Opaque&) { return nlohmann::json(nullptr); },
        },
        value));
  }
  return array;
}

std::string formatMasked(const EventValue& value) {
  return std::visit(
      Overload{
          [](const std::string& text) { return text; },
          [](bool b) { return std::string(b ? "true" : "false"); },
          [](const TextMap& map) { return logging::Value(map).text(); },
          [](const core::FormValuesPtr& form) {
            // Only form values go through maskToken; a null pointer prints as "<nil>".
            return form ? core::formatFormValues(core::maskToken(*form)) : std::string("<nil>");
          },
          [](const Opaque&) { return std::string("<opaque>"); },
      },
      value);
}

std::string formatMasked(const EventArgs& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += formatMasked(args[i]);
  }
  out += ']';
  return out;
}

}  // namespace shell
