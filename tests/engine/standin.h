// A `powershell` stand-in for the runner: a small sh script put first on the
// search path. It prints how it was called or a script's kind of output, and
// leaves a marker file whenever it runs.
#pragma once

#include <filesystem>
#include <string>

#include "engine_fixture.h"

namespace engine_test {

// STANDIN_MODE picks what it prints; STANDIN_EXIT its exit status.
inline constexpr std::string_view standinScript = R"(#!/bin/sh
: > "$STANDIN_MARKER"
case "$STANDIN_MODE" in
  args)
    for arg in "$@"; do printf '[%s]\n' "$arg"; done ;;
  output)
    printf '\033[32mgreen\033[0m <b>\r\n'
    printf 'to stderr\n' >&2
    printf 'after & before\n'
    printf 'last' ;;
  sleep)
    sleep 300 &
    echo $! > "$STANDIN_CHILD"
    echo started
    wait ;;
esac
exit "${STANDIN_EXIT:-0}"
)";

/// An EngineTest whose search path starts with a folder holding the stand-in.
class StandinTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bin = tmp / "bin";
    std::filesystem::create_directory(bin);
    writeFile(bin / "powershell", standinScript, 0755);
    marker = tmp / "ran";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("STANDIN_MARKER", marker.c_str(), 1);
    setenv("STANDIN_CHILD", (tmp / "child.pid").c_str(), 1);
    setenv("STANDIN_MODE", "args", 1);
    unsetenv("STANDIN_EXIT");
  }

  bool standinRan() const { return std::filesystem::exists(marker); }

  SavedEnv savedPath{"PATH"};
  SavedEnv savedMode{"STANDIN_MODE"};
  SavedEnv savedExit{"STANDIN_EXIT"};
  SavedEnv savedMarker{"STANDIN_MARKER"};
  SavedEnv savedChild{"STANDIN_CHILD"};
  std::filesystem::path bin;
  std::filesystem::path marker;
};

}  // namespace engine_test
