#pragma once
// The shared holder of the UI switches: every change is stored in settings.json first and then
// reported as a board event.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plenko_core/event.hpp"
#include "plenko_core/ui_settings.hpp"

namespace plenko_core::ui {

// Writes the switches as the `ui` section of settings.json, leaving every other section alone.
std::expected<void, std::string> save(const UiSettings& settings);

class UiControl {
 public:
  using Store = std::function<std::expected<void, std::string>(const UiSettings&)>;
  using Change = std::pair<UiSwitch, bool>;

  UiControl(UiSettings settings, Store store);
  // The switches stored in settings.json, stored back through `save`.
  static std::shared_ptr<UiControl> from_settings();

  UiSettings get() const;
  // Applies the changes in order (the last change of a switch wins). A change that cannot be
  // stored is not made. The Ui event is sent while this holder's lock is held, so the callback
  // must not call back into it.
  std::expected<UiSettings, std::string> set(const std::vector<Change>& changes,
                                             const session::EventSink& events);

 private:
  mutable std::mutex mutex_;
  UiSettings current_;
  Store store_;
};

}  // namespace plenko_core::ui
