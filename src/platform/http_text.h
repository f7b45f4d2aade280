#pragma once
// Small text rules the HTTP clients of both platforms share.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace platform::http_text {

/// `text` in lower case (ASCII), as header names and schemes compare.
inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

/// Whether `text` is an HTTP token (RFC 9110), as a request method must be.
inline bool isToken(std::string_view text) {
  static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
  });
}

}  // namespace platform::http_text
