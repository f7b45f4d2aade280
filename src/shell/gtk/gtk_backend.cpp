// The gtk shell: a GTK 3 window with a WebKitGTK view. The page's origin is
// the custom scheme tarnwick://app, answered in-process through the router:
// no socket is opened, so nothing else on the machine can reach the router.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "shell/backend.h"

// Script texts served by serve() at /__shell/runtime.js and /__shell/transport.js.
extern const std::string_view shellRuntimeScript;
extern const std::string_view gtkTransportScript;

namespace shell {

namespace {

constexpr const char* scheme = "tarnwick";
// The first load asks for this plus "/"; the decide-policy handler lets a navigation through only
// when its URI starts with this.
constexpr std::string_view origin = "tarnwick://app";
// Paths under this prefix other than the two scripts get a 404 and never reach the page's handler.
constexpr std::string_view shellPrefix = "/__shell/";

/// A finished answer on its way back to the main loop.
struct Answer {
  // Carries the reference taken in answer(); finishRequest releases it after finishing the
  // request.
  WebKitURISchemeRequest* request;
  http::Response response;
};

// Touches GTK and WebKit only on the main-loop thread; requests, bound calls and the hooks run on
// detached threads that post their results back through onMainLoop.
class GtkBackend final : public Backend {
 public:
  using Backend::Backend;

  core::Status run() override;

 protected:
  void deliverToPage(std::string message) override;
  void endRunLoop() override;

 private:
  void createWindow();
  void answer(WebKitURISchemeRequest* request);
  void serve(http::Response& response, http::Request& request);
  void call(JSCValue* value, WebKitScriptMessageReply* reply);
  void pageLoaded();
  static gboolean drainEvents(gpointer self);
  static gboolean finishRequest(gpointer answer);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Built in run() before the window exists; serve() hands it every path outside the shell's
  // prefix.
  http::Handler pageHandler_;
  // The window stays hidden until the first finished load; later loads do not show it again.
  bool shown_ = false;
  // Guards both events_ and drainScheduled_, which deliverToPage and drainEvents change together.
  std::mutex eventsMutex_;
  std::deque<std::string> events_;  // waiting for the main loop, in emit order
  // True while a drainEvents call is queued, so a burst of emits posts a single drain, not one per
  // event.
  bool drainScheduled_ = false;
};

// Hands work to the main loop as promptly as its own input. An idle source
// would wait behind every redraw and message from the web process, which
// holds back each answer while the page loads.
void onMainLoop(GSourceFunc work, gpointer data) { g_idle_add_full(G_PRIORITY_DEFAULT, work, data, nullptr); }

// Reads to the end in 16 KiB chunks; a read error (-1) stops the loop like end of stream, keeping
// what was read. A null stream gives an empty body.
std::string readAll(GInputStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char chunk[16384];
  gssize n = 0;
  while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0) body.append(chunk, n);
  return body;
}

http::Request toRequest(WebKitURISchemeRequest* in) {
  http::Request request;
  const char* method = webkit_uri_scheme_request_get_http_method(in);
  request.method = method != nullptr ? method : "GET";
  std::string_view uri = webkit_uri_scheme_request_get_uri(in);
  uri = uri.substr(0, uri.find('#'));
  size_t authority = uri.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  size_t path = uri.find('/', authority);
  request.host = std::string(uri.substr(authority, path - authority));
  request.target = path == std::string_view::npos ? "/" : std::string(uri.substr(path));
  request.remoteAddr = "webview";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(in)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer into) {
          static_cast<http::Headers*>(into)->add(name, value);
        },
        &request.headers);
  }
  // Reads the body on the calling thread; answer() calls this on the main thread, before its
  // worker starts.
  request.body = readAll(webkit_uri_scheme_request_get_http_body(in));
  return request;
}

