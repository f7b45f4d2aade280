#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "platform/posix_error.h"

extern char** environ;

namespace platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return (info.st_mode & 0111) != 0;
}

core::Error notFound(std::string_view program) {
  return core::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program));
}

core::Error foundRelative(std::string_view program) {
  return core::Error(
      fmt::format("exec: \"{}\": cannot run executable found relative to current directory", program));
}

// An fd closed by the destructor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

core::Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return core::fail("pipe: {}", errnoText(errno));
  Pipe p;
  p.read.fd = fds[0];
  p.write.fd = fds[1];
  return p;
}

// Starts `path` in a process group of its own with stdin from /dev/null and
// stdout and stderr both on `outputFd`; every other descriptor is closed.
core::Result<pid_t> spawn(const std::string& path, const Command& command, int outputFd) {
  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.fd < 0) return std::unexpected(osError("open", "/dev/null", errno));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devNull.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(osError("fork/exec", path, err));
  return pid;
}

// Lower-case signal name as in "signal: killed".
std::string signalText(int status) {
  const char* text = strsignal(WTERMSIG(status));
  std::string name = text != nullptr ? text : fmt::format("signal {}", WTERMSIG(status));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string result = "signal: " + name;
  if (WCOREDUMP(status)) result += " (core dumped)";
  return result;
}

core::Status exitResult(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return core::fail("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return std::unexpected(core::Error(signalText(status)));
  return core::fail("exit status unknown ({})", status);
}

// Copies the pipe into `output` until every writer has closed it, or until
// `wake` becomes readable (a stop request).
void copyOutput(int pipeFd, int wakeFd, const OutputSink& output) {
  std::array<char, 32 * 1024> buffer{};
  std::array<pollfd, 2> fds{{{pipeFd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = read(pipeFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    output(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

core::Result<std::string> lookPath(std::string_view program) {
  std::string name(program);
  if (name.find('/') != std::string::npos) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
      return core::fail("exec: \"{}\": {}", name, errnoText(errno));
    }
    if (!isExecutableFile(name)) return core::fail("exec: \"{}\": {}", name, errnoText(EACCES));
    return name;
  }

  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv != nullptr ? pathEnv : "";
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory, as in the shell.
    std::string candidate = joinPath(dir.empty() ? "." : dir, name);
    if (isExecutableFile(candidate)) {
      // Found through a relative entry ("", "." or "bin"): never run it.
      if (candidate.front() != '/') return std::unexpected(foundRelative(name));
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(notFound(name));
}

core::Status runProcess(const Command& command, const OutputSink& output, std::stop_token stop) {
  auto path = lookPath(command.program);
  if (!path) return std::unexpected(path.error());
  if (stop.stop_requested()) return std::unexpected(core::cancelled());

  auto pipe = makePipe();
  if (!pipe) return std::unexpected(pipe.error());
  auto wake = makePipe();
  if (!wake) return std::unexpected(wake.error());

  auto started = spawn(*path, command, pipe->write.fd);
  if (!started) return std::unexpected(started.error());
  pid_t pid = *started;
  pipe->write.reset();  // only the child and its descendants hold it now

  // The group may be killed only while the child is unreaped: until then its
  // pid, and so the group id, cannot belong to anyone else.
  std::mutex reapMutex;
  bool reaped = false;
  bool stopped = false;
  std::thread copier(copyOutput, pipe->read.fd, wake->read.fd, std::cref(output));
  {
    std::stop_callback onStop(stop, [&] {
      std::lock_guard lock(reapMutex);
      stopped = true;
      if (!reaped) killpg(pid, SIGKILL);
      // Also ends the copy when something outside the group holds the pipe.
      char byte = 0;
      [[maybe_unused]] ssize_t n = ::write(wake->write.fd, &byte, 1);
    });

    // Until the pipe closes: even a grandchild that outlives the child keeps
    // its output coming.
    copier.join();

    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(reapMutex);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (stopped) return std::unexpected(core::cancelled());
    return exitResult(status);
  }
}

}  // namespace platform
