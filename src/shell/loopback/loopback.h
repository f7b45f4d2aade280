// The loopback shell: serves the page to a browser on this machine over
// HTTP on 127.0.0.1, with events over Server-Sent Events. Other local users
// and web pages can reach 127.0.0.1 too, so every request must carry the
// per-run key (from the opening URL, then an HttpOnly cookie), name the
// server in its Host header, and come from the page's own origin.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace shell::loopback {

/// Who may talk to the server: the port it listens on and the run's key.
struct Gate {
  int port = 0;
  std::string key;

  enum class Verdict {
    Allow,       ///< carries the key cookie: serve it
    SetCookie,   ///< carries ?key=<key>: set the cookie, redirect to "/"
    Forbidden,   ///< anything else: 403, never reaches a handler
  };

  Verdict check(const http::Request& request) const;
  /// The Set-Cookie value that admits the browser from now on.
  std::string cookie() const;
  /// The address to open: http://127.0.0.1:PORT/?key=KEY
  std::string openingUrl() const;
};

/// 64 hexadecimal digits from the system's random source.
std::string randomKey();

}  // namespace shell::loopback
