/*
 * Sends one HTTP or HTTPS request through synchronous WinHTTP calls and exposes the answer as a
 * status, a length and a body reader. send cracks the URL into an Address. WinHttpResponse::start
 * then opens a session (the proxy comes from the environment or the system), a connection and a
 * request handle, sends the request and reads the headers. The request handle is shared under a
 * mutex because a stop callback may close it from another thread to unblock a waiting call, and
 * failures after a stop are reported as cancellation. read compares the bytes received with the
 * declared length to catch a body that ends early, and close tears down request, connection and
 * session in that order.
 */
#include "platform/http_client.h"

#include "platform/win32_text.h"

#include <winhttp.h>

#include <cctype>
#include <cwchar>
#include <mutex>

#include "build_config.h"
#include "platform/http_text.h"

namespace platform {

namespace {

using http_text::isToken;
using http_text::lowered;

core::Error winHttpError(DWORD code) {
  // Looked up once, on the first call; codes in the WinHTTP range take their text from that
  // module, and all other codes from the system.
  static HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  return core::Error(windowsErrorText(code, own ? winhttp : nullptr));
}

std::string environment(const wchar_t* name) {
  // Asked with no buffer, the call returns the size needed including the terminating null; 0 gives
  // an empty string whether the variable is unset or empty.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  // The second call returns the length without the null, so the resize drops the extra slot.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return toUtf8(value);
}

/// The pieces of an address, as WinHttpCrackUrl splits it.
struct Address {
  bool secure = false;
  INTERNET_PORT port = 0;
  std::wstring host;
  std::wstring pathAndQuery;
};

core::Result<Address> crack(std::string_view url) {
  std::wstring wide = toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Null pointers with length -1 make WinHttpCrackUrl point into `wide` instead of copying, so the
  // parts are valid only while `wide` lives; they are copied into Address before returning.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    DWORD error = GetLastError();
    size_t colon = url.find("://");
    if (error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME && colon != std::string_view::npos) {
      return core::fail("unsupported protocol scheme \"{}\"", lowered(std::string(url.substr(0, colon))));
    }
    return std::unexpected(core::wrap(winHttpError(error), "parse \"{}\": {}", url));
  }
  // Schemes WinHTTP can parse but this client does not send are refused too.
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return core::fail("unsupported protocol scheme \"{}\"",
                      lowered(toUtf8(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength))));
  }
  Address address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // When the URL names no port, WinHttpCrackUrl fills in the scheme's default.
  address.port = parts.nPort;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  if (address.host.empty()) return core::fail("no host in request URL \"{}\"", url);
  address.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.pathAndQuery.empty()) address.pathAndQuery = L"/";
  return address;
}

/// The proxy named by HTTPS_PROXY or HTTP_PROXY for this scheme, as
/// WinHTTP wants it ("host:port"), and NO_PROXY as its bypass list.
struct EnvironmentProxy {
  std::wstring name;
  std::wstring bypass;
};

std::optional<EnvironmentProxy> proxyFromEnvironment(bool secure) {
  std::string proxy = secure ? environment(L"HTTPS_PROXY") : environment(L"HTTP_PROXY");
  if (proxy.empty()) return std::nullopt;
  if (size_t scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
  while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();

  std::string noProxy = environment(L"NO_PROXY");
  // With NO_PROXY set to "*", the environment proxy is not used, and openSession goes on to the
  // system's settings.
  if (noProxy == "*") return std::nullopt;
  std::string bypass;
  // WinHTTP separates bypass entries with semicolons: "a.com, b.com" becomes "a.com;b.com".
  for (char c : noProxy) {
    if (c == ',') {
      bypass += ';';
    } else if (c != ' ') {
      bypass += c;
    }
  }
  return EnvironmentProxy{toWide(proxy), toWide(bypass)};
}

HINTERNET openSession(bool secure) {
  std::wstring agent = toWide(fmt::format("tarnwick-installer/{}", build::version));
  if (auto proxy = proxyFromEnvironment(secure)) {
    return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->name.c_str(),
                       proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(), 0);
  }
  // The system's proxy settings; automatic detection needs Windows 8.1.
  HINTERNET session =
      WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Where automatic proxy access cannot be opened, the default proxy configuration is tried
  // instead.
  if (session != nullptr) return session;
  return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

void setOption(HINTERNET handle, DWORD option, DWORD value) {
  // The result is ignored; callers that need to know whether an option took effect call
  // WinHttpSetOption directly.
  WinHttpSetOption(handle, option, &value, sizeof value);
}

std::wstring queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  // This first call only learns the size in bytes. An absent header sets a different error, which
  // gives an empty string.
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // On success, `size` is in bytes and excludes the terminating null, so the resize trims the
  // buffer to the value.
  value.resize(size / sizeof(wchar_t));
  return value;
}