// The page handler is built before the window so answer() finds it ready; onStartup runs alongside
// the first load, and onShutdown runs here once gtk_main returns.
core::Status GtkBackend::run() {
  // Fails when GTK cannot open a display.
  if (!gtk_init_check(nullptr, nullptr)) return core::fail("cannot open a window: no display");
  http::Handler assets = assetHandler(*options_.assets, std::string(pageScripts));
  pageHandler_ = options_.assetMiddleware ? options_.assetMiddleware(std::move(assets)) : std::move(assets);
  createWindow();
  // context() calls shared_from_this(), so the backend must already be owned by a shared_ptr, as
  // runShell arranges.
  if (options_.onStartup) std::thread([this, ctx = context()] { options_.onStartup(ctx); }).detach();
  webkit_web_view_load_uri(view_, fmt::format("{}/", origin).c_str());
  gtk_main();
  if (options_.onShutdown) options_.onShutdown(context());
  return {};
}

void GtkBackend::createWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), !options_.frameless);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (options_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));

  // Any alpha but 0 is opaque, for the window and the view alike.
  const Colour& c = options_.background;
  // Any alpha above 0 becomes 1.0: alpha 128 gives an opaque background, and only 0 gives a
  // transparent one.
  GdkRGBA background{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha == 0 ? 0.0 : 1.0};
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.red, c.green, c.blue,
                                 background.alpha);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // An ephemeral context keeps no website data on disk.
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  // Routes every request on the scheme to answer(), on the main thread; `this` is passed raw, so
  // the backend must outlive the context.
  webkit_web_context_register_uri_scheme(
      web, scheme, [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->answer(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marks the scheme secure and CORS-enabled, so WebKit treats the page's origin as secure and
  // lets cross-origin checks pass for requests on it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail "::tarnwick" matches the handler name registered below; returning TRUE keeps the
  // reply open for call() to finish later.
  g_signal_connect(content, "script-message-with-reply-received::tarnwick",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkBackend*>(self)->call(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarnwick", nullptr);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  // The view now holds its own references to the context and the content manager, so these are
  // dropped.
  g_object_unref(web);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_web_view_set_zoom_level(view_, options_.zoomFactor);
  webkit_web_view_set_background_color(view_, &background);

  // The window shows the installer's page only: a dropped file or link, or a
  // page asking for a new window, would leave it with no way back.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Responses keep the default handling; only navigation and new-window
                     // decisions are filtered.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(origin)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  // Returning TRUE suppresses the context menu.
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // Fires on every finished load, reloads included.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkBackend*>(self)->pageLoaded();
                   }),
                   this);
  // The close button takes the same path as quitApplication, on this thread.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // quit() may keep the window open through onBeforeClose; returning TRUE stops
                     // GTK from destroying the window on its own.
                     static_cast<GtkBackend*>(self)->quit();
                     return TRUE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

// onDomReady runs on a detached thread after each finished load, not only the first.
void GtkBackend::pageLoaded() {
  if (!shown_) {
    shown_ = true;
    gtk_widget_show(window_);
  }
  if (options_.onDomReady) std::thread([this, ctx = context()] { options_.onDomReady(ctx); }).detach();
}

// Takes a reference because the request is finished later from another main-loop callback;
// toRequest runs in the capture, so WebKit is read on this thread.
void GtkBackend::answer(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  // Each request runs on a thread of its own; WebKit is only touched here
  // and in finishRequest, on the main thread.
  std::thread([this, request, in = toRequest(request)]() mutable {
    // Ownership of the Answer passes to finishRequest, which deletes it.
    auto* answer = new Answer{request, {}};
    serve(answer->response, in);
    onMainLoop(finishRequest, answer);
  }).detach();
}

void GtkBackend::serve(http::Response& response, http::Request& request) {
  std::string_view path = request.path();
  if (path == "/__shell/transport.js" || path == "/__shell/runtime.js") {
    response.headers.set("Content-Type", "text/javascript; charset=utf-8");
    (void)response.write(path.ends_with("transport.js") ? gtkTransportScript : shellRuntimeScript);
  } else if (path.starts_with(shellPrefix)) {
    response.writeHeader(404);
  } else {
    pageHandler_(response, request);
  }
}

// The body moves into a heap string owned by the GBytes and is deleted by its free function once
// the last reference goes, which may be after this returns, since the stream holds one.
gboolean GtkBackend::finishRequest(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  http::Response& response = answer->response;
  std::string* body = new std::string(response.takeBody());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(out, response.status(), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.fields()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The content type is set on the response as well as in the header list.
  if (std::string_view type = response.headers.get("Content-Type"); !type.empty()) {
    webkit_uri_scheme_response_set_content_type(out, std::string(type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);
  // Releases this function's references and the one answer() took; WebKit keeps what it still
  // needs.
  webkit_uri_scheme_request_finish_with_response(answer->request, out);
  g_object_unref(out);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(answer->request);
  return G_SOURCE_REMOVE;
}

// Text that is not valid JSON parses to a discarded value, which is not an object, so it gets "no
// such bound method". The reply and the JS context are referenced here for the worker and released
// on the main loop.
void GtkBackend::call(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_string(value);
  nlohmann::json request = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Bound methods run off the main thread; the reply goes back on it.
  std::thread([this, request = std::move(request), reply, js] {
    struct Reply {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      std::string result;
      std::string error;
    };
    auto* out = new Reply{reply, js, {}, {}};
    const BoundMethod* method = nullptr;
    if (request.is_object() && request.contains("object") && request.contains("method")) {
      // The loop does not stop at a match, so with duplicate object and method pairs the last one
      // in options_.bind is called.
      for (const BoundMethod& m : options_.bind) {
        if (request["object"] == m.object && request["method"] == m.name) method = &m;
      }
    }
    if (method == nullptr) {
      out->error = "no such bound method";
    } else {
      try {
        // Missing "args" becomes an empty array; invalid UTF-8 in the result is replaced while
        // dumping.
        out->result = method->call(request.value("args", nlohmann::json::array()))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      } catch (const std::exception& e) {
        out->error = e.what();
      }
    }
    onMainLoop(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Reply> r(static_cast<Reply*>(data));
          // An empty error selects success: the JSON text goes back as a JS string.
          if (r->error.empty()) {
            JSCValue* result = jsc_value_new_string(r->js, r->result.c_str());
            webkit_script_message_reply_return_value(r->reply, result);
            g_object_unref(result);
          } else {
            webkit_script_message_reply_return_error_message(r->reply, r->error.c_str());
          }
          webkit_script_message_reply_unref(r->reply);
          g_object_unref(r->js);
          return G_SOURCE_REMOVE;
        },
        out);
  }).detach();
}

// Queues under the lock and posts at most one drain, whichever thread emits.
void GtkBackend::deliverToPage(std::string message) {
  std::lock_guard lock(eventsMutex_);
  events_.push_back(std::move(message));
  if (!drainScheduled_) {
    drainScheduled_ = true;
    onMainLoop(drainEvents, this);
  }
}

// Clearing drainScheduled_ under the same lock as the swap means a message pushed afterwards posts
// a new drain instead of being stranded.
gboolean GtkBackend::drainEvents(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::string> batch;
  {
    std::lock_guard lock(self->eventsMutex_);
    batch.swap(self->events_);
    self->drainScheduled_ = false;
  }
  // One script hands the page every event that was waiting, in order: a
  // fast stream of events costs one evaluation per main-loop turn.
  std::string script = "window.__shell && window.__shell.deliver && window.__shell.deliver([";
  for (const std::string& message : batch) {
    // Compares addresses so commas go only between elements.
    if (&message != &batch.front()) script += ',';
    script += message;
  }
  script += "]);";
  webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// g_idle_add is callable from any thread; gtk_main_quit then runs on the main loop, after work
// already queued at higher priority.
void GtkBackend::endRunLoop() {
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

// The backend must live in a shared_ptr because context() uses shared_from_this; run()
// dereferences options_.assets, hence the null check first.
core::Status runShell(Options options) {
  if (options.assets == nullptr) return core::fail("no assets to serve");
  auto backend = std::make_shared<GtkBackend>(std::move(options));
  return backend->run();
}

}  // namespace shell
