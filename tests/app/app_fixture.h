// What the application tests share: a shell backend without a window that
// records the page's messages, a recorder of the structured log, and
// requests served through the App's router with both middleware layers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "components/component.h"
#include "http/message.h"
#include "log/log.h"
#include "shell/backend.h"
#include "shell/shell.h"
#include "state/machine.h"

namespace app_test {

/// Keeps every byte written into it.
class StringWriter : public core::Writer {
 public:
  core::Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

/// The markup of `component`, rendered the way the routes render it.
inline std::string rendered(const components::Component& component) {
  StringWriter out;
  EXPECT_TRUE(component.render({}, out));
  return out.text;
}

/// A backend with no window and no run loop: page messages are kept in the
/// order delivered and endRunLoop only counts.
class RecordingBackend : public shell::Backend {
 public:
  explicit RecordingBackend(shell::Options options = {}) : Backend(std::move(options)) {}

  core::Status run() override { return {}; }

  std::vector<nlohmann::json> pageMessages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  /// Waits for a page message that satisfies `wanted`; fails the test
  /// instead of hanging when none comes.
  nlohmann::json waitForPage(const std::function<bool(const nlohmann::json&)>& wanted) {
    std::unique_lock lock(mutex_);
    nlohmann::json found;
    bool arrived = delivered_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& message : messages_) {
        if (wanted(message)) {
          found = message;
          return true;
        }
      }
      return false;
    });
    if (!arrived) ADD_FAILURE() << "the page never received the expected message";
    return found;
  }

  int runLoopsEnded() const {
    std::lock_guard lock(mutex_);
    return runLoopsEnded_;
  }

  /// Waits until the run loop was asked to end; fails the test when it never is.
  void waitForRunLoopEnd() {
    std::unique_lock lock(mutex_);
    if (!delivered_.wait_for(lock, std::chrono::seconds(10), [&] { return runLoopsEnded_ > 0; })) {
      ADD_FAILURE() << "the run loop was never ended";
    }
  }

 protected:
  void deliverToPage(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(nlohmann::json::parse(message));
    delivered_.notify_all();
  }
  void endRunLoop() override {
    std::lock_guard lock(mutex_);
    ++runLoopsEnded_;
    delivered_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<nlohmann::json> messages_;
  int runLoopsEnded_ = 0;
};

/// The argument lists a process listener received, each on a thread of its own.
class Inbox {
 public:
  void add(const shell::EventArgs& args) {
    std::lock_guard lock(mutex_);
    lists_.push_back(args);
    arrived_.notify_all();
  }

  /// Waits until `count` lists have arrived (failing the test when they do
  /// not) and returns them, in arrival order.
  std::vector<shell::EventArgs> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return lists_.size() >= count; })) {
      ADD_FAILURE() << "only " << lists_.size() << " of " << count << " notifications arrived";
    }
    return lists_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<shell::EventArgs> lists_;
};

/// Records the structured log while alive, then gives the standard logger
/// back to stderr. Entries are kept without their date-and-time prefix.
class LogCapture {
 public:
  LogCapture() {
    logging::standard().setSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      written_.notify_all();
    });
  }
  ~LogCapture() {
    logging::standard().setSink([](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Whole lines, prefix and line feed included.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  /// "INFO message key=value", one per line.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      std::string entry = line.substr(std::min(line.size(), logging::timestampPrefix().size()));
      if (!entry.empty() && entry.back() == '\n') entry.pop_back();
      out.push_back(std::move(entry));
    }
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  /// Waits for a line holding `text`; fails the test instead of hanging.
  void waitFor(std::string_view text) {
    std::unique_lock lock(mutex_);
    bool found = written_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
    if (!found) ADD_FAILURE() << "no log line with " << text;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::vector<std::string> lines_;
};

inline constexpr std::string_view formType = "application/x-www-form-urlencoded";

/// A request as the shell hands it to the router.
inline http::Request request(std::string method, std::string target, std::string body = {},
                             std::string_view contentType = formType) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.host = "installer.local";
  req.remoteAddr = "192.0.2.7:50123";
  req.body = std::move(body);
  if (!req.body.empty()) req.headers.set("Content-Type", contentType);
  return req;
}

/// A fresh machine announcing on the application slot's bus, an App around
/// it and a recording backend in that slot. Counts the machine's state entries.
class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    shell::setApplicationContext(backend->context());
    shell::subscribeEvent(backend->context(), "fsm:enter_state",
                          [inbox = inbox](const shell::EventArgs& args) { inbox->add(args); });
  }
  ~AppFixture() override { shell::setApplicationContext({}); }

  http::Response serve(http::Request req) {
    http::Response response;
    app.Router->serve(response, req);
    return response;
  }
  http::Response post(std::string event, std::string body = {}) {
    return serve(request("POST", "/fsm/go/" + event, std::move(body)));
  }
  http::Response getInitial() { return serve(request("GET", "/initial")); }

  /// Moves the machine along `events` without going through the routes.
  void walk(std::initializer_list<std::string_view> events) {
    for (auto event : events) ASSERT_TRUE(machine.fire({}, event, {})) << event;
  }

  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::atomic<int> entered{0};
  state::StateMachine machine{[this](std::stop_token ctx, const state::Transition& transition) {
    ++entered;
    state::onEnterState(ctx, transition);
  }};
  app::App app = app::newAppWith(machine);
};

/// The events listed under "available=" in a log entry, in their order.
inline std::vector<std::string> availableIn(std::string_view entry) {
  size_t at = entry.find("available=");
  if (at == std::string_view::npos) return {"<no available key>"};
  std::string_view list = entry.substr(at + 10);
  if (list.starts_with('"')) list = list.substr(1, list.size() - 2);
  if (!list.starts_with('[') || !list.ends_with(']')) return {"<not a list>"};
  std::vector<std::string> events;
  list = list.substr(1, list.size() - 2);
  while (!list.empty()) {
    size_t blank = std::min(list.find(' '), list.size());
    events.emplace_back(list.substr(0, blank));
    list.remove_prefix(std::min(blank + 1, list.size()));
  }
  return events;
}

/// The embedded files of a small front end.
inline constexpr shell::Asset testFiles[] = {
    {"/index.html", "text/html; charset=utf-8", "<!doctype html><html><head></head><body></body></html>"},
    {"/assets/index-d7badb74.css", "text/css; charset=utf-8", "body{color:red}"},
};
inline constexpr shell::Assets testAssets{testFiles};

/// True when `entry` begins with `head`.
inline bool startsWith(std::string_view entry, std::string_view head) { return entry.starts_with(head); }

}  // namespace app_test
