// Fuzzes the line writer: a random byte stream is written in random chunks,
// with Flush at random points, and the lines must equal those of a plain
// reference model: a line ends at every CR and every LF, is escaped with the
// five-entry table, and every match of the SGR pattern \x1b\[(\d+(;\d+)*)m
// (std::regex here, so the model shares nothing with the hand-written
// scanner) becomes a span tag.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "linewriter/linewriter.h"

namespace {

using fuzz::check;

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string tagFor(const std::string& params) {
  if (params == "0") return "</span>";
  std::string classes;
  size_t start = 0;
  for (size_t semicolon; (semicolon = params.find(';', start)) != std::string::npos; start = semicolon + 1) {
    classes += "ansi-" + params.substr(start, semicolon - start) + " ";
  }
  classes += "ansi-" + params.substr(start);
  return "<span class=\"" + escape(classes) + "\">";
}

std::string referenceAnsiToHtml(const std::string& text) {
  static const std::regex sgr("\x1b\\[(\\d+(;\\d+)*)m");
  std::string out;
  auto copied = text.begin();
  for (std::sregex_iterator it(text.begin(), text.end(), sgr), end; it != end; ++it) {
    out.append(copied, (*it)[0].first);
    out += tagFor((*it)[1].str());
    copied = (*it)[0].second;
  }
  out.append(copied, text.end());
  return out;
}

// The writer's rules, one byte at a time.
struct Model {
  std::string buf;
  std::vector<std::string> lines;

  void write(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n' || c == '\r') {
        emit();
      } else {
        buf += c;
      }
    }
  }
  void flush() {
    if (!buf.empty()) emit();
  }
  void emit() {
    lines.push_back(referenceAnsiToHtml(escape(buf)));
    buf.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The stream comes first so that seeds read as the text they hold; the
  // bytes after it choose the chunk sizes and the flushes.
  std::string stream = input.ConsumeRandomLengthString(size);

  std::vector<std::string> lines;
  linewriter::LineCallbackWriter writer([&lines](std::string_view html) { lines.emplace_back(html); });
  Model model;

  std::string_view rest = stream;
  while (!rest.empty()) {
    size_t length = input.remaining_bytes() > 0 ? input.ConsumeIntegralInRange<size_t>(0, rest.size()) : rest.size();
    std::string_view chunk = rest.substr(0, length);
    rest.remove_prefix(length);
    check(writer.Write(chunk) == chunk.size(), "Write takes the whole chunk");
    model.write(chunk);
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      writer.Flush();
      model.flush();
    }
  }
  writer.Flush();
  model.flush();

  check(lines == model.lines, "the writer's lines equal the model's");
  check(writer.buf.empty(), "nothing is left after Flush");
  check(linewriter::ansiToHTML(stream) == referenceAnsiToHtml(stream), "ansiToHTML equals the SGR pattern's rules");
  return 0;
}
