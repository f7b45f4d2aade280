// Helpers for writing a component's markup: fixed text, escaped values and
// nested components in one call that stops at the first failed write.
#pragma once

#include <stop_token>
#include <string_view>

#include "components/component.h"

namespace components {

/// An interpolated value: written HTML-escaped.
struct Text {
  std::string_view value;
};

inline core::Status writePiece(RenderBuffer& out, std::string_view fixed) { return out.write(fixed); }
inline core::Status writePiece(RenderBuffer& out, Text text) { return out.writeEscaped(text.value); }
/// The enclosing render has checked the stop token already, and a nested
/// component only appends to the shared buffer.
inline core::Status writePiece(RenderBuffer& out, const Component& nested) {
  return nested.render(std::stop_token{}, out);
}

/// Writes the pieces in order; returns the first failure and writes nothing after it.
template <typename... Pieces>
core::Status writeMarkup(RenderBuffer& out, const Pieces&... pieces) {
  core::Status status;
  (void)((status = writePiece(out, pieces)).has_value() && ...);
  return status;
}

}  // namespace components
