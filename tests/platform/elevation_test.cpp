/*
 * Tests runAsAdmin on Linux as root: the program starts with its own folder as working directory
 * and receives the argument, and a missing program yields a fork/exec error message.
 */
#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

TEST(RunAsAdmin, AsRootStartsTheProgramInItsFolder) {
  // Skipped when not root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root; otherwise pkexec would ask for a password";
  TempDir tmp;
  std::string folder = tmp / "app";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string fifo = tmp / "report";
  // The FIFO lets the test wait for a program that runs independently of the call.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string program = folder + "/installer";
  // The script writes its working directory and its arguments, joined by '|', into the FIFO.
  writeFile(program, "#!/bin/sh\nprintf '%s|%s' \"$PWD\" \"$*\" > '" + fifo + "'\n", 0755);

  ASSERT_TRUE(platform::runAsAdmin(program, "--elevated"));
  // Opening the fifo waits for the started program to write its report.
  EXPECT_EQ(readFile(fifo), folder + "|--elevated");
}

TEST(RunAsAdmin, ReportsAProgramThatCannotStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root; otherwise pkexec would ask for a password";
  TempDir tmp;
  auto result = platform::runAsAdmin(tmp / "absent", "--elevated");
  ASSERT_FALSE(result);
  // The message names the absent path followed by the ENOENT text.
  EXPECT_EQ(result.error().message(), "fork/exec " + (tmp / "absent") + ": no such file or directory");
}

}  // namespace
