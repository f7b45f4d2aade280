/*
 * Decodes URL-encoded forms. parseForm reads the body only for the urlencoded media type, then
 * appends the query string's pairs; both go through parseQuery, which splits on '&' and unescapes
 * keys and values. A malformed escape's error text renders the offending bytes with quoted(). Body
 * and query are both parsed before any error is returned, and a body error is reported before a
 * query error.
 */
#include "http/form.h"

#include <algorithm>

#include <fmt/format.h>

namespace http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex byte; unescape treats it the same as a missing byte.
  return -1;
}

// The offending escape as a double-quoted Go string literal, so error texts
// read like those of the browsers' own server libraries. The escape is at
// most three bytes, so only a two-byte UTF-8 sequence can appear whole.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (b >= 0xC2 && b <= 0xDF && (next & 0xC0) == 0x80) {
      unsigned rune = ((b & 0x1Fu) << 6) | (next & 0x3Fu);
      // C1 controls, no-break space and soft hyphen are not printable.
      if (rune < 0xA1 || rune == 0xAD) {
        out += fmt::format("\\u{:04x}", rune);
      } else {
        out.append(s.substr(i, 2));
      }
      ++i;
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      static constexpr std::string_view named = "\a\b\f\n\r\t\v";
      static constexpr std::string_view letters = "abfnrtv";
      size_t k = named.find(static_cast<char>(b));
      // Control bytes that have a letter escape become that escape, e.g. "\n". Any other byte
      // becomes \xNN: 0x7F gives "\x7f", and a lone 0xC3 gives "\xc3".
      out += k != std::string_view::npos ? fmt::format("\\{}", letters[k]) : fmt::format("\\x{:02x}", b);
    }
  }
  out += '"';
  return out;
}

// Undoes the form encoding: '+' is a blank, "%XX" a byte.
core::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // When no '+' or '%' remains, find_first_of returns npos; min clamps it to the size, so the
    // rest is copied in one piece.
    size_t special = std::min(s.find_first_of("+%", i), s.size());
    out.append(s.substr(i, special - i));
    i = special;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out += ' ';
      ++i;
      continue;
    }
    // "%41" decodes to 'A'. For "%4" at the end, the low digit is missing, so it fails; substr
    // clamps, and the error quotes "%4".
    int high = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int low = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (high < 0 || low < 0) return core::fail("invalid URL escape {}", quoted(s.substr(i, 3)));
    // The decoded byte may have any value, NUL included; it is not checked as UTF-8.
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

// The media type of a Content-Type value, without parameters, lower-cased.
std::string mediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered(type);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

core::Status parseQuery(std::string_view query, core::FormValues& into) {
  core::Status first;
  auto note = [&first](core::Error error) {
    // Only the first error is kept. Later errors are dropped, but decoding goes on.
    if (first) first = std::unexpected(std::move(error));
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);

    // A pair that contains ';' is skipped whole, even when it would otherwise decode.
    if (pair.find(';') != std::string_view::npos) {
      note(core::Error("invalid semicolon separator in query"));
      continue;
    }
    // Empty pairs, as from "&&" or a trailing '&', are skipped without an error.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq));
    if (!key) {
      note(std::move(key.error()));
      continue;
    }
    // A pair without '=' gets an empty value: "a" adds a:[""].
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) {
      note(std::move(value.error()));
      continue;
    }
    // Values are appended, so repeated keys keep their order: "a=1&a=2" gives a:[1 2].
    into[std::move(*key)].push_back(std::move(*value));
  }
  return first;
}

core::Result<core::FormValuesPtr> parseForm(const Request& request) {
  auto form = std::make_shared<core::FormValues>();
  core::Status status;
  // The Content-Type is compared after its parameters are dropped and it is lower-cased, so
  // "Application/X-WWW-Form-Urlencoded; charset=utf-8" matches.
  if (mediaType(request.headers.get("Content-Type")) == "application/x-www-form-urlencoded") {
    if (request.body.size() > maxFormBody) return core::fail("http: POST too large");
    status = parseQuery(request.body, *form);
  }
  // The query is parsed even when the body failed. Its pairs come after the body's, so firstValue
  // prefers the body's value.
  core::Status queryStatus = parseQuery(request.rawQuery(), *form);
  // On any error, the partly filled form is discarded.
  if (!status) return std::unexpected(std::move(status.error()));
  if (!queryStatus) return std::unexpected(std::move(queryStatus.error()));
  return form;
}

}  // namespace http
