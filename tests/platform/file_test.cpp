/*
 * Tests platform::File, which truncates at creation, appends on each write, can be closed more
 * than once and refuses symbolic links, and sha256File, which returns a lowercase hex digest or an
 * "open <path>: ..." error.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

TEST(File, CreatesAndTruncates) {
  TempDir tmp;
  std::string path = tmp / "install.ps1";
  writeFile(path, "an older and much longer content");

  auto file = platform::File::createTruncated(path);
  ASSERT_TRUE(file) << file.error().message();
  // Truncation happens when the file is opened, before any write.
  EXPECT_EQ(readFile(path), "");
  ASSERT_TRUE(file->write("new"));
  ASSERT_TRUE(file->write(" body"));
  file->close();
  // A second close must do no harm.
  file->close();
  EXPECT_EQ(readFile(path), "new body");
  // Writing after close reports failure.
  EXPECT_FALSE(file->write("after close"));
}

TEST(File, RefusesALinkAndLeavesItsTargetAlone) {
  TempDir tmp;
  std::string target = tmp / "target";
  writeFile(target, "precious");
  std::string link = tmp / "install.ps1";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  auto file = platform::File::createTruncated(link);
  ASSERT_FALSE(file);
  // Opening through the link fails with ELOOP, and the target keeps its content.
  EXPECT_EQ(file.error().message(), "open " + link + ": too many levels of symbolic links");
  EXPECT_EQ(readFile(target), "precious");
}

TEST(Sha256File, KnownDigests) {
  TempDir tmp;
  struct Case {
    std::string content;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Spans many 64 KiB reads.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    std::string path = tmp / "data";
    writeFile(path, c.content);
    auto digest = platform::sha256File(path);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, c.digest) << c.content.size() << " bytes";
  }
}

TEST(Sha256File, MissingFile) {
  TempDir tmp;
  auto digest = platform::sha256File(tmp / "absent");
  ASSERT_FALSE(digest);
  // A missing file fails at open with the ENOENT text.
  EXPECT_EQ(digest.error().message(), "open " + (tmp / "absent") + ": no such file or directory");
}

}  // namespace
