#include "shell/backend.h"

#include <thread>

namespace shell {

Backend::Backend(Options options) : options_(std::move(options)) {}

void Backend::subscribe(std::string name, Listener listener) {
  std::lock_guard lock(listenersMutex_);
  listeners_.emplace(std::move(name), std::move(listener));
}

void Backend::emit(std::string_view name, EventArgs args) {
  std::optional<nlohmann::json> data = toJson(args);
  auto shared = std::make_shared<const EventArgs>(std::move(args));
  {
    std::lock_guard lock(listenersMutex_);
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      // Each delivery runs on a thread of its own; nothing waits for it.
      std::thread([listener = it->second, shared] { listener(*shared); }).detach();
    }
  }
  if (!data) return;  // arguments without a JSON form never reach the page
  nlohmann::json message = {{"name", name}, {"data", std::move(*data)}};
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(deliveryMutex_);
  deliverToPage(std::move(text));
}

void Backend::quit() {
  if (options_.onBeforeClose && options_.onBeforeClose(context())) return;
  endRunLoop();
}

}  // namespace shell
