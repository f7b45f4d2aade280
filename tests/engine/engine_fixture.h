// The engine tests' common ground: a fresh private temporary directory per
// test (TMPDIR points at it, so the working folder is the test's own), an
// App whose context records what the page receives, and file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "recording_backend.h"

namespace engine_test {

/// Restores an environment variable to what it was when this was made.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedEnv() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp = pattern;
    setenv("TMPDIR", tmp.c_str(), 1);
    installer.ctx = page->context();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(workDir(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(tmp, ignored);
  }

  std::filesystem::path workDir() const { return tmp / "tarnwick-labs-installer"; }

  SavedEnv savedTmpdir{"TMPDIR"};
  std::filesystem::path tmp;
  std::shared_ptr<RecordingBackend> page = std::make_shared<RecordingBackend>();
  app::App installer;
};

}  // namespace engine_test