/// One synchronous WinHTTP exchange. A stop request closes the request
/// handle, which makes a WinHTTP call blocked on it return at once.
class WinHttpResponse final : public HttpResponse, public Reader {
 public:
  explicit WinHttpResponse(std::stop_token stop) : stop_(std::move(stop)) {}
  ~WinHttpResponse() override { close(); }

  core::Status start(const HttpRequest& request, const Address& address);

  int status() const override { return status_; }
  std::int64_t contentLength() const override { return contentLength_; }
  Reader& body() override { return *this; }
  ReadResult read(std::span<char> buffer) override;
  void close() override;

 private:
  core::Error failure(DWORD code) const {
    // After a stop, the error caused by the closed handle is reported as cancellation instead.
    return stop_.stop_requested() ? core::cancelled() : winHttpError(code);
  }
  HINTERNET request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  void closeRequest() {
    std::lock_guard lock(mutex_);
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }
  void readHeaders();

  // Closes the request handle: the way to cancel a blocked WinHTTP call.
  struct CloseOnStop {
    WinHttpResponse* self;
    // Runs on the thread that requests the stop, or at once inside the emplace if the stop was
    // already requested.
    void operator()() const { self->closeRequest(); }
  };

  std::stop_token stop_;
  // Registered only once request_ exists. close resets it first, so the callback can no longer
  // fire during teardown.
  std::optional<std::stop_callback<CloseOnStop>> onStop_;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  std::mutex mutex_;  // request_ may be closed by a stop request on another thread
  HINTERNET request_ = nullptr;
  int status_ = 0;
  // -1 means the length is unknown; read then accepts any end of body.
  std::int64_t contentLength_ = -1;
  // A running count of body bytes, compared with contentLength_ when a read returns nothing.
  std::int64_t received_ = 0;
  // Whether WinHTTP decompresses bodies; in that case Content-Length counts encoded bytes and
  // cannot be used.
  bool decompressing_ = false;
  bool ended_ = false;
};

