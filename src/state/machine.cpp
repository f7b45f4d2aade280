#include "state/machine.h"

#include <array>
#include <initializer_list>

#include "shell/shell.h"

namespace state {
namespace {

struct Entry {
  std::string_view event;
  std::initializer_list<std::string_view> sources;
  std::string_view destination;
};

// The wizard's transitions, one entry per event.
const std::array<Entry, 9> kEntries{{
    {"cancel", {"welcome", "configure", "install", "check-updates"}, "exit"},
    {"next_configure", {"welcome"}, "configure"},
    {"next_install", {"configure"}, "install"},
    {"next_done", {"install", "apply", "uninstall"}, "done"},
    {"finish", {"done"}, "exit"},
    {"start_reconfigure", {"welcome", "exit"}, "configure"},
    {"next_apply", {"configure"}, "apply"},
    {"start_uninstall", {"welcome"}, "uninstall"},
    {"start_update", {"welcome", "exit"}, "check-updates"},
}};

}  // namespace

StateMachine::StateMachine(Callback onEnter)
    : transitions_([] {
        Table table;
        for (const Entry& entry : kEntries) {
          for (std::string_view source : entry.sources) {
            table.emplace(Key{std::string(entry.event), std::string(source)},
                          std::string(entry.destination));
          }
        }
        return table;
      }()),
      onEnter_(std::move(onEnter)),
      current_("welcome") {}

std::string StateMachine::currentState() const {
  std::shared_lock stateLock(stateMutex_);
  return current_;
}

bool StateMachine::canFire(std::string_view event) const {
  std::scoped_lock eventLock(eventMutex_);
  std::shared_lock stateLock(stateMutex_);
  return transitions_.contains(KeyRef{event, current_});
}

std::vector<std::string> StateMachine::allowedEvents() const {
  std::vector<std::string> events;
  std::shared_lock stateLock(stateMutex_);
  for (const auto& [key, destination] : transitions_) {
    if (key.source == current_) events.push_back(key.event);
  }
  return events;
}

core::Status StateMachine::fire(std::stop_token ctx, std::string_view event, shell::EventArgs args) {
  std::unique_lock eventLock(eventMutex_);
  std::shared_lock readLock(stateMutex_);

  const auto found = transitions_.find(KeyRef{event, current_});
  if (found == transitions_.end()) {
    if (knowsEvent(event)) {
      return core::fail("event {} inappropriate in current state {}", event, current_);
    }
    return core::fail("event {} does not exist", event);
  }
  // The table's own strings outlive the call, so the transition refers to them.
  const auto& [key, destination] = *found;
  if (destination == current_) return core::fail("no transition");
  readLock.unlock();

  if (ctx.stop_requested()) return std::unexpected(core::cancelled());
  {
    std::unique_lock writeLock(stateMutex_);
    current_ = destination;
  }
  eventLock.unlock();

  onEnter_(ctx, Transition{key.event, key.source, destination, args});
  return {};
}

bool StateMachine::knowsEvent(std::string_view event) const {
  // Keys are ordered by event first, so the first key at or after
  // (event, "") bears the event when any key does.
  const auto first = transitions_.lower_bound(KeyRef{event, {}});
  return first != transitions_.end() && first->first.event == event;
}

StateMachine& Machine() {
  // Built once, even under concurrent first calls, and never destroyed: the
  // process ends without running static destructors under live threads.
  static StateMachine* const machine = new StateMachine(onEnterState);
  return *machine;
}

void onEnterState(std::stop_token, const Transition& transition) {
  shell::EventArgs list;
  list.reserve(transition.args.size() + 1);
  list.emplace_back(shell::TextMap{
      {"from", std::string(transition.from)},
      {"to", std::string(transition.to)},
      {"event", std::string(transition.event)},
  });
  // Form values and opaque values are shared pointers: the listeners get the
  // very objects that were fired.
  list.insert(list.end(), transition.args.begin(), transition.args.end());
  shell::emitEvent(shell::applicationContext(), "fsm:enter_state", std::move(list));
}

}  // namespace state
