#include <string>
#include <vector>

#include "app/app.h"
#include "core/html.h"
#include "linewriter/linewriter.h"
#include "log/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace app {

namespace {

/// PowerShell's command line for the script: the form's values become the
/// script's parameters; a box that is not ticked turns its component off.
std::vector<std::string> scriptArguments(const std::string& scriptPath, const core::FormValues& form) {
  std::vector<std::string> args = {
      "-NonInteractive", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", scriptPath,
      "-token", std::string(core::firstValue(form, "token")),
      "-backendHost", std::string(core::firstValue(form, "backend-url")),
  };
  if (core::firstValue(form, "edr") != "on") args.push_back("-no_bitdefender");
  if (core::firstValue(form, "extension") != "on") args.push_back("-no_chrome_extension");
  return args;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

/// `line` with the token hidden, for the log: the script may echo it, and
/// the token appears in no log line. The line is HTML, so the escaped form
/// of the token is hidden too.
std::string withoutToken(std::string_view line, std::string_view token) {
  std::string text(line);
  if (token.empty()) return text;
  replaceAll(text, token, core::tokenMask);
  if (std::string escaped = core::escapeHtml(token); escaped != token) {
    replaceAll(text, escaped, core::tokenMask);
  }
  return text;
}

}  // namespace

core::Status App::runInstallScript(std::string_view scriptName, const core::FormValues& form) {
  std::string token(core::firstValue(form, "token"));
  platform::Command command{"powershell",
                            scriptArguments(platform::joinPath(workingDir(), scriptName), form)};

  shell::Context context = ctx;
  std::stop_token stop = installStop_->get_token();
  // Standard output and error share this one writer, so lines keep the
  // order in which the script wrote them. A stopped installation shows nothing more.
  linewriter::LineCallbackWriter writer([&context, &token, &stop](std::string_view line) {
    if (stop.stop_requested()) return;
    logging::info("Command output", {{"line", withoutToken(line, token)}});
    emitLogLine(context, line, false);
  });
  core::Status result = platform::runProcess(
      command, [&writer](std::string_view chunk) { writer.Write(chunk); }, stop);
  writer.Flush();
  return result;
}

}  // namespace app
