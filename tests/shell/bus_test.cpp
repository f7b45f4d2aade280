/*
 * Exercises the shell event bus through RecordingBackend, a windowless shell::Backend that keeps
 * each message meant for the page in a vector and counts run-loop ends. emitEvent sends an event
 * to listeners added with subscribeEvent. When the event's arguments have a JSON form, it also
 * sends them to the page as one JSON string. quitApplication consults Options::onBeforeClose
 * before ending the loop, and each of these calls needs a non-empty Context or the process exits.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/backend.h"

namespace {

/// A backend without a window: records what the page would receive.
class RecordingBackend : public shell::Backend {
 public:
  using Backend::Backend;
  // run does nothing, so no loop is started; page messages arrive through deliverToPage.
  core::Status run() override { return {}; }
  std::vector<std::string> page;
  int loopEnded = 0;

 protected:
  void deliverToPage(std::string message) override { page.push_back(std::move(message)); }
  void endRunLoop() override { ++loopEnded; }
};

TEST(EventBus, ListenersGetTheSameObjectsOnThreadsOfTheirOwn) {
  auto backend = std::make_shared<RecordingBackend>(shell::Options{});
  auto form = std::make_shared<const core::FormValues>(core::FormValues{{"token", {"secret"}}});
  std::promise<std::pair<core::FormValuesPtr, std::thread::id>> received;
  shell::subscribeEvent(backend->context(), "fsm:enter_state", [&](const shell::EventArgs& args) {
    // The listener records the pointer it received and its own thread id; the promise carries both
    // back.
    received.set_value({std::get<core::FormValuesPtr>(args.at(1)), std::this_thread::get_id()});
  });

  shell::emitEvent(backend->context(), "fsm:enter_state", {shell::TextMap{{"to", "install"}}, form});

  auto [got, thread] = received.get_future().get();
  // The form arrives as the same shared object, not a copy, and the listener runs off the emitting
  // thread; the page JSON lists its keys in sorted order.
  EXPECT_EQ(got.get(), form.get());
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_EQ(backend->page.size(), 1u);
  EXPECT_EQ(backend->page[0],
            R"({"data":[{"to":"install"},{"token":["secret"]}],"name":"fsm:enter_state"})");
}

TEST(EventBus, PageGetsEventsInOrderAndNothingWithoutAJsonForm) {
  auto backend = std::make_shared<RecordingBackend>(shell::Options{});
  std::promise<void> opaqueSeen;
  shell::subscribeEvent(backend->context(), "odd", [&](const shell::EventArgs&) { opaqueSeen.set_value(); });

  for (int i = 0; i < 50; ++i) shell::emitEvent(backend->context(), "log:append", {std::to_string(i), i % 2 == 0});
  // A shared std::any has no JSON form, so its listener runs but the page gets nothing; page holds
  // the 50 log events plus the last one, 51 in all.
  shell::emitEvent(backend->context(), "odd", {std::make_shared<const std::any>(42)});
  // The byte 0xff is not valid UTF-8, and it reaches the page as a three-byte replacement
  // sequence.
  shell::emitEvent(backend->context(), "log:append", {std::string("<div>\xff</div>")});

  // Waiting for the odd listener is the only synchronisation; page is read afterwards, once all
  // three emit calls have returned.
  opaqueSeen.get_future().get();
  ASSERT_EQ(backend->page.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(backend->page[i], fmt::format(R"({{"data":["{}",{}],"name":"log:append"}})", i,
                                            i % 2 == 0 ? "true" : "false"));
  }
  EXPECT_EQ(backend->page[50], "{\"data\":[\"<div>\xef\xbf\xbd</div>\"],\"name\":\"log:append\"}");
}

TEST(EventBus, QuitAsksBeforeCloseOnTheCallingThread) {
  std::thread::id askedOn;
  bool keepOpen = true;
  shell::Options options;
  options.onBeforeClose = [&](shell::Context) {
    askedOn = std::this_thread::get_id();
    // Returning true keeps the application open, so the first quit ends nothing.
    return keepOpen;
  };
  auto backend = std::make_shared<RecordingBackend>(options);

  shell::quitApplication(backend->context());
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  EXPECT_EQ(backend->loopEnded, 0);

  keepOpen = false;
  shell::quitApplication(backend->context());
  EXPECT_EQ(backend->loopEnded, 1);
}

TEST(EventBus, ApplicationSlotHoldsTheContext) {
  auto backend = std::make_shared<RecordingBackend>(shell::Options{});
  shell::setApplicationContext(backend->context());
  EXPECT_EQ(shell::applicationContext().backend(), backend.get());
  shell::setApplicationContext({});
  EXPECT_TRUE(shell::applicationContext().empty());
}

TEST(EventBusDeathTest, AnEmptyContextEndsTheProcess) {
  // Each call with a default Context exits with status 1 and a message containing empty.
  EXPECT_EXIT(shell::emitEvent(shell::Context{}, "x", {}), testing::ExitedWithCode(1), "empty");
  EXPECT_EXIT(shell::subscribeEvent(shell::Context{}, "x", [](const shell::EventArgs&) {}),
              testing::ExitedWithCode(1), "empty");
  EXPECT_EXIT(shell::quitApplication(shell::Context{}), testing::ExitedWithCode(1), "empty");
}

TEST(Events, MaskedFormatHidesTheToken) {
  auto form = std::make_shared<const core::FormValues>(
      core::FormValues{{"token", {"1.0.0,abc"}}, {"edr", {"on"}}});
  std::string text = shell::formatMasked(shell::EventArgs{shell::TextMap{{"from", "a"}, {"to", "b"}}, form});
  // Token values print as [redacted]; other values and the map keys print as they are, in sorted
  // key order.
  EXPECT_EQ(text, "[map[from:a to:b] map[edr:[on] token:[[redacted]]]]");
}

}  // namespace
