// The front-end files embedded in the executable, and the shell's handler
// that serves them at the root of the page's origin.
#pragma once

#include <span>
#include <string_view>

#include "http/router.h"

namespace shell {

struct Asset {
  std::string_view path;         ///< "/index.html", "/assets/index-1a2b3c4d.js"
  std::string_view contentType;  ///< "text/html; charset=utf-8", ...
  std::string_view data;
};

/// A read-only set of embedded files.
class Assets {
 public:
  constexpr explicit Assets(std::span<const Asset> files) : files_(files) {}
  /// The file at `path` ("/" means "/index.html"), or nullptr.
  const Asset* find(std::string_view path) const;
  std::span<const Asset> files() const { return files_; }

 private:
  std::span<const Asset> files_;
};

/// The shell's page-side scripts, put at the start of the document's head:
/// the transport's, then the common runtime (window.runtime, window.go).
inline constexpr std::string_view pageScripts =
    "<script src=\"/__shell/transport.js\"></script><script src=\"/__shell/runtime.js\"></script>";

/// The front end built from frontend/ (generated at build time).
const Assets& frontendAssets();

/// Serves `assets`: the document at "/" and "/index.html" with `headScript`
/// put at the start of its head, every other file as stored, 404 with an
/// empty body for anything missing. Query strings are ignored.
http::Handler assetHandler(const Assets& assets, std::string headScript);

}  // namespace shell
