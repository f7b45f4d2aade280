// Server-rendered HTML components. A component is a value that writes its
// markup into a writer when rendered; the outermost render takes a 4096-byte
// buffer from a process-wide pool and nested components write into it.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "core/error.h"
#include "core/writer.h"

namespace components {

class RenderBuffer;

/// Markup that can be rendered any number of times. Building one only
/// captures its arguments; all work happens in render().
class Component {
 public:
  using Body = std::function<core::Status(RenderBuffer& out)>;

  explicit Component(Body body) : body_(std::move(body)) {}

  /// Returns the stop token's error without writing anything when it was
  /// triggered; otherwise writes the markup and returns the first failed
  /// write's error, or the final flush's when there was none.
  core::Status render(std::stop_token stop, core::Writer& out) const;

 private:
  Body body_;
};

/// A pooled buffered writer pointed at a destination. Fixed text goes in
/// unchanged (write), interpolated values escaped (writeEscaped).
class RenderBuffer : public core::Writer {
 public:
  static constexpr size_t capacity = 4096;

  core::Status write(std::string_view bytes) override;
  /// Writes `text` with & ' < > " replaced by their HTML references.
  core::Status writeEscaped(std::string_view text);
  /// Hands what is buffered to the destination.
  core::Status flush();

 private:
  friend class Component;
  friend class BufferPool;
  RenderBuffer();
  core::Writer* destination_ = nullptr;
  size_t used_ = 0;
  char data_[capacity];
};

}  // namespace components
