// The selectable rows of the Configuration screen: one per installable
// component of the agent.
#pragma once

#include <string>

#include "components/component.h"

namespace components {

/// One installable component of the agent as the Configuration screen offers
/// it. `ID` names the row's checkbox, and so the form field its choice is
/// submitted under; `Default` matters only when `Required` is clear.
struct Feature {
  std::string ID;
  std::string Name;
  bool Required = false;
  std::string Description;
  bool Default = false;
};

/// The row of one feature: a label wrapping its checkbox, its name and its
/// description. A required feature's box is checked and disabled.
Component Installable(Feature feature);

}  // namespace components
