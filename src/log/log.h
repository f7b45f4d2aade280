// The program's three log outputs. The standard logger writes lines with a
// "YYYY/MM/DD HH:MM:SS " prefix to stderr; the structured logger writes
// "LEVEL message key=value ..." through it; the request logger has a Logger of
// its own on stdout. None of them writes colour sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/form_values.h"

namespace logging {

/// Writes whole lines with the date-and-time prefix to one sink. Each line
/// reaches the sink in one call, so concurrent lines never interleave.
class Logger {
 public:
  /// Receives one complete line, prefix and line feed included.
  using Sink = std::function<void(std::string_view line)>;

  explicit Logger(std::FILE* out);
  explicit Logger(Sink sink);

  /// Writes prefix + message, adding a line feed unless the message ends in one.
  void print(std::string_view message) const;
  void setSink(Sink sink) { sink_ = std::move(sink); }

 private:
  Sink sink_;
};

/// The process's standard logger (stderr).
Logger& standard();

/// Writes the message through the standard logger and ends the process with
/// status 1 at once, without running destructors or waiting for threads.
[[noreturn]] void fatal(std::string_view message);

/// "2026/12/16 20:17:54 " for the current local time.
std::string timestampPrefix();

enum class Level { Info, Warn, Error };

/// A value of a structured log record, already in its readable text form.
/// Lists print as "[a b]", maps as "map[k:v]"; the text is quoted on output
/// when it needs to be (see quoteIfNeeded).
class Value {
 public:
  Value(std::string_view text) : text_(text) {}
  Value(const char* text) : text_(text) {}
  Value(const std::string& text) : text_(text) {}
  Value(bool b) : text_(b ? "true" : "false") {}
  Value(int n) : text_(std::to_string(n)) {}
  Value(long n) : text_(std::to_string(n)) {}
  Value(long long n) : text_(std::to_string(n)) {}
  Value(unsigned long n) : text_(std::to_string(n)) {}
  Value(const std::vector<std::string>& list);
  Value(const std::vector<std::string_view>& list);
  Value(const std::map<std::string, std::string>& map);
  /// Form values as they are; mask the token first where that is due.
  Value(const core::FormValues& form);

  /// A value whose readable form the caller has made already.
  static Value preformatted(std::string text);

  const std::string& text() const { return text_; }

 private:
  Value() = default;
  std::string text_;
};

struct Attr {
  std::string_view key;
  Value value;
};

/// The text after the prefix: "INFO message key=value key2=\"a b\"".
std::string formatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs);

/// The value bare, or double-quoted with escapes when it is empty or holds
/// blanks, '=', quotes, control characters, invalid UTF-8 or other
/// characters that need escaping.
std::string quoteIfNeeded(std::string_view value);

void info(std::string_view message, std::initializer_list<Attr> attrs = {});
void warn(std::string_view message, std::initializer_list<Attr> attrs = {});
void error(std::string_view message, std::initializer_list<Attr> attrs = {});

}  // namespace logging
