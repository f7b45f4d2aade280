/*
 * Tests that LineCallbackWriter cuts a byte stream into lines, HTML-escapes each line and turns
 * SGR escape sequences into span tags before handing the line to its callback. A table of
 * hand-picked cases runs through feed(). A threaded test checks that concurrent Write calls never
 * interleave or overlap callback invocations. Two randomized tests compare the writer, and
 * ansiToHTML alone, against a simple regex model built from referenceEscape, referenceAnsi and
 * referenceLines.
 */
#include "linewriter/linewriter.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace linewriter {
namespace {

using Lines = std::vector<std::string>;

/// Feeds chunks into a writer, then flushes it `flushes` times, and returns
/// every line the callback received.
Lines feed(const std::vector<std::string>& chunks, int flushes = 0) {
  Lines lines;
  LineCallbackWriter writer([&](std::string_view line) { lines.emplace_back(line); });
  for (const std::string& chunk : chunks) {
    // Write must report every byte of a chunk as taken; for the empty chunk that is zero.
    EXPECT_EQ(writer.Write(chunk), chunk.size());
  }
  // Running Flush more than once shows that only the first flush delivers the held remainder; the
  // "flush delivers the remainder once" case uses two flushes and still expects one line.
  for (int i = 0; i < flushes; ++i) writer.Flush();
  return lines;
}

// One table row: the name is printed on failure, the chunks are written in order, then the writer
// is flushed `flushes` times, and the callback must receive exactly `lines`.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  int flushes;
  Lines lines;
};

TEST(LineCallbackWriter, TurnsChunksIntoHtmlLines) {
  const std::string span31 = "<span class=\"ansi-31\">";
  // Escaping runs before conversion and never touches ESC, '[', digits, ';' or 'm', so a sequence
  // next to '<' still converts. A parameter list converts only when every parameter has at least
  // one digit. Only the exact list "0" is a reset, so "00" and "0;31" open spans.
  const std::vector<Case> cases = {
      // Cutting the stream into lines.
      {"empty chunk", {""}, 0, {}},
      {"no separator yet", {"abc"}, 0, {}},
      {"flush delivers the remainder once", {"abc"}, 2, {"abc"}},
      {"flush after a separator delivers nothing", {"a\n"}, 1, {"a"}},
      {"line split over chunks", {"hel", "lo\nwor", "ld\n"}, 0, {"hello", "world"}},
      {"CR LF gives an empty line", {"a\r\nb\n"}, 0, {"a", "", "b"}},
      {"LF LF gives an empty line", {"x\n\n"}, 0, {"x", ""}},
      {"CR alone ends a line", {"50%\r100%\n"}, 0, {"50%", "100%"}},
      {"CR and LF in separate chunks", {"a\r", "\nb"}, 1, {"a", "", "b"}},
      {"separator inside a sequence", {"\x1b[31\nm\n"}, 0, {"\x1b[31", "m"}},
      // Escaping.
      {"all five escaped", {"&'<>\"\n"}, 0, {"&amp;&#39;&lt;&gt;&#34;"}},
      {"less-than next to SGR", {"<\x1b[31m>x\x1b[0m&\n"}, 0,
       {"&lt;" + span31 + "&gt;x</span>&amp;"}},
      {"invalid UTF-8 and controls unchanged", {"\xff\xfe\xc3(\t\x01\n"}, 0,
       {"\xff\xfe\xc3(\t\x01"}},
      // Conversion.
      {"reset", {"\x1b[0m\n"}, 0, {"</span>"}},
      {"one parameter", {"\x1b[31m\n"}, 0, {span31}},
      {"two parameters", {"\x1b[1;31m\n"}, 0, {"<span class=\"ansi-1 ansi-31\">"}},
      {"0;31 is not a reset", {"\x1b[0;31m\n"}, 0, {"<span class=\"ansi-0 ansi-31\">"}},
      {"00 is not a reset", {"\x1b[00m\n"}, 0, {"<span class=\"ansi-00\">"}},
      {"256 colours", {"\x1b[38;5;208m\n"}, 0, {"<span class=\"ansi-38 ansi-5 ansi-208\">"}},
      {"no parameter", {"\x1b[m\n"}, 0, {"\x1b[m"}},
      {"leading semicolon", {"\x1b[;1m\n"}, 0, {"\x1b[;1m"}},
      {"trailing semicolon", {"\x1b[1;31;m\n"}, 0, {"\x1b[1;31;m"}},
      {"doubled semicolon", {"\x1b[1;;31m\n"}, 0, {"\x1b[1;;31m"}},
      {"other final letter", {"\x1b[2K\n"}, 0, {"\x1b[2K"}},
      {"cut off at line end", {"a\x1b[31\n\x1b\n"}, 0, {"a\x1b[31", "\x1b"}},
      {"text between matches", {"a\x1b[1mb c\x1b[0md\n"}, 0,
       {"a<span class=\"ansi-1\">b c</span>d"}},
      {"resets without open span", {"\x1b[0m\x1b[0mdone\n"}, 0, {"</span></span>done"}},
      {"sequence split over chunks", {"\x1b[3", "1mred\n"}, 0, {span31 + "red"}},
      {"failed start then a match", {"\x1b[1\x1b[31mok\n"}, 0, {"\x1b[1" + span31 + "ok"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed(c.chunks, c.flushes), c.lines) << c.name;
  }
}

TEST(LineCallbackWriter, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 2000;
  Lines received;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> overlapped{false};
  // exchange returns the previous flag, so true means another callback was still running when this
  // one began.
  LineCallbackWriter writer([&](std::string_view line) {
    if (inCallback.exchange(true)) overlapped = true;
    std::this_thread::yield();  // invites another writer in, were the lock missing
    received.emplace_back(line);
    inCallback = false;
  });

  auto lineOf = [](int thread, int n) {
    return fmt::format("t{} n{} {}", thread, n, std::string(n % 50, 'x'));
  };
  {
    // The latch holds every writer until all four have arrived, so their writes contend from the
    // start.
    std::latch start(kThreads);
    // The jthreads join when this block ends, so every Write has returned before the checks below
    // run.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        start.arrive_and_wait();
        // Chunks of one to five whole lines, each line ended by LF or CR.
        std::mt19937 rng(t);
        // Each chunk holds one to five whole lines. Each line ends in a single CR or LF, never CR
        // LF, so no empty lines arise and the total stays fixed.
        for (int n = 0; n < kLinesPerThread;) {
          std::string chunk;
          // k starts between 1 and 5 and also stops when the thread runs out of lines.
          for (int k = 1 + rng() % 5; k > 0 && n < kLinesPerThread; --k, ++n) {
            chunk += lineOf(t, n) + (rng() % 2 ? "\n" : "\r");
          }
          writer.Write(chunk);
        }
      });
    }
  }

  EXPECT_FALSE(overlapped);
  // 4 threads × 2000 lines gives 8000 lines, with none lost or split.
  ASSERT_EQ(received.size(), size_t{kThreads * kLinesPerThread});
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive whole and in order
  for (const std::string& line : received) {
    // A line that came out interleaved would not start with "t<digit>", which the next assert
    // catches before it is used as an index.
    const int thread = line[1] - '0';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    EXPECT_EQ(line, lineOf(thread, next[thread]++));
  }
}

