// What the program's entry needs: the elevation flag and the window options.
#pragma once

#include <span>

#include "app/app.h"
#include "shell/shell.h"

namespace app {

/// True when one of `args`, the program's own path included, is exactly
/// "--elevated" (same bytes, case-sensitive; position does not matter).
bool hasElevatedFlag(std::span<const char* const> args);

/// The window and shell options: a fixed 700x500 window on the embedded
/// front end, with `application`'s hooks and its Greet bound for the page.
/// `application` must outlive the shell.
shell::Options windowOptions(App& application, const shell::Assets& assets);

}  // namespace app
