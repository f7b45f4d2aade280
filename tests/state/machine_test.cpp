/*
 * Tests the state machine's transition table and firing rules through a wrapper whose callback
 * records every state entry. Each state case is reached by walking events from "welcome", then
 * every known event is checked for whether it is allowed, where it leads and what a refusal says.
 * Further tests cover argument pass-through by identity, two threads racing one event, a callback
 * that reads and fires from inside itself, and a stopped token. Each case builds its own machines,
 * so no state carries between them.
 */
#include "state/machine.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace state {
namespace {

/// What a callback saw of one state entry, copied out of the Transition.
struct Notice {
  // Owned strings, so a Notice stays readable after the Transition the callback got is gone.
  std::string event;
  std::string from;
  std::string to;
  shell::EventArgs args;
};

/// A StateMachine whose callback records every state entry.
class RecordingMachine {
 public:
  RecordingMachine()
      : machine([this](std::stop_token, const Transition& t) {
          std::scoped_lock lock(mutex_);
          notices_.push_back({std::string(t.event), std::string(t.from), std::string(t.to), t.args});
        }) {}

  std::vector<Notice> notices() const {
    std::scoped_lock lock(mutex_);
    return notices_;
  }

  /// Fires each event in turn, without arguments, and forgets the entries.
  void walk(const std::vector<std::string>& events) {
    // ASSERT_TRUE here returns only from walk, not from the test, so callers rely on their
    // following currentState assertion to stop after a failed walk.
    for (const auto& event : events) {
      ASSERT_TRUE(machine.fire({}, event, {})) << "walking with " << event;
    }
    // Clearing the walk's entries leaves notices() holding only what the fire under test produced.
    std::scoped_lock lock(mutex_);
    notices_.clear();
  }

  // The callback uses mutex_ and notices_, declared after machine, so it must not run while
  // machine is being built; StartsInWelcomeWithoutNotifying checks that building sends nothing.
  StateMachine machine;

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

// Every event name the table uses; each state case fires all of them, so an event missing here is
// never checked as refused anywhere.
const std::vector<std::string> kAllEvents = {
    "cancel", "next_configure", "next_install", "next_done", "finish",
    "start_reconfigure", "next_apply", "start_uninstall", "start_update",
};

struct StateCase {
  std::string state;
  std::vector<std::string> path;               ///< events leading there from welcome
  std::map<std::string, std::string> allowed;  ///< event -> destination

