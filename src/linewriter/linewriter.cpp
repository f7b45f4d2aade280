#include "linewriter/linewriter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/html.h"

namespace linewriter {
namespace {

constexpr char kEsc = '\x1b';

// Bytes at which the converter must stop and look: the escape character, and
// with escaping also the five characters of the HTML escaping table. Built at
// compile time from that table, so the two can never disagree.
using StopTable = std::array<bool, 256>;

constexpr StopTable makeStops(bool escaping) {
  StopTable stops{};
  stops[static_cast<unsigned char>(kEsc)] = true;
  if (escaping) {
    for (int c = 0; c < 256; ++c) {
      if (!core::htmlEscapeOf(static_cast<char>(c)).empty()) stops[c] = true;
    }
  }
  return stops;
}

constexpr StopTable kStopsEscaping = makeStops(true);
constexpr StopTable kStopsSgrOnly = makeStops(false);

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the SGR sequence that starts at text[0], or 0 if none does.
//
// This is the regular expression \x1b\[(\d+(;\d+)*)m anchored at text[0],
// written out by hand: after "ESC[" comes a non-empty run of ASCII digits,
// then either 'm' (the end) or ';' and another non-empty run. A run is always
// taken whole, because the byte after it must be ';' or 'm', never a digit;
// so at most one match can start at a position, no backtracking is needed,
// and a failed start only means trying the next escape character.
size_t sgrLength(std::string_view text) {
  if (text.size() < 4 || text[0] != kEsc || text[1] != '[') return 0;
  size_t i = 2;
  for (;;) {
    const size_t runStart = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == runStart || i == text.size()) return 0;
    if (text[i] == 'm') return i + 1;
    if (text[i] != ';') return 0;
    ++i;
  }
}

// Appends the tag for the parameter text of one SGR sequence (its digits and
// semicolons). The class list is "ansi-" plus ASCII digits and blanks, none of
// which the escaping table touches, so escaping it would change nothing.
void appendTag(std::string& out, std::string_view params) {
  if (params == "0") {
    out.append("</span>");
    return;
  }
  out.append("<span class=\"ansi-");
  for (size_t semicolon; (semicolon = params.find(';')) != std::string_view::npos;) {
    out.append(params.substr(0, semicolon));
    out.append(" ansi-");
    params.remove_prefix(semicolon + 1);
  }
  out.append(params);
  out.append("\">");
}

// The first byte in [p, end) that `stops` marks, or end. Tests eight bytes
// per branch, since most bytes are plain; a third fewer instructions per
// byte than a plain byte loop on coloured output.
template <const StopTable& stops>
const char* findStop(const char* p, const char* end) {
  auto stop = [](char c) { return stops[static_cast<unsigned char>(c)]; };
  while (end - p >= 8 && !(stop(p[0]) | stop(p[1]) | stop(p[2]) | stop(p[3]) |
                           stop(p[4]) | stop(p[5]) | stop(p[6]) | stop(p[7]))) {
    p += 8;
  }
  while (p != end && !stop(*p)) ++p;
  return p;
}

// One left-to-right pass over `text` that copies plain runs whole and stops
// only at the bytes `stops` marks.
//
// With escaping, the result equals escaping first and converting afterwards:
// an SGR sequence holds none of the five escaped characters, and their
// replacements hold no escape character, so the sequences found in the raw
// text are exactly those the pattern finds in the escaped text.
template <const StopTable& stops>
void convert(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const char* const end = text.data() + text.size();
  const char* copied = text.data();  // [copied, p) is plain and not yet in `out`
  for (const char* p = findStop<stops>(copied, end); p != end; p = findStop<stops>(p, end)) {
    size_t taken = 1;
    if (*p == kEsc) {
      taken = sgrLength(std::string_view(p, end - p));
      if (taken == 0) {  // not an SGR sequence: the escape stays as it is
        ++p;
        continue;
      }
    }
    out.append(copied, p);
    if (*p == kEsc) {
      appendTag(out, std::string_view(p + 2, taken - 3));
    } else {
      out.append(core::htmlEscapeOf(*p));
    }
    p += taken;
    copied = p;
  }
  out.append(copied, end);
}

// Finds the next CR or LF with one memchr per byte value, remembering where
// each was last found: in CR LF text every search then runs once per line
// instead of rescanning, and a chunk without CR costs a single search for it.
class SeparatorFinder {
 public:
  explicit SeparatorFinder(std::string_view text)
      : text_(text), cr_(find('\r', 0)), lf_(find('\n', 0)) {}

  /// Position of the first CR or LF at or after `from`, or npos.
  size_t next(size_t from) {
    if (cr_ < from) cr_ = find('\r', from);
    if (lf_ < from) lf_ = find('\n', from);
    return std::min(cr_, lf_);
  }

 private:
  size_t find(char c, size_t from) const {
    if (from >= text_.size()) return std::string_view::npos;
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<const char*>(hit) - text_.data() : std::string_view::npos;
  }

  std::string_view text_;
  size_t cr_;  // npos once none is left
  size_t lf_;
};

}  // namespace

std::string ansiToHTML(std::string_view text) {
  std::string out;
  convert<kStopsSgrOnly>(out, text);
  return out;
}

std::string_view LineCallbackWriter::toHtml(std::string_view line) {
  html_.clear();
  convert<kStopsEscaping>(html_, line);  // escaping and ansiToHTML in one pass
  return html_;
}

size_t LineCallbackWriter::Write(std::string_view chunk) {
  std::lock_guard lock(mu);
  SeparatorFinder separators(chunk);
  size_t pos = 0;
  for (size_t end; (end = separators.next(pos)) != std::string_view::npos; pos = end + 1) {
    std::string_view line = chunk.substr(pos, end - pos);
    if (!buf.empty()) {  // the line began in an earlier chunk
      buf.append(line);
      line = buf;
    }
    const std::string_view html = toHtml(line);
    buf.clear();  // keeps its storage for the next line
    fn(html);
  }
  buf.append(chunk.substr(pos));
  return chunk.size();
}

void LineCallbackWriter::Flush() {
  std::lock_guard lock(mu);
  if (buf.empty()) return;
  const std::string_view html = toHtml(buf);
  buf.clear();
  fn(html);
}

}  // namespace linewriter
