// The install script an executable fetches, fixed when it is built: each
// installer executable compiles this file with its own address and digest.
#include "app/app.h"

#ifndef TARNWICK_SCRIPT_URL
#error "TARNWICK_SCRIPT_URL must name the install script's address"
#endif
#ifndef TARNWICK_SCRIPT_SHA256
#error "TARNWICK_SCRIPT_SHA256 must give the install script's SHA-256"
#endif

namespace app {

ScriptSource buildScriptSource() { return {TARNWICK_SCRIPT_URL, TARNWICK_SCRIPT_SHA256}; }

}  // namespace app
