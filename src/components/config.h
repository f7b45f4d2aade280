// The first two screens of the wizard, Welcome and Configuration, and the
// Cancel control that asks the wizard to end.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "components/component.h"
#include "components/feature.h"

namespace components {

/// The Welcome screen. Only the mode "install" shows the subtitle.
Component WelcomePage(std::string mode);

/// An outline button that posts the wizard's `cancel` event; inside a form it
/// sends that form's values along, unvalidated.
Component CancelButton();

/// The Configuration screen: a form with the token and backend URL on one
/// tab and the agent's component rows on the other; Next submits it.
Component ConfigurePage();

/// The component rows the Configuration screen offers, in their order.
const std::array<Feature, 3>& agentFeatures();

/// The token field's placeholder: the prefix followed by "...".
std::string tokenPlaceholder(std::string_view prefix);

/// The token field's pattern: the prefix taken literally, then any 54
/// characters, anchored at both ends.
std::string tokenPattern(std::string_view prefix);

}  // namespace components
