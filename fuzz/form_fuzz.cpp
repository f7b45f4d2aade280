// Fuzzes URL-encoded form decoding (http::parseQuery, http::parseForm) against
// a plain reference decoder: same values in the same order, an error exactly
// when some pair holds a ';' or a malformed escape, and never an error for
// input without '%' and ';'.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/form.h"

namespace {

using fuzz::check;

// Value of one hex digit in either case, or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a blank, "%XX" a byte; nullopt for a '%' without two hex digits.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Decodes the good pairs of `query` into `into`; false when a pair was bad.
bool referenceDecode(std::string_view query, core::FormValues& into) {
  bool ok = true;
  // Splits on '&'. An empty pair, as from "a&&b" or a trailing '&', is skipped and is not an
  // error.
  for (std::string_view rest = query; !rest.empty();) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // A ';' marks the pair bad, but decoding goes on, so the good pairs after it are still
    // collected.
    if (pair.find(';') != std::string_view::npos) {
      ok = false;
      continue;
    }
    if (pair.empty()) continue;
    // Without '=', the whole pair is the key and the value is empty: "a" gives key "a" with value
    // "".
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) {
      ok = false;
      continue;
    }
    // Repeated keys append, so every value is kept in input order.
    into[*key].push_back(*value);
  }
  return ok;
}

bool isFormType(std::string_view contentType) {
  // Only the part before ';' counts. It is trimmed of blanks and lowercased, so
  // "Application/X-WWW-Form-URLEncoded; charset=utf-8" matches.
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered;
  for (char c : type) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lowered == "application/x-www-form-urlencoded";
}

// Input with neither character cannot hold a bad pair.
bool plain(std::string_view s) { return s.find_first_of("%;") == std::string_view::npos; }

void checkQuery(std::string_view query) {
  core::FormValues got;
  core::Status status = http::parseQuery(query, got);
  core::FormValues want;
  bool ok = referenceDecode(query, want);
  check(got == want, "parseQuery keeps exactly the good pairs, in order");
  check(status.has_value() == ok, "parseQuery fails exactly when a pair is bad");
  if (plain(query)) check(status.has_value(), "a query without '%' and ';' decodes");
}

void checkForm(std::string contentType, std::string target, std::string body) {
  http::Request request;
  request.method = "POST";
  request.headers.add("Content-Type", contentType);
  request.target = std::move(target);
  request.body = std::move(body);

  const bool bodyCounts = isFormType(contentType);
  core::FormValues want;
  bool ok = true;
  // The body is decoded first, so under any key its values come before the query's. Both decodes
  // always run, so want holds every good pair even when one part fails.
  if (bodyCounts) ok = referenceDecode(request.body, want) && ok;
  ok = referenceDecode(request.rawQuery(), want) && ok;

  auto form = http::parseForm(request);
  check(form.has_value() == ok, "parseForm fails exactly when a counted pair is bad");
  // Values are compared only on success; on failure, just the error is checked.
  if (form) check(**form == want, "parseForm gives the body's values, then the query's");
  if (plain(request.rawQuery()) && (!bodyCounts || plain(request.body))) {
    check(form.has_value(), "a form without '%' and ';' decodes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Fixed types cover case, parameter and whitespace variants and non-form types; otherwise a
  // random string of up to 64 bytes is used.
  static const char* const types[] = {
      "application/x-www-form-urlencoded",
      "Application/X-WWW-Form-URLEncoded; charset=utf-8",
      " application/x-www-form-urlencoded\t",
      "multipart/form-data; boundary=x",
      "text/plain",
      "",
  };
  std::string contentType = input.ConsumeBool() ? input.ConsumeRandomLengthString(64)
                                                : types[input.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)];
  std::string target = input.ConsumeRandomLengthString(256);
  std::string body = input.ConsumeRemainingBytesAsString();

  // The same bytes are checked both as a bare query and as the request body.
  checkQuery(body);
  checkForm(std::move(contentType), std::move(target), std::move(body));
  return 0;
}
