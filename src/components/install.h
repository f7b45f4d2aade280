// The Installation screen: the live log of the running installation.
#pragma once

#include "components/component.h"

namespace components {

/// The Installation screen, followed by the script that feeds its log view
/// from the "log:append" events of the installation.
Component InstallPage();

}  // namespace components
