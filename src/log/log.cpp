/*
 * Builds log lines. Logger puts the local-time prefix and a final line feed on each message and
 * passes the whole line to its sink in one call. formatRecord makes "LEVEL message key=value"
 * text, and info, warn and error send that text through the standard stderr logger. needsQuoting
 * and quoteInto share decodeUtf8 and isInvisible, so a value is quoted exactly when it holds
 * something the escaper would rewrite or that would make the line ambiguous.
 */
#include "log/log.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace logging {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes
// there are not valid UTF-8 (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& rune) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // The lead byte sets the length. ASCII and continuation bytes (0x80 to 0xBF) give 0, and leads
  // above 0xF4 can only encode values beyond U+10FFFF.
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte. For C3 A9, r starts as 0x03 and becomes (0x03 << 6) |
  // 0x29 = 0xE9.
  char32_t r = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum 0x80.
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < minimum[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  rune = r;
  return len;
}

// Non-ASCII code points shown escaped: C1 controls, Unicode spaces and the
// invisible format characters.
bool isInvisible(char32_t r) {
  // Callers pass only non-ASCII code points, so r < 0xA0 means the C1 range 0x80 to 0x9F.
  return r < 0xA0 || r == 0xA0 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB);
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Space, controls, DEL, '=' and '"' force quotes. A backslash alone does not, because in a
      // bare value it is not read as an escape.
      if (b <= 0x20 || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    char32_t rune = 0;
    size_t len = decodeUtf8(s, i, rune);
    // A valid U+FFFD is quoted too, so that it cannot pass for a decoding
    // failure in a bare value.
    if (len == 0 || rune == 0xFFFD || isInvisible(rune)) return true;
    i += len;
  }
  return false;
}

void quoteInto(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02x}", b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    size_t len = decodeUtf8(s, i, rune);
    if (len == 0) {
      // An invalid sequence is written one byte at a time, and each following continuation byte
      // also fails to decode, so every byte becomes its own \xNN.
      out += fmt::format("\\x{:02x}", b);
      ++i;
    } else if (isInvisible(rune)) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(rune));
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the three enumerators.
  return "INFO";
}

template <typename List>
std::string bracketed(const List& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

void record(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  standard().print(formatRecord(level, message, attrs));
}

}  // namespace

Logger::Logger(std::FILE* out)
    : sink_([out](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
      }) {}

Logger::Logger(Sink sink) : sink_(std::move(sink)) {}

void Logger::print(std::string_view message) const {
  std::string line = timestampPrefix();
  line.reserve(line.size() + message.size() + 1);
  line += message;
  // The prefix is never empty, so back() is valid even for an empty message, which becomes the
  // prefix plus a line feed.
  if (line.back() != '\n') line += '\n';
  sink_(line);
}

Logger& standard() {
  // A function-local static, constructed on first use and initialised once even with concurrent
  // callers.
  static Logger logger(stderr);
  return logger;
}

void fatal(std::string_view message) {
  standard().print(message);
  // std::_Exit skips atexit handlers and stdio flushing, so the buffered output is flushed here
  // first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

std::string timestampPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Elements are joined unquoted, so {"a b", "c"} prints as "[a b c]".
Value::Value(const std::vector<std::string>& list) : text_(bracketed(list)) {}
Value::Value(const std::vector<std::string_view>& list) : text_(bracketed(list)) {}

Value::Value(const std::map<std::string, std::string>& map) {
  text_ = "map[";
  bool first = true;
  // std::map iterates in key order, so the output is sorted by key.
  for (const auto& [key, value] : map) {
    if (!first) text_ += ' ';
    first = false;
    text_ += key;
    text_ += ':';
    text_ += value;
  }
  text_ += ']';
}

Value::Value(const core::FormValues& form) : text_(core::formatFormValues(form)) {}

Value Value::preformatted(std::string text) {
  Value v;
  v.text_ = std::move(text);
  return v;
}

std::string quoteIfNeeded(std::string_view value) {
  if (!needsQuoting(value)) return std::string(value);
  std::string out;
  // The two extra bytes are the quotes; escapes can still make the result grow past this.
  out.reserve(value.size() + 2);
  quoteInto(out, value);
  return out;
}

std::string formatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  // The message is appended as given; only keys and values are checked for quoting.
  std::string out(levelName(level));
  out += ' ';
  out += message;
  auto append = [&out](std::string_view text) {
    if (needsQuoting(text)) {
      quoteInto(out, text);
    } else {
      out += text;
    }
  };
  for (const auto& attr : attrs) {
    out += ' ';
    append(attr.key);  // keys follow the values' rules, so "a b=c" cannot be misread
    out += '=';
    append(attr.value.text());
  }
  return out;
}

void info(std::string_view message, std::initializer_list<Attr> attrs) { record(Level::Info, message, attrs); }
void warn(std::string_view message, std::initializer_list<Attr> attrs) { record(Level::Warn, message, attrs); }
void error(std::string_view message, std::initializer_list<Attr> attrs) { record(Level::Error, message, attrs); }

}  // namespace logging
