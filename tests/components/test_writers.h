// Writers that record or refuse what components render into them.
#pragma once

#include <string>
#include <string_view>

#include "core/writer.h"

namespace components::testing {

/// Keeps every byte and counts the writes that brought them.
class RecordingWriter : public core::Writer {
 public:
  core::Status write(std::string_view bytes) override {
    ++writes;
    text.append(bytes);
    return {};
  }
  std::string text;
  int writes = 0;
};

/// Accepts `okWrites` writes, then fails every later one with "disk full".
class FailingWriter : public core::Writer {
 public:
  explicit FailingWriter(int okWrites = 0) : okWrites_(okWrites) {}
  core::Status write(std::string_view bytes) override {
    ++attempts;
    if (attempts > okWrites_) return std::unexpected(core::Error("disk full"));
    text.append(bytes);
    return {};
  }
  std::string text;
  int attempts = 0;

 private:
  int okWrites_;
};

}  // namespace components::testing