// A straightforward model of the writer: split the whole stream at every CR
// and LF, escape, then replace the regular expression's matches.
std::string referenceEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only these five bytes change; ESC, CR, controls and invalid UTF-8 pass through unchanged.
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

std::string referenceAnsi(const std::string& text) {
  // Each parameter needs at least one digit and parameters are separated by single semicolons, so
  // "ESC[m", "ESC[;1m" and "ESC[1;;31m" do not match and stay as text.
  static const std::regex sgr(R"(\x1b\[(\d+(;\d+)*)m)");
  std::string out;
  // copied marks the end of the previous match; the text between matches is copied unchanged.
  auto copied = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), sgr), end; it != end; ++it) {
    const std::smatch& match = *it;
    out.append(copied, match[0].first);
    const std::string params = match[1].str();
    // Only the exact string "0" resets.
    if (params == "0") {
      out += "</span>";
    } else {
      // Each ';' becomes " ansi-", so "1;31" gives class "ansi-1 ansi-31".
      out += "<span class=\"ansi-" + std::regex_replace(params, std::regex(";"), " ansi-") + "\">";
    }
    copied = match[0].second;
  }
  out.append(copied, text.cend());
  return out;
}

Lines referenceLines(const std::string& stream) {
  Lines lines;
  std::string line;
  for (char c : stream) {
    // CR and LF each end a line on their own, so "a\r\nb" yields "a", "" and "b".
    if (c == '\r' || c == '\n') {
      lines.push_back(referenceAnsi(referenceEscape(line)));
      line.clear();
    } else {
      line += c;
    }
  }
  // A non-empty remainder becomes a last line, which matches feeding the writer and then flushing
  // once.
  if (!line.empty()) lines.push_back(referenceAnsi(referenceEscape(line)));
  return lines;
}

TEST(LineCallbackWriter, MatchesRegexModelOnRandomStreams) {
  // ESC, '[' and ';' are repeated so that complete and nearly complete sequences turn up often,
  // cut by CR, LF and chunk boundaries.
  static constexpr std::string_view kAlphabet = "\x1b\x1b\x1b[[[;;0123456789mmK<&\r\nab";
  std::mt19937 rng(20240611);
  for (int round = 0; round < 1500; ++round) {
    std::string stream;
    for (int n = rng() % 80; n > 0; --n) stream += kAlphabet[rng() % kAlphabet.size()];

    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < stream.size();) {
      // Sizes run from 0 to 11, so empty chunks occur; min keeps the last chunk inside the stream.
      const size_t size = std::min<size_t>(rng() % 12, stream.size() - pos);
      chunks.push_back(stream.substr(pos, size));
      pos += size;
    }

    const Lines expected = referenceLines(stream);
    // ASSERT stops at the first mismatch and prints the stream that produced it.
    ASSERT_EQ(feed(chunks, 1), expected) << "stream: " << testing::PrintToString(stream);
  }
}

TEST(AnsiToHtml, MatchesRegexModelOnEscapedText) {
  // There is no CR or LF here because ansiToHTML works on a single line. '&', '#', 'l' and 't' let
  // entity-like text appear, which the conversion must pass through unchanged.
  static constexpr std::string_view kAlphabet = "\x1b\x1b[[;;;0019mmK&#lt";
  std::mt19937 rng(7);
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    for (int n = rng() % 40; n > 0; --n) text += kAlphabet[rng() % kAlphabet.size()];
    ASSERT_EQ(ansiToHTML(text), referenceAnsi(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace linewriter