core::Status WinHttpResponse::start(const HttpRequest& request, const Address& address) {
  session_ = openSession(address.secure);
  if (session_ == nullptr) return std::unexpected(winHttpError(GetLastError()));
  // With the ALWAYS policy, WinHTTP also follows redirects from HTTPS to HTTP.
  setOption(session_, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
  setOption(session_, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, 10);
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;  // Windows 8.1 and later; none before
  // The result decides in readHeaders whether Content-Length can be trusted.
  decompressing_ = WinHttpSetOption(session_, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  // No timeout for name resolution; 30 seconds each for connecting, sending and receiving.
  WinHttpSetTimeouts(session_, 0, 30000, 30000, 30000);

  connection_ = WinHttpConnect(session_, address.host.c_str(), address.port, 0);
  if (connection_ == nullptr) return std::unexpected(winHttpError(GetLastError()));
  std::wstring method = toWide(request.method);
  HINTERNET handle = WinHttpOpenRequest(connection_, method.c_str(), address.pathAndQuery.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        address.secure ? WINHTTP_FLAG_SECURE : 0);
  if (handle == nullptr) return std::unexpected(winHttpError(GetLastError()));
  {
    std::lock_guard lock(mutex_);
    // Published under the mutex before the stop callback is registered, so a stop always finds the
    // handle to close.
    request_ = handle;
  }
  // If a stop was already requested, the callback closes the handle right here, and the check
  // below returns before sending.
  onStop_.emplace(stop_, CloseOnStop{this});
  if (stop_.stop_requested()) return std::unexpected(core::cancelled());

  // Only the method and URL go out: no extra headers and no request body.
  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(handle, nullptr)) {
    return std::unexpected(failure(GetLastError()));
  }
  readHeaders();
  // Once the redirect limit is reached, WinHTTP returns the 3xx response that still carries a
  // Location. A 304, or a 3xx without Location, is an ordinary response.
  if (status_ >= 300 && status_ < 400 && status_ != 304 && !queryHeader(handle, WINHTTP_QUERY_LOCATION).empty()) {
    return core::fail("stopped after 10 redirects");  // WinHTTP hands over the redirect it did not follow
  }
  return {};
}

void WinHttpResponse::readHeaders() {
  HINTERNET handle = request();
  DWORD code = 0;
  DWORD size = sizeof code;
  // Asked for as a number; if the query fails, `code` stays 0 and so does the status.
  WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &code, &size, WINHTTP_NO_HEADER_INDEX);
  status_ = static_cast<int>(code);

  std::string encoding = lowered(toUtf8(queryHeader(handle, WINHTTP_QUERY_CONTENT_ENCODING)));
  std::string transfer = lowered(toUtf8(queryHeader(handle, WINHTTP_QUERY_TRANSFER_ENCODING)));
  std::string length = toUtf8(queryHeader(handle, WINHTTP_QUERY_CONTENT_LENGTH));
  bool encoded = decompressing_ && !encoding.empty() && encoding != "identity";
  bool chunked = !transfer.empty() && transfer != "identity";
  // The length is unknown for a decompressed or chunked body, a missing header, more than 18
  // digits (kept short so stoll cannot overflow), or any non-digit. "1234" gives 1234; "-5" or "12
  // " gives -1.
  if (encoded || chunked || length.empty() || length.size() > 18 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    contentLength_ = -1;
  } else {
    contentLength_ = std::stoll(length);
  }
}

ReadResult WinHttpResponse::read(std::span<char> buffer) {
  // A stop is checked before anything else, so reads after a stop fail even when data is buffered.
  if (stop_.stop_requested()) return ReadResult::failure(core::cancelled());
  if (ended_) return ReadResult::bytes(0, true);
  HINTERNET handle = request();
  if (handle == nullptr) return ReadResult::failure(core::Error("http: read on a closed response body"));

  DWORD n = 0;
  // Larger buffers are capped, so the caller may get fewer bytes than it asked for and simply
  // reads again.
  DWORD size = buffer.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(buffer.size());
  if (!WinHttpReadData(handle, buffer.data(), size, &n)) return ReadResult::failure(failure(GetLastError()));
  received_ += n;
  // An empty buffer returns 0 bytes without being taken as the end of the body.
  if (n > 0 || buffer.empty()) return ReadResult::bytes(n, false);
  // WinHTTP may end a cut body quietly: check against the declared length.
  if (contentLength_ >= 0 && received_ < contentLength_) return ReadResult::failure(core::Error("unexpected EOF"));
  // Later calls report the end without calling WinHTTP again.
  ended_ = true;
  return ReadResult::bytes(0, true);
}

void WinHttpResponse::close() {
  // Destroying the stop callback waits for one that is already running, so closeRequest never
  // races with the teardown below.
  onStop_.reset();
  closeRequest();
  // Children close before parents. Every handle is nulled afterwards, so the destructor's second
  // close does nothing.
  if (connection_ != nullptr) WinHttpCloseHandle(connection_);
  if (session_ != nullptr) WinHttpCloseHandle(session_);
  connection_ = nullptr;
  session_ = nullptr;
}

}  // namespace

core::Result<HttpRequest> newRequest(std::string_view method, std::string_view url) {
  // The method and URL are checked here so that send fails only on transport. The URL is cracked
  // again in send because HttpRequest keeps only the text.
  if (!isToken(method)) return core::fail("invalid method \"{}\"", method);
  auto address = crack(url);
  if (!address) return std::unexpected(address.error());
  return HttpRequest{std::string(method), std::string(url)};
}

core::Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request, std::stop_token stop) {
  auto address = crack(request.url);
  if (!address) return std::unexpected(address.error());
  auto response = std::make_unique<WinHttpResponse>(std::move(stop));
  // If start fails, destroying `response` closes whatever handles it had opened.
  if (auto started = response->start(request, *address); !started) return std::unexpected(started.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace platform
