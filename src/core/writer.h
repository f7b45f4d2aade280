// The byte sink that components, responses and buffers write into.
#pragma once

#include <string_view>

#include "core/error.h"

namespace core {

/// Something bytes can be written to. A failed write returns its error; what
/// was written before it may already have arrived.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view bytes) = 0;
};

}  // namespace core
