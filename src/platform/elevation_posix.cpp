#include "platform/elevation.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/paths.h"
#include "platform/posix_error.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// The parameter text split at blanks; no quoting, as the relaunch passes
// plain flags only.
std::vector<std::string> splitParameters(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while ((start = text.find_first_not_of(" \t", start)) != std::string_view::npos) {
    size_t end = text.find_first_of(" \t", start);
    words.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

// Starts `argv` in a session of its own in `folder` and does not wait for it.
// posix_spawn reports a failed exec, so success means the program is running.
core::Status startDetached(const std::vector<std::string>& argv, const std::string& folder) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int err = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(osError("fork/exec", argv[0], err));
  return {};
}

}  // namespace

core::Status runAsAdmin(const std::string& executable, const std::string& parameters) {
  std::string folder = parentPath(executable);
  std::vector<std::string> params = splitParameters(parameters);

  if (geteuid() == 0) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), params.begin(), params.end());
    return startDetached(argv, folder);
  }

  auto pkexec = lookPath("pkexec");
  if (!pkexec) return std::unexpected(core::wrap(pkexec.error(), "administrator rights need pkexec: {}"));
  auto env = lookPath("env");
  if (!env) return std::unexpected(env.error());

  // pkexec clears the environment and starts in root's home folder: env puts
  // back the display variables and the folder.
  std::vector<std::string> argv{*pkexec, *env, "--chdir=" + folder};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name); value != nullptr) argv.push_back(fmt::format("{}={}", name, value));
  }
  argv.push_back(executable);
  argv.insert(argv.end(), params.begin(), params.end());
  return startDetached(argv, folder);
}

}  // namespace platform
