// The wizard's state machine: eight states, nine events, one machine per
// process. Every successful fire announces the state entry on the shell's
// event bus as "fsm:enter_state".
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "shell/events.h"

namespace state {

/// What onEnterState is told about a state entry.
struct Transition {
  std::string_view event;
  std::string_view from;
  std::string_view to;
  const shell::EventArgs& args;
};

/// The wizard's position and the rules for moving it. Safe to use from many
/// threads: fires run one at a time up to their state change, reads never
/// wait for a callback, and the callback runs with no lock held.
class StateMachine {
 public:
  using Callback = std::function<void(std::stop_token ctx, const Transition& transition)>;

  /// A machine in `welcome` with the wizard's table, calling `onEnter` on
  /// every state entry. The program uses Machine(); tests build their own.
  explicit StateMachine(Callback onEnter);

  std::string currentState() const;
  bool canFire(std::string_view event) const;
  /// Events allowed in the current state, each once, in no fixed order.
  std::vector<std::string> allowedEvents() const;
  /// Fires `event`; on success the state has changed and onEnter has run.
  core::Status fire(std::stop_token ctx, std::string_view event, shell::EventArgs args);

 private:
  struct Key {
    std::string event;
    std::string source;
  };
  /// A Key's view, so lookups by string_view allocate nothing.
  struct KeyRef {
    std::string_view event;
    std::string_view source;
  };
  /// Orders keys by event, then source; transparent over Key and KeyRef.
  struct KeyOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.event, a.source) < std::tie(b.event, b.source);
    }
  };
  /// (event, source state) -> destination state.
  using Table = std::map<Key, std::string, KeyOrder>;

  bool knowsEvent(std::string_view event) const;

  const Table transitions_;
  const Callback onEnter_;
  /// Held by fire until its state change and by canFire while it answers.
  mutable std::mutex eventMutex_;
  /// Guards current_: shared for reads, exclusive while fire stores.
  mutable std::shared_mutex stateMutex_;
  std::string current_;
};

/// The process's machine, built on first use (once, even under concurrent
/// first calls) with onEnterState as its callback.
StateMachine& Machine();

/// Emits "fsm:enter_state" with {"from","to","event"} followed by fire's
/// arguments, through the application context in the process-wide slot.
void onEnterState(std::stop_token ctx, const Transition& transition);

}  // namespace state
