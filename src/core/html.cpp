/*
 * Escapes by appending each run of unchanged bytes in one piece and inserting a replacement
 * wherever one is needed.
 */
#include "core/html.h"

#include <cstring>

namespace core {

void appendEscaped(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement = htmlEscapeOf(text[i]);
    if (replacement.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(replacement);
    start = i + 1;
  }
  // Appends what follows the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.substr(start));
}

}  // namespace core
