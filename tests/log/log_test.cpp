#include "log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace logging {
namespace {

TEST(QuoteIfNeeded, QuotesOnlyWhatWouldNotReadBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"welcome", "welcome"},
      {"C:\\Temp\\x", "C:\\Temp\\x"},  // a lone backslash is unambiguous
      {"[cancel]", "[cancel]"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a b\\c", "\"a b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string_view("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\xFF" "ok", "\"\\xffok\""},               // invalid byte
      {"\xC0\xAF", "\"\\xc0\\xaf\""},             // overlong '/'
      {"\xE2\x82", "\"\\xe2\\x82\""},             // truncated sequence
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},    // surrogate
      {"\xC2\xA0", "\"\\u00a0\""},                // no-break space
      {"\xC2\x85", "\"\\u0085\""},                // C1 control
      {"a\xE2\x80\x8B" "b", "\"a\\u200bb\""},     // zero-width space
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},       // the replacement character itself
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(quoteIfNeeded(value), expected) << value;
  }
}

TEST(FormatRecord, WritesLevelMessageAndPairs) {
  EXPECT_EQ(formatRecord(Level::Info, "dom is ready", {}), "INFO dom is ready");
  // Pairs print in the order given, with a space before each one.
  EXPECT_EQ(formatRecord(Level::Info, "Changing FSM state", {{"from", "welcome"}, {"to", "next_configure"}}),
            "INFO Changing FSM state from=welcome to=next_configure");
  EXPECT_EQ(formatRecord(Level::Error, "Failed to change FSM state", {{"error", "event finish inappropriate"}}),
            "ERROR Failed to change FSM state error=\"event finish inappropriate\"");
  // Numbers and booleans print bare; an empty string and "a=b" are quoted.
  EXPECT_EQ(formatRecord(Level::Warn, "odd", {{"empty", ""}, {"n", 3}, {"ok", true}, {"path", "a=b"}}),
            "WARN odd empty=\"\" n=3 ok=true path=\"a=b\"");
}

TEST(FormatRecord, WritesListsAndMapsBracketed) {
  std::vector<std::string> one = {"cancel"};
  std::vector<std::string> two = {"cancel", "next_install"};
  std::vector<std::string_view> none;
  std::map<std::string, std::string> single = {{"to", "configure"}};
  std::map<std::string, std::string> pair = {{"to", "configure"}, {"from", "welcome"}};
  // A list prints as [a b]; one element has no space and stays bare, two elements bring a space
  // and force quotes, and an empty list gives [].
  EXPECT_EQ(formatRecord(Level::Info, "m", {{"a", one}, {"b", two}, {"c", none}}),
            "INFO m a=[cancel] b=\"[cancel next_install]\" c=[]");
  // Map entries print as key:value in the map's own key order, so "from" comes before "to".
  EXPECT_EQ(formatRecord(Level::Info, "m", {{"a", single}, {"b", pair}}),
            "INFO m a=map[to:configure] b=\"map[from:welcome to:configure]\"");

  core::FormValues form = {{"token", {"secret"}}, {"edr", {"on"}}};
  // maskToken replaces every token value with [redacted] before formatting.
  EXPECT_EQ(formatRecord(Level::Info, "m", {{"form", core::maskToken(form)}}),
            "INFO m form=\"map[edr:[on] token:[[redacted]]]\"");
  // A preformatted value is still quoted when it contains a space.
  EXPECT_EQ(formatRecord(Level::Info, "m", {{"v", Value::preformatted("x y")}}), "INFO m v=\"x y\"");
}

TEST(FormatRecord, QuotesKeysThatNeedIt) {
  // Keys follow the same quoting rule as values, so the empty key becomes "".
  EXPECT_EQ(formatRecord(Level::Info, "m", {{"a key", "v"}, {"", "w"}}), "INFO m \"a key\"=v \"\"=w");
}

TEST(Logger, WritesOnePrefixedLinePerMessage) {
  std::vector<std::string> lines;
  Logger logger([&](std::string_view line) { lines.emplace_back(line); });
  logger.print("hello");
  logger.print("already ended\n");
  // An empty message still yields a line: the prefix plus a newline, as the size check below
  // confirms.
  logger.print("");
  ASSERT_EQ(lines.size(), 3u);
  // The prefix is a date and time as YYYY/MM/DD HH:MM:SS followed by a space.
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  EXPECT_TRUE(lines[0].ends_with(" hello\n"));
  EXPECT_TRUE(lines[1].ends_with(" already ended\n"));
  // A message that already ends in a newline gets no second one.
  EXPECT_FALSE(lines[1].ends_with("\n\n"));
  EXPECT_EQ(lines[2].size(), timestampPrefix().size() + 1);
}

TEST(StructuredLog, GoesThroughTheStandardLogger) {
  std::vector<std::string> lines;
  standard().setSink([&](std::string_view line) { lines.emplace_back(line); });
  info("dom is ready", {{"fsm", "welcome"}});
  warn("careful");
  error("Failed", {{"error", "exit status 1"}});
  // The standard logger is restored before the asserts, which can return early, so the sink never
  // outlives `lines`.
  standard() = Logger(stderr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" INFO dom is ready fsm=welcome\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" WARN careful\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERROR Failed error=\"exit status 1\"\n")) << lines[2];
}

}  // namespace
}  // namespace logging
