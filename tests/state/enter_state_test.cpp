// The machine's notification on the shell's event bus, through a backend
// that has no window and records what would reach the page.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/backend.h"
#include "shell/shell.h"
#include "state/machine.h"

namespace state {
namespace {

/// A backend without a window: page deliveries are kept in order.
class RecordingBackend : public shell::Backend {
 public:
  RecordingBackend() : Backend(shell::Options{}) {}

  core::Status run() override { return {}; }

  std::vector<std::string> pageMessages() {
    std::scoped_lock lock(mutex_);
    return pageMessages_;
  }

 protected:
  void deliverToPage(std::string message) override {
    std::scoped_lock lock(mutex_);
    pageMessages_.push_back(std::move(message));
  }
  void endRunLoop() override {}

 private:
  std::mutex mutex_;
  std::vector<std::string> pageMessages_;
};

/// The argument lists a process listener received, each on a thread of its own.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<shell::EventArgs> lists;

  /// The first list; fails the test instead of hanging when none comes.
  shell::EventArgs first() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !lists.empty(); })) {
      ADD_FAILURE() << "the listener was never called";
      return {};
    }
    return lists.front();
  }
};

/// A backend in the application slot with a recording "fsm:enter_state" listener.
struct Bus {
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();

  Bus() {
    shell::setApplicationContext(backend->context());
    shell::subscribeEvent(backend->context(), "fsm:enter_state", [inbox = inbox](const shell::EventArgs& args) {
      std::scoped_lock lock(inbox->mutex);
      inbox->lists.push_back(args);
      inbox->arrived.notify_all();
    });
  }
};

std::shared_ptr<const core::FormValues> sampleForm() {
  return std::make_shared<const core::FormValues>(
      core::FormValues{{"backend-url", {"https://example.test"}}, {"edr", {"on"}}});
}

TEST(OnEnterState, EmitsTheTransitionMapThenFireArguments) {
  Bus bus;
  auto form = sampleForm();
  const shell::EventArgs args = {form, std::string("extra")};

  onEnterState({}, Transition{"next_install", "configure", "install", args});

  shell::EventArgs list = bus.inbox->first();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<shell::TextMap>(list[0]),
            (shell::TextMap{{"from", "configure"}, {"to", "install"}, {"event", "next_install"}}));
  EXPECT_EQ(std::get<core::FormValuesPtr>(list[1]).get(), form.get());
  EXPECT_EQ(std::get<std::string>(list[2]), "extra");

  auto messages = bus.backend->pageMessages();
  ASSERT_EQ(messages.size(), 1u);
  auto message = nlohmann::json::parse(messages[0]);
  EXPECT_EQ(message["name"], "fsm:enter_state");
  ASSERT_EQ(message["data"].size(), 3u);
  EXPECT_EQ(message["data"][0],
            (nlohmann::json{{"from", "configure"}, {"to", "install"}, {"event", "next_install"}}));
}

// The only test that touches the process's machine, so its first calls are
// the ones made here (when run alone, as CTest does, certainly so).
TEST(Machine, IsBuiltOnceAndAnnouncesEachEntryOnTheBus) {
  Bus bus;

  constexpr int kCallers = 8;
  std::latch start(kCallers);
  std::vector<StateMachine*> seen(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = &Machine();
      });
    }
  }
  for (StateMachine* machine : seen) EXPECT_EQ(machine, seen[0]);
  StateMachine& machine = Machine();
  EXPECT_EQ(&machine, seen[0]);
  EXPECT_EQ(machine.currentState(), "welcome");
  EXPECT_TRUE(bus.backend->pageMessages().empty()) << "building announced something";

  auto form = sampleForm();
  ASSERT_TRUE(machine.fire({}, "next_configure", {form}));

  shell::EventArgs list = bus.inbox->first();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<shell::TextMap>(list[0]),
            (shell::TextMap{{"from", "welcome"}, {"to", "configure"}, {"event", "next_configure"}}));
  EXPECT_EQ(std::get<core::FormValuesPtr>(list[1]).get(), form.get());
  EXPECT_EQ(bus.backend->pageMessages().size(), 1u);
}

}  // namespace
}  // namespace state
