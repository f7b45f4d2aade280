// The Done screen: the end of a successful installation.
#pragma once

#include "components/component.h"

namespace components {

/// The Done screen; its Close button posts the wizard's `finish` event.
Component DonePage();

}  // namespace components
