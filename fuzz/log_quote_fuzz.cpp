// Fuzzes the structured logger's value quoting (logging::quoteIfNeeded): the
// output never holds a raw control byte; a bare value is the input itself,
// non-empty, valid UTF-8 and free of blanks, '=' and '"'; a quoted one reads
// back to the input through a plain unquoter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "log/log.h"

namespace {

using fuzz::check;

// Value of one hexadecimal digit in either case, or -1 for any other character, which hexNumber
// turns into a failed read.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes chosen by its size: 0xE9 is below 0x800, so it
// becomes 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// Reads `digits` hex digits at s[i]; nullopt when they are not all there.
std::optional<uint32_t> hexNumber(std::string_view s, size_t i, size_t digits) {
  // Checked before any digit is read, so an escape cut off at the end of the text gives nullopt
  // instead of reading past it.
  if (i + digits > s.size()) return std::nullopt;
  uint32_t n = 0;
  for (size_t k = 0; k < digits; ++k) {
    int d = hex(s[i + k]);
    if (d < 0) return std::nullopt;
    n = n * 16 + static_cast<uint32_t>(d);
  }
  return n;
}

// Undoes the quoting: "..." with \" \\ \a \b \f \n \r \t \v \xHH \uHHHH.
// nullopt for anything else, an unescaped quote inside included.
std::optional<std::string> unquote(std::string_view quoted) {
  // Both quotes are required: a lone '"' of size 1 fails here, as does a value quoted at one end
  // only.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A quote inside must be escaped; a bare one means the quoted text ended early, so the whole
    // output is rejected.
    if (s[i] == '"') return std::nullopt;
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash as the last character has nothing left to escape.
    if (++i == s.size()) return std::nullopt;
    // simple and meaning are parallel: the escape letter at position k stands for the byte at
    // position k, so 'n' at 5 gives '\n'.
    static constexpr std::string_view simple = "\"\\abfnrtv";
    static constexpr std::string_view meaning = "\"\\\a\b\f\n\r\t\v";
    if (size_t k = simple.find(s[i]); k != std::string_view::npos) {
      out += meaning[k];
    } else if (s[i] == 'x' || s[i] == 'u') {
      size_t digits = s[i] == 'x' ? 2 : 4;
      auto n = hexNumber(s, i + 1, digits);
      if (!n) return std::nullopt;
      if (s[i] == 'x') {
        out += static_cast<char>(*n);
      } else {
        appendUtf8(out, *n);
      }
      // Skips the digits; the loop's ++i then moves past the last one.
      i += digits;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3,
    // 11110xxx 4; a continuation byte, or 0xF8 and above, gives 0 and fails.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps only the lead byte's payload bits: for len 2 the mask is 0xFF >> 3 = 0x1F.
    uint32_t rune = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      rune = (rune << 6) | (c & 0x3F);
    }
    // minimum rejects overlong forms: C0 80 decodes to 0, below minimum[2] = 0x80. Values past
    // U+10FFFF and UTF-16 surrogates fail as well.
    static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (rune < minimum[len] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool isControl(char c) {
  auto b = static_cast<unsigned char>(c);
  // C0 controls and DEL only; bytes 0x80 and above are not counted as controls.
  return b < 0x20 || b == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string out = logging::quoteIfNeeded(value);

  for (char c : out) check(!isControl(c), "no raw control byte in the output");
  // An output that does not begin with a quote counts as bare, so a bare value may not start with
  // '"', which the check on '"' below also requires.
  if (out.empty() || out.front() != '"') {
    check(out == value, "a bare value is the input itself");
    check(!out.empty(), "an empty value is quoted");
    check(out.find_first_of(" =\"") == std::string::npos, "a bare value holds no blank, '=' or '\"'");
    check(validUtf8(out), "a bare value is valid UTF-8");
  } else {
    auto back = unquote(out);
    check(back.has_value(), "a quoted value is well formed");
    check(back && *back == value, "a quoted value reads back to the input");
  }
  // formatRecord must place the value exactly as quoteIfNeeded renders it, after the upper-case
  // level, the message and the key.
  check(logging::formatRecord(logging::Level::Info, "m", {{"k", value}}) == "INFO m k=" + out,
        "a record writes the value as quoteIfNeeded does");
  return 0;
}
