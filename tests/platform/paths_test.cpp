/*
 * Checks platform::ensurePrivateDir, which creates missing folders with mode 0700. It refuses
 * existing paths that are symbolic links, are not directories, are writable by group or others, or
 * are owned by another user, each with its own message. The path helpers joinPath, parentPath,
 * tempDir and executablePath are checked as well. Every folder lives under a TempDir that is
 * removed when the test ends.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

// lstat reports on a link itself rather than its target; masking with 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type, so a private folder compares as 0700. A
// failed lstat leaves the zeroed struct and gives 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(EnsurePrivateDir, CreatesMissingFoldersPrivate) {
  TempDir tmp;
  std::string outer = tmp / "outer";
  std::string inner = outer + "/inner";
  ASSERT_TRUE(platform::ensurePrivateDir(inner));
  // Both the missing parent and the child are created private, not only the last component.
  EXPECT_EQ(modeOf(outer), 0700u);
  EXPECT_EQ(modeOf(inner), 0700u);
  // A second call finds a good folder and keeps it.
  EXPECT_TRUE(platform::ensurePrivateDir(inner));
}

TEST(EnsurePrivateDir, AcceptsAnExistingPrivateFolderWithContent) {
  TempDir tmp;
  std::string dir = tmp / "work";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  writeFile(dir + "/install.ps1", "kept");
  EXPECT_TRUE(platform::ensurePrivateDir(dir));
  // Accepting an existing folder leaves its content untouched.
  EXPECT_EQ(readFile(dir + "/install.ps1"), "kept");
}

TEST(EnsurePrivateDir, RejectsUnsafeFolders) {
  TempDir tmp;
  std::string good = tmp / "good";
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);

  std::string link = tmp / "link";
  // The link points at a valid private folder, so it is refused for being a link, not because of
  // its target.
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  std::string open = tmp / "open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // chmod sets the loose mode after mkdir because the umask applies to mkdir's mode but not to
  // chmod.
  chmod(open.c_str(), 0777);
  std::string groupWritable = tmp / "group";
  ASSERT_EQ(mkdir(groupWritable.c_str(), 0700), 0);
  // Group write alone, 0770, draws the same message as 0777.
  chmod(groupWritable.c_str(), 0770);
  std::string file = tmp / "file";
  writeFile(file, "");

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {link, "working folder " + link + " is a symbolic link"},
      {open, "working folder " + open + " is writable by other users"},
      {groupWritable, "working folder " + groupWritable + " is writable by other users"},
      {file, "working folder " + file + " is not a directory"},
  };
  for (const Case& c : cases) {
    auto result = platform::ensurePrivateDir(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST(EnsurePrivateDir, RejectsAFolderOwnedByAnotherUser) {
  // Only root can chown a folder to another user, so other users skip the case; 65534 serves only
  // as an id other than the caller's.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  TempDir tmp;
  std::string dir = tmp / "theirs";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  auto result = platform::ensurePrivateDir(dir);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "working folder " + dir + " is owned by another user");
}

TEST(EnsurePrivateDir, ReportsAFolderItCannotCreate) {
  TempDir tmp;
  writeFile(tmp / "file", "");
  // A path below a regular file cannot be created; the error names the mkdir call and the system's
  // reason.
  auto result = platform::ensurePrivateDir(tmp / "file/sub");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "mkdir " + (tmp / "file/sub") + ": not a directory");
}

TEST(Paths, JoinAndParent) {
  EXPECT_EQ(platform::joinPath("/tmp", "x"), "/tmp/x");
  // A trailing slash on the base is not doubled, and an empty base yields the name alone.
  EXPECT_EQ(platform::joinPath("/tmp/", "x"), "/tmp/x");
  EXPECT_EQ(platform::joinPath("", "x"), "x");

  EXPECT_EQ(platform::parentPath("/opt/tarnwick/installer"), "/opt/tarnwick");
  EXPECT_EQ(platform::parentPath("/installer"), "/");
  EXPECT_EQ(platform::parentPath("installer"), ".");
  // A trailing slash is dropped before the parent is taken, so the parent of a directory path is
  // one level up.
  EXPECT_EQ(platform::parentPath("/opt/tarnwick/"), "/opt");
}

TEST(Paths, TempDirFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  std::string restore = saved != nullptr ? saved : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(platform::tempDir(), "/var/tmp");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(platform::tempDir(), "/tmp");
  // The earlier TMPDIR is put back, or removed if it was absent, so later tests see the
  // environment unchanged.
  if (saved != nullptr) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(Paths, ExecutablePathIsThisTest) {
  auto path = platform::executablePath();
  ASSERT_TRUE(path);
  // The returned path is that of the running test binary itself.
  EXPECT_TRUE(path->ends_with("/platform_test")) << *path;
}

}  // namespace
