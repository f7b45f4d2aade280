/*
 * Finds embedded files by a linear scan and builds the handler that serves them, splicing a script
 * into the document's head. The handler holds `assets` by reference, so they must outlive it.
 */
#include "shell/assets.h"

namespace shell {

const Asset* Assets::find(std::string_view path) const {
  if (path == "/") path = "/index.html";
  for (const Asset& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

http::Handler assetHandler(const Assets& assets, std::string headScript) {
  return [&assets, headScript = std::move(headScript)](http::Response& response, http::Request& request) {
    const Asset* file = assets.find(request.path());
    if (file == nullptr) {
      response.writeHeader(404);
      return;
    }
    response.headers.set("Content-Type", file->contentType);
    if (file->path != "/index.html" || headScript.empty()) {
      (void)response.write(file->data);
      return;
    }
    // The shell's own script must run before anything of the document.
    std::string_view document = file->data;
    size_t head = document.find("<head>");
    // Splices just after the first "<head>" (6 characters); a document without one gets the script
    // at offset 0, before everything else.
    size_t at = head == std::string_view::npos ? 0 : head + 6;
    (void)response.write(document.substr(0, at));
    (void)response.write(headScript);
    (void)response.write(document.substr(at));
  };
}

}  // namespace shell
