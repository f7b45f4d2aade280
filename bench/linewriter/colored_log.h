// A synthetic PowerShell-style install log with SGR colours, shared by the
// line writer's benchmark and its comparison with aha.
#pragma once

#include <cstddef>
#include <string>

namespace linewriter {

/// About `bytes` bytes of CR LF terminated output in whole lines of roughly
/// 40 to 120 bytes, many coloured, some holding < > & for the escaper. The
/// same size always gives the same text.
std::string makeColoredLog(size_t bytes);

}  // namespace linewriter
