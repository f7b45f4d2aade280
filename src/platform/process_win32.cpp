/*
 * Finds programs on the search path and runs them hidden with their output piped to a sink.
 * lookPath expands names with PATHEXT, walks the PATH entries, and refuses a match from the
 * current directory unless it is the very file found on the path. runProcess makes a pipe whose
 * write end alone, with NUL, is inherited through an attribute list, then starts the child
 * suspended. The child is placed in a kill-on-close job before it resumes, and a copier thread
 * drains the pipe until every writer has closed it. A stop ends the job (or only the process if it
 * never joined the job); after a normal end, the job lets leftover processes live on.
 */
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

core::Error notFound(std::string_view program) {
  return core::Error(fmt::format("exec: \"{}\": executable file not found in %PATH%", program));
}

core::Error foundRelative(std::string_view program) {
  return core::Error(
      fmt::format("exec: \"{}\": cannot run executable found relative to current directory", program));
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string environment(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(n);
  return toUtf8(value);
}

bool environmentHas(const wchar_t* name) {
  // A zero return means absent only when the error says the variable was not found.
  return GetEnvironmentVariableW(name, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// The executable extensions, lower case with their dots.
std::vector<std::string> executableExtensions() {
  std::string pathExt = environment(L"PATHEXT");
  // With PATHEXT unset or empty, this fixed list is used.
  if (pathExt.empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  size_t start = 0;
  for (;;) {
    size_t end = pathExt.find(';', start);
    // Entries are lowered and given a dot, so "EXE;.Bat" gives ".exe" and ".bat"; empty entries
    // from ";;" are skipped.
    std::string ext = lowered(pathExt.substr(start, end - start));
    if (!ext.empty()) extensions.push_back(ext.front() == '.' ? ext : "." + ext);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return extensions;
}

// PATH's entries; an entry may be quoted to hold a semicolon.
std::vector<std::string> pathEntries(std::string_view path) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      // Quotes toggle and are dropped: "C:\a;b";C:\c gives C:\a;b and C:\c. An empty PATH gives
      // one empty entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

bool isFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  // Only a dot after the last separator counts: "dir.v\tool" has no extension.
  return dot != std::string::npos && path.find_first_of("\\/", dot) == std::string::npos;
}

// `file` itself when it has an extension, else the first of file+extension.
std::string findExecutable(const std::string& file, const std::vector<std::string>& extensions) {
  // A name with an extension that is not a file still gets the extensions appended: "tool.v2" goes
  // on to try "tool.v2.exe".
  if (hasExtension(file) && isFile(file)) return file;
  for (const std::string& ext : extensions) {
    if (isFile(file + ext)) return file + ext;
  }
  return {};
}

bool isAbsolute(std::string_view path) {
  // Absolute means a drive with a separator ("C:\x") or a UNC path; "C:x" is relative to that
  // drive's current folder.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.starts_with("\\\\") || path.starts_with("//");
}

// Same volume and file index: two names of one file.
bool sameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 with backup semantics opens directories as well as files and needs no read rights.
    Handle file(CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  // A path that cannot be opened never matches, so lookPath then treats the current-directory file
  // as a different program.
  if (!identify(a, first) || !identify(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

/// A job object whose processes all die when it is closed, so that nothing
/// the program starts outlives a stop request or a crash of the installer.
class Job {
 public:
  Job() : job_(CreateJobObjectW(nullptr, nullptr)) {
    // If the job cannot be created, assign returns false and runProcess falls back to terminating
    // only the process.
    if (job_.valid()) setKillOnClose(true);
  }
  bool assign(HANDLE process) { return job_.valid() && AssignProcessToJobObject(job_.get(), process); }
  void terminate() { TerminateJobObject(job_.get(), 1); }
  // After a normal end, processes the program left running may go on.
  void release() {
    // Clearing kill-on-close before the Job is destroyed keeps closing the handle from killing
    // leftover processes.
    if (job_.valid()) setKillOnClose(false);
  }

 private:
  void setKillOnClose(bool on) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  Handle job_;
};

/// Attribute list naming the only handles the child inherits, so that our
/// pipe's write end does not leak into processes started at the same time.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This first call only reports the size needed; the list is opaque and lives in storage_.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

void copyOutput(HANDLE pipe, const OutputSink& output) {
  std::array<char, 32 * 1024> buffer{};
  for (;;) {
    DWORD n = 0;
    // ReadFile fails once every write end is closed; that, or zero bytes, ends the copy.
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) return;
    output(std::string_view(buffer.data(), n));
  }
}

}  // namespace

core::Result<std::string> lookPath(std::string_view program) {
  std::string file(program);
  std::vector<std::string> extensions = executableExtensions();
  // A name with a drive or a separator is used as given, with only extensions added, and is never
  // searched for.
  if (file.find_first_of(":\\/") != std::string::npos) {
    std::string found = findExecutable(file, extensions);
    if (found.empty()) return core::fail("exec: \"{}\": file does not exist", file);
    return found;
  }

  // Windows itself would look in the current directory first; a program
  // there is refused unless it is the very file the search path gives.
  std::string inCurrentDir;
  if (!environmentHas(L"NoDefaultCurrentDirectoryInExePath")) {
    // The ".\" prefix makes the candidate relative to the current directory.
    inCurrentDir = findExecutable(".\\" + file, extensions);
  }

  for (const std::string& dir : pathEntries(environment(L"PATH"))) {
    std::string found = findExecutable(joinPath(dir, file), extensions);
    if (found.empty()) continue;
    // When the current directory holds a different file of that name, the search stops with an
    // error, even though the path found one.
    if (!inCurrentDir.empty() && !sameFile(inCurrentDir, found)) return std::unexpected(foundRelative(file));
    // A match through a relative PATH entry is refused just like one in the current directory.
    if (!isAbsolute(found)) return std::unexpected(foundRelative(file));
    return found;
  }
  // Found only in the current directory: refused rather than reported as missing.
  if (!inCurrentDir.empty()) return std::unexpected(foundRelative(file));
  return std::unexpected(notFound(file));
}

core::Status runProcess(const Command& command, const OutputSink& output, std::stop_token stop) {
  auto path = lookPath(command.program);
  if (!path) return std::unexpected(path.error());
  if (stop.stop_requested()) return std::unexpected(core::cancelled());

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return core::fail("pipe: {}", windowsErrorText(GetLastError()));
  Handle pipeRead(readEnd), pipeWrite(writeEnd);
  // Only the write end and NUL are to reach the child; the read end stays ours.
  SetHandleInformation(pipeRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                         nullptr));
  if (!nul.valid()) return std::unexpected(windowsError("open", "NUL", GetLastError()));

  // Even with inheritance on in CreateProcessW, only these two handles are passed.
  InheritedHandles inherited({nul.get(), pipeWrite.get()});
  if (!inherited.ok()) return core::fail("fork/exec {}: {}", *path, windowsErrorText(GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = pipeWrite.get();
  startup.StartupInfo.hStdError = pipeWrite.get();
  startup.lpAttributeList = inherited.list();

  std::wstring application = toWide(*path);
  // CreateProcessW may write into the command line, so it needs a mutable buffer.
  std::wstring commandLine = toWide(windowsCommandLine(command.program, command.args));  // writable copy
  PROCESS_INFORMATION started{};
  // Suspended, so the child runs nothing before it is in the job.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return core::fail("fork/exec {}: {}", *path, windowsErrorText(GetLastError()));
  }
  Handle process(started.hProcess), thread(started.hThread);
  // Our write end must close, or ReadFile would never see the end of the pipe.
  pipeWrite.reset();  // only the child and what it starts hold it now
  nul.reset();

  // Assigned while suspended, so everything it starts is in the job too.
  Job job;
  // If assignment fails, a stop can kill only the process itself, not what it starts.
  bool inJob = job.assign(process.get());
  ResumeThread(thread.get());

  std::atomic<bool> stopped = false;
  std::thread copier(copyOutput, pipeRead.get(), std::cref(output));
  DWORD exitCode = 0;
  {
    std::stop_callback onStop(stop, [&] {
      // The flag is atomic because this runs on the stopping thread while this thread reads it
      // after the block.
      stopped = true;
      if (inJob) {
        job.terminate();
      } else {
        TerminateProcess(process.get(), 1);
      }
    });
    WaitForSingleObject(process.get(), INFINITE);
    // Until the pipe closes: a process the program started may still write.
    copier.join();
    // Read after the copy ends; a stopped job gives exit code 1, which the stopped check below
    // turns into cancellation.
    GetExitCodeProcess(process.get(), &exitCode);
  }
  // The callback is gone by now: its destructor waited for a running one, so `stopped` is final.
  if (stopped) return std::unexpected(core::cancelled());
  job.release();
  // The code is an unsigned DWORD, so for example "exit status 1".
  if (exitCode != 0) return core::fail("exit status {}", exitCode);
  return {};
}

}  // namespace platform
