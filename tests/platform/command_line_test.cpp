/*
 * Tests quoting of a single Windows command-line argument and the joining of a program with its
 * arguments.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsCommandLine, QuotesByTheUsualRules) {
  struct Case {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"-NoProfile", "-NoProfile"},
      {R"(C:\Temp\install.ps1)", R"(C:\Temp\install.ps1)"},
      {R"(C:\Users\Jo Doe\install.ps1)", R"("C:\Users\Jo Doe\install.ps1")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\b)", R"(a\\b)"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::quoteWindowsArgument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, JoinsProgramAndArguments) {
  EXPECT_EQ(platform::windowsCommandLine("powershell", {"-File", R"(C:\My Temp\install.ps1)", "-token", ""}),
            R"(powershell -File "C:\My Temp\install.ps1" -token "")");
}

}  // namespace
