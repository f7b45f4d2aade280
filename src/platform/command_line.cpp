/*
 * Builds a Windows command line by quoting each piece on its own and joining the pieces with
 * single blanks.
 */
#include "platform/command_line.h"

namespace platform {

std::string quoteWindowsArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  bool hasQuoteOrBackslash = argument.find_first_of("\"\\") != std::string_view::npos;
  bool hasBlank = argument.find_first_of(" \t\n\v") != std::string_view::npos;
  // Text with no quote, backslash or blank passes through untouched.
  if (!hasQuoteOrBackslash && !hasBlank) return std::string(argument);

  std::string out;
  if (hasBlank) out += '"';
  size_t backslashes = 0;
  // Backslashes are copied as they come and only a following quote makes them count: a\"b becomes
  // a\\\"b, with one backslash copied, two more added, then the quote.
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (hasBlank) {
    out.append(backslashes, '\\');  // so they do not escape the closing quote
    out += '"';
  }
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArgument(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace platform
