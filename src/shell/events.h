// Values carried by the shell's event bus. The process-side listeners get
// them as they were emitted (the same objects); the page gets them as JSON.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/form_values.h"

namespace shell {

using TextMap = std::map<std::string, std::string>;

/// Anything else a caller hands to the bus. It reaches process listeners but
/// has no JSON form, so an emission carrying one is not sent to the page.
using Opaque = std::shared_ptr<const std::any>;

/// One event argument: text, boolean, text map, form values, or opaque.
using EventValue = std::variant<std::string, bool, TextMap, core::FormValuesPtr, Opaque>;
using EventArgs = std::vector<EventValue>;

/// The arguments as a JSON array for the page, or nothing when one of them
/// cannot become JSON.
std::optional<nlohmann::json> toJson(const EventArgs& args);

/// "[map[event:next_install from:configure to:install] map[token:[redacted]]]":
/// the readable form for log lines, with every `token` value masked.
std::string formatMasked(const EventArgs& args);
std::string formatMasked(const EventValue& value);

}  // namespace shell
