// A shell backend for tests that records, in order, every message the page
// would receive, so a test sees exactly what the log view would show.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/backend.h"

namespace engine_test {

/// One "log:append" as the page receives it.
struct LogEvent {
  std::string html;
  std::optional<bool> replace = std::nullopt;  ///< missing for the completion line
  size_t argumentCount = 0;
};

/// Records the page's messages; no window, no run loop.
class RecordingBackend : public shell::Backend {
 public:
  RecordingBackend() : Backend(shell::Options{}) {}

  core::Status run() override { return {}; }

  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  /// The "log:append" events so far; any other event fails the test.
  std::vector<LogEvent> logEvents() const;

  /// Blocks until a recorded message satisfies `arrived`.
  void waitUntil(const std::function<bool(const nlohmann::json&)>& arrived) {
    std::unique_lock lock(mutex_);
    delivered_.wait(lock, [&] {
      for (const auto& message : messages_) {
        if (arrived(message)) return true;
      }
      return false;
    });
  }

 protected:
  void deliverToPage(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(nlohmann::json::parse(message));
    delivered_.notify_all();
  }
  void endRunLoop() override {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<nlohmann::json> messages_;
};

inline std::vector<LogEvent> RecordingBackend::logEvents() const {
  std::vector<LogEvent> events;
  for (const auto& message : messages()) {
    if (message.at("name") != "log:append") {
      ADD_FAILURE() << "unexpected event " << message.dump();
      continue;
    }
    const auto& data = message.at("data");
    LogEvent event{.html = data.at(0).get<std::string>(), .argumentCount = data.size()};
    if (data.size() > 1) event.replace = data.at(1).get<bool>();
    events.push_back(std::move(event));
  }
  return events;
}

/// `text` as emitLogLine wraps it.
inline std::string logLine(std::string_view text) {
  return "<div class=\"log-line\">" + std::string(text) + "</div>";
}

/// The start of a log line whose text begins with `text`.
inline std::string logLineStart(std::string_view text) {
  return "<div class=\"log-line\">" + std::string(text);
}

}  // namespace engine_test