  // Makes gtest name a failing case by its state alone.
  friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.state; }
};

// Expected transitions per state; for example "done" is reached by walking welcome to configure to
// install to done, and from there only "finish" is allowed, leading to "exit".
const StateCase kStates[] = {
    {"welcome",
     {},
     {{"cancel", "exit"},
      {"next_configure", "configure"},
      {"start_reconfigure", "configure"},
      {"start_uninstall", "uninstall"},
      {"start_update", "check-updates"}}},
    {"configure",
     {"next_configure"},
     {{"cancel", "exit"}, {"next_install", "install"}, {"next_apply", "apply"}}},
    {"install", {"next_configure", "next_install"}, {{"cancel", "exit"}, {"next_done", "done"}}},
    {"done", {"next_configure", "next_install", "next_done"}, {{"finish", "exit"}}},
    {"exit", {"cancel"}, {{"start_reconfigure", "configure"}, {"start_update", "check-updates"}}},
    {"apply", {"next_configure", "next_apply"}, {{"next_done", "done"}}},
    {"uninstall", {"start_uninstall"}, {{"next_done", "done"}}},
    {"check-updates", {"start_update"}, {{"cancel", "exit"}}},
};

class TransitionTable : public testing::TestWithParam<StateCase> {};

TEST_P(TransitionTable, AllowsExactlyTheListedEvents) {
  const StateCase& c = GetParam();
  RecordingMachine m;
  m.walk(c.path);
  ASSERT_EQ(m.machine.currentState(), c.state);

  std::vector<std::string> allowed = m.machine.allowedEvents();
  std::set<std::string> allowedSet(allowed.begin(), allowed.end());
  // A set would hide duplicates, so the sizes are compared first: a list of {"cancel", "cancel"}
  // gives a set of 1 against a size of 2.
  EXPECT_EQ(allowedSet.size(), allowed.size()) << "an event is listed twice";
  std::set<std::string> expected;
  for (const auto& [event, destination] : c.allowed) expected.insert(event);
  // Compared as sets, so allowedEvents may return the events in any order.
  EXPECT_EQ(allowedSet, expected);

  for (const auto& event : kAllEvents) {
    EXPECT_EQ(m.machine.canFire(event), c.allowed.contains(event)) << event;
  }
  EXPECT_TRUE(m.notices().empty()) << "reading the state sends nothing";
}

TEST_P(TransitionTable, FiresEachEventFromFreshState) {
  const StateCase& c = GetParam();
  for (const auto& event : kAllEvents) {
    SCOPED_TRACE(event);
    // A fresh machine per event, since an accepted event would otherwise move the next one's
    // starting point away from c.state.
    RecordingMachine m;
    m.walk(c.path);

    core::Status fired = m.machine.fire({}, event, {});
    auto notices = m.notices();
    if (auto it = c.allowed.find(event); it != c.allowed.end()) {
      ASSERT_TRUE(fired) << fired.error().message();
      EXPECT_EQ(m.machine.currentState(), it->second);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].event, event);
      EXPECT_EQ(notices[0].from, c.state);
      EXPECT_EQ(notices[0].to, it->second);
      EXPECT_TRUE(notices[0].args.empty());
    } else {
      ASSERT_FALSE(fired);
      EXPECT_EQ(fired.error().message(),
                "event " + event + " inappropriate in current state " + c.state);
      EXPECT_EQ(m.machine.currentState(), c.state);
      EXPECT_TRUE(notices.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryState, TransitionTable, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase>& info) {
                           // Test names may not contain '-', so "check-updates" is reported as
                           // check_updates.
                           std::string name = info.param.state;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(StateMachine, StartsInWelcomeWithoutNotifying) {
  RecordingMachine m;
  EXPECT_EQ(m.machine.currentState(), "welcome");
  EXPECT_TRUE(m.notices().empty());
}

TEST(StateMachine, ErrorTexts) {
  struct Case {
    std::vector<std::string> path;
    std::string event;
    std::string text;
  };
  // Two kinds of refusal: a known event not allowed in the state names the state, while an unknown
  // name says it does not exist; empty, differently cased or space-padded names get no
  // normalising.
  const Case cases[] = {
      {{}, "finish", "event finish inappropriate in current state welcome"},
      {{"next_configure", "next_install", "next_done"}, "cancel",
       "event cancel inappropriate in current state done"},
      {{}, "jump", "event jump does not exist"},
      {{}, "", "event  does not exist"},
      {{}, "Cancel", "event Cancel does not exist"},  // names match byte for byte
      {{"start_update"}, "next_configure ", "event next_configure  does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    RecordingMachine m;
    m.walk(c.path);
    // Kept to prove the refusal leaves the state where it was.
    const std::string before = m.machine.currentState();

    EXPECT_FALSE(m.machine.canFire(c.event));
    core::Status fired = m.machine.fire({}, c.event, {});
    ASSERT_FALSE(fired);
    EXPECT_EQ(fired.error().message(), c.text);
    EXPECT_EQ(m.machine.currentState(), before);
    EXPECT_TRUE(m.notices().empty());
  }
}

TEST(StateMachine, PassesFireArgumentsThroughAsTheSameObjects) {
  auto form = std::make_shared<const core::FormValues>(
      core::FormValues{{"token", {"1.0.0,abc"}}, {"edr", {"on"}}});
  // Comparing raw pointers below proves the callback receives these very objects, not copies.
  auto opaque = std::make_shared<const std::any>(42);

  const std::vector<shell::EventArgs> argLists = {
      {},
      {form},
      {form, shell::Opaque(opaque)},
  };
  for (const auto& args : argLists) {
    SCOPED_TRACE(args.size());
    RecordingMachine m;
    ASSERT_TRUE(m.machine.fire({}, "next_configure", args));

    auto notices = m.notices();
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].args.size(), args.size());
    if (args.size() >= 1) {
      EXPECT_EQ(std::get<core::FormValuesPtr>(notices[0].args[0]).get(), form.get());
    }
    if (args.size() >= 2) {
      EXPECT_EQ(std::get<shell::Opaque>(notices[0].args[1]).get(), opaque.get());
    }
  }
}

TEST(StateMachine, ConcurrentFiresOfOneEventLetExactlyOneThrough) {
  // Many rounds, each releasing both threads from a spinning start line at
  // the same instant, so the two fires really overlap.
  for (int round = 0; round < 300; ++round) {
    RecordingMachine m;
    m.walk({"next_configure"});

    std::atomic<int> ready = 0;
    core::Status results[2];
    auto fireOnce = [&](int i) {
      ready.fetch_add(1);
      // Both threads pass this loop only once each has arrived, so their fires start together.
      while (ready.load() < 2) {
        // spin: waking from a sleep would stagger the two fires
      }
      results[i] = m.machine.fire({}, "next_install", {});
    };
    {
      // The jthreads join as the block closes, so results is read only after both fires have
      // ended.
      std::jthread first(fireOnce, 0);
      std::jthread second(fireOnce, 1);
    }

    // Exactly one fire may succeed: the winner moves configure to install and the loser then finds
    // next_install not allowed from install.
    ASSERT_NE(results[0].has_value(), results[1].has_value()) << "round " << round;
    // If results[0] succeeded the failure is results[1], otherwise results[0].
    const core::Status& failed = results[0] ? results[1] : results[0];
    EXPECT_EQ(failed.error().message(), "event next_install inappropriate in current state install");
    EXPECT_EQ(m.machine.currentState(), "install");
    ASSERT_EQ(m.notices().size(), 1u) << "round " << round;
  }
}

TEST(StateMachine, CallbackMayReadAndFireWithoutDeadlock) {
  std::vector<std::string> seen;
  std::vector<std::string> allowedSeen;
  StateMachine* self = nullptr;
  // The callback needs the machine it belongs to, so self is set just after; it is read only
  // during a fire, when it is already set.
  StateMachine machine([&](std::stop_token ctx, const Transition& t) {
    seen.push_back(self->currentState());
    if (t.to == "configure") {
      auto allowed = self->allowedEvents();
      allowedSeen.assign(allowed.begin(), allowed.end());
      ASSERT_TRUE(self->canFire("next_install"));
      ASSERT_TRUE(self->fire(ctx, "next_install", t.args));
    }
  });
  self = &machine;

  ASSERT_TRUE(machine.fire({}, "next_configure", {}));
  // The nested fire's entry shows the state is already updated when the callback runs, and that
  // fire can be called again from inside it without blocking.
  EXPECT_EQ(seen, (std::vector<std::string>{"configure", "install"}));
  EXPECT_EQ(std::set<std::string>(allowedSeen.begin(), allowedSeen.end()),
            (std::set<std::string>{"cancel", "next_install", "next_apply"}));
  EXPECT_EQ(machine.currentState(), "install");
}

TEST(StateMachine, StoppedTokenLeavesStateAndSendsNothing) {
  std::stop_source source;
  // Stopped before any fire, so every fire below sees a stopped token.
  source.request_stop();
  RecordingMachine m;

  // An allowed event with a stopped token gives the cancelled error and neither moves the state
  // nor notifies.
  core::Status fired = m.machine.fire(source.get_token(), "next_configure", {});
  ASSERT_FALSE(fired);
  EXPECT_EQ(fired.error().message(), core::cancelled().message());
  EXPECT_EQ(m.machine.currentState(), "welcome");
  EXPECT_TRUE(m.notices().empty());

  // The table is consulted first: a refused event names itself, not the token.
  fired = m.machine.fire(source.get_token(), "finish", {});
  ASSERT_FALSE(fired);
  EXPECT_EQ(fired.error().message(), "event finish inappropriate in current state welcome");

  // The refusal holds no lock: the machine goes on taking events.
  EXPECT_TRUE(m.machine.fire({}, "next_configure", {}));
  EXPECT_EQ(m.machine.currentState(), "configure");
  EXPECT_EQ(m.notices().size(), 1u);
}

}  // namespace
}  // namespace state
