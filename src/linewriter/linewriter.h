// Turns the install script's output, a byte stream in chunks of any size, into
// HTML lines: each line is escaped and its SGR colour sequences become spans
// whose `ansi-` classes the page's stylesheet styles.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace linewriter {

/// A byte sink that cuts the stream at every CR and every LF and hands each
/// line, escaped and converted by ansiToHTML, to `fn`. Safe to share between
/// threads: lines reach `fn` one at a time, in the order of their bytes.
class LineCallbackWriter {
 public:
  using Callback = std::function<void(std::string_view html)>;

  explicit LineCallbackWriter(Callback callback) : fn(std::move(callback)) {}

  /// Takes the whole chunk and calls `fn` once per separator byte in it
  /// (so CR LF yields a line and then an empty line). Returns chunk.size().
  size_t Write(std::string_view chunk);

  /// Hands the unterminated remainder, if any, to `fn` as a last line.
  void Flush();

  /// Guards `buf` and serialises Write, Flush and every call of `fn`; `fn`
  /// runs with it held, so `fn` must not call back into this writer.
  std::mutex mu;
  /// The current line's bytes received so far; never holds a separator.
  std::string buf;
  /// Receives each converted line; the view is valid only during the call.
  Callback fn;

 private:
  /// Converts `line` into `html_` and returns it; `mu` must be held.
  std::string_view toHtml(std::string_view line);

  std::string html_;  // reused for every line, so lines allocate nothing once warm
};

/// Replaces every SGR sequence ESC[n(;n)*m of an already escaped text: the
/// exact "0" becomes </span>, anything else <span class="ansi-n ...">, each
/// part kept as written. Other escape sequences stay as they are.
std::string ansiToHTML(std::string_view text);

}  // namespace linewriter
