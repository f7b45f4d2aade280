// Errors as values: an Error carries its text and, when it wraps another one,
// that cause, so "failed to download %s: %w" reads the same in code and logs.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace core {

/// An error's text and, optionally, the error it wraps. Cheap to copy: the
/// cause chain is shared.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  /// The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  /// True when this error or one of its causes has exactly `text`.
  bool contains(std::string_view text) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->message_ == text) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// Makes an error from a format, filled like fmt::format.
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

/// Wraps `cause`: the format's last `{}` takes the cause's text, and the cause
/// stays reachable through Error::cause().
template <typename... Args>
Error wrap(Error cause, fmt::format_string<Args..., const std::string&> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)..., cause.message());
  return Error(std::move(text), std::move(cause));
}

/// The error of an operation whose stop token was triggered.
inline Error cancelled() { return Error("context canceled"); }

}  // namespace core
