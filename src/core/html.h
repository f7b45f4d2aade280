// HTML escaping: & ' < > " become &amp; &#39; &lt; &gt; &#34;, nothing else
// changes. Components, the line writer and the installation's failure lines
// all escape with it.
#pragma once

#include <string>
#include <string_view>

namespace core {

/// Appends `text` to `out`, escaped.
void appendEscaped(std::string& out, std::string_view text);

inline std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

/// The replacement for byte `c`, or an empty view when it stays as it is.
constexpr std::string_view htmlEscapeOf(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    default: return {};
  }
}

}  // namespace core
