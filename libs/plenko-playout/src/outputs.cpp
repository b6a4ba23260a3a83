/*
 * Opens the audio outputs of lists on threads of their own and keeps watch over them afterwards.
 * Callers and the watcher thread both go through start_opening, which allows one opening per list
 * at a time; its thread hands the result back under mutex_, which guards the busy lists, the retry
 * times and the threads. The watcher asks for openings when an output has failed or a list can
 * leave its fallback device. Shutdown ends the watcher, then joins the openings, then releases the
 * players.
 */
#include "plenko_playout/outputs.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"

namespace plenko_playout {
namespace {

constexpr const char* kTarget = "plenko_playout";
// A list whose output did not open is tried again after this long.
constexpr std::chrono::seconds kRetry{1};

}  // namespace

ListOutputs::ListOutputs(std::shared_ptr<AudioState> audio, Reporter reporter)
    : ListOutputs(std::move(audio), std::move(reporter), Cadence{}) {}

ListOutputs::ListOutputs(std::shared_ptr<AudioState> audio, Reporter reporter, Cadence cadence)
    : audio_(std::move(audio)), reporter_(std::move(reporter)), cadence_(cadence) {
  // Started in the body, when the members the thread uses have been constructed.
  watcher_ = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
}

ListOutputs::~ListOutputs() {
  stop();
}

void ListOutputs::open(const std::vector<std::string>& list_ids) {
  std::lock_guard lock(mutex_);
  reap();
  for (const auto& id : list_ids) start_opening(id, false);
}

void ListOutputs::open_board(const std::vector<std::string>& list_ids) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  // Done without mutex_, since closing an output waits for its thread.
  release_silent_players_except(*audio_, list_ids);
  open(list_ids);
}

void ListOutputs::open_routed() {
  std::vector<std::string> routed;
  for (const auto& [list, route] : load_audio_settings().list_device_ids) {
    if (!route.empty()) routed.push_back(list);
  }
  open(routed);
}

// A list that waits out its retry time does not count as busy.
bool ListOutputs::idle() const {
  std::lock_guard lock(mutex_);
  return busy_.empty();
}

// Needs mutex_ held. A request to return to the own device is dropped while the list is busy; the
// next device look finds the list again if it still waits.
void ListOutputs::start_opening(const std::string& list_id, bool own_device) {
  if (stopped_) return;
  if (busy_.contains(list_id)) {
    // The opening under way may have read the list's route before it changed: the list opens
    // once more after it, so a new route is never left waiting for the next start.
    if (!own_device) again_.insert(list_id);
    return;
  }
  auto done = std::make_shared<bool>(false);
  auto finish = [this, list_id, done](bool opened) {
    std::lock_guard lock(mutex_);
    *done = true;
    // Must come before the start_opening below, which would otherwise find the list busy and only
    // queue it again.
    busy_.erase(list_id);
    if (opened) {
      retry_at_.erase(list_id);
    } else {
      // Only look heeds this time: after a failure at 10.0 s it skips the list until 11.0 s, while
      // open tries at once.
      retry_at_[list_id] = std::chrono::steady_clock::now() + kRetry;
    }
    if (again_.erase(list_id) > 0) start_opening(list_id, false);
    finished_.notify_all();
  };
  try {
    opening_.push_back(Opening{
        list_id, done, std::jthread([this, list_id, own_device, finish] {
          plenko_core::set_thread_name("list-output");
          bool opened = true;
          try {
            if (own_device) {
              // A false result is not a failed opening: no retry time is set, and a list still on
              // its fallback comes up at the next device look.
              return_to_own_device(*audio_, list_id, reporter_);
            } else if (auto engine = engine_for_list(*audio_, list_id, reporter_); !engine) {
              opened = false;
              plenko_core::log::get(kTarget)->warn("list {}: its audio output did not open: {}",
                                                   list_id, engine.error());
            }
          } catch (const std::exception& e) {
            opened = false;
            plenko_core::log::get(kTarget)->error("list {}: opening its audio output failed: {}",
                                                  list_id, e.what());
          }
          finish(opened);
        })});
    // The new thread may be done already, but its finish waits for the mutex_ held here, so the
    // insert comes before the erase.
    busy_.insert(list_id);
  } catch (const std::system_error& e) {
    // The list's next start opens it instead.
    plenko_core::log::get(kTarget)->warn("list {}: no thread to open its output on: {}", list_id,
                                         e.what());
  }
}

// Needs mutex_ held. done is set under the same mutex, so a thread seen as done has let go of it
// and the join cannot deadlock.
void ListOutputs::reap() {
  for (auto it = opening_.begin(); it != opening_.end();) {
    if (*it->done) {
      // Its thread has nothing left to do but return.
      it->thread.join();
      it = opening_.erase(it);
    } else {
      ++it;
    }
  }
}

// Gathers its findings before it takes mutex_, so slow settings or device calls do not hold up
// open or idle. Devices are listed only when some list is on a fallback.
void ListOutputs::look(std::chrono::steady_clock::time_point now, bool devices_due) {
  store_matched_routes(*audio_);
  const auto failed = lists_with_failed_output(*audio_);
  std::vector<std::string> back;
  if (devices_due) {
    const auto waiting = lists_on_fallback(*audio_);
    if (!waiting.empty()) {
      const auto devices = plenko_audio::devices::list_output_devices();
      for (const auto& id : waiting) {
        if (awaits_own_device(*audio_, id, devices)) back.push_back(id);
      }
    }
  }
  std::lock_guard lock(mutex_);
  reap();
  for (const auto& id : failed) {
    auto retry = retry_at_.find(id);
    if (retry != retry_at_.end() && now < retry->second) continue;
    start_opening(id, false);
  }
  for (const auto& id : back) start_opening(id, true);
}

void ListOutputs::watch(std::stop_token stop) {
  plenko_core::set_thread_name("list-watch");
  // Due at once, so the first look checks the devices too.
  auto devices_at = std::chrono::steady_clock::now();
  std::mutex sleep_mutex;
  std::condition_variable_any sleep;
  for (;;) {
    {
      std::unique_lock lock(sleep_mutex);
      // The predicate never holds, so the wait ends by timeout or stop request, and the check
      // below tells which.
      if (sleep.wait_for(lock, stop, cadence_.failure, [] { return false; })) return;
      if (stop.stop_requested()) return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool devices_due = now >= devices_at;
    if (devices_due) devices_at = now + cadence_.device;
    try {
      look(now, devices_due);
    } catch (const std::exception& e) {
      // An exception that left the thread would end the process, so the watch logs it and goes on.
      plenko_core::log::get(kTarget)->error("watching the lists' outputs: {}", e.what());
    }
  }
}

void ListOutputs::stop() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  std::list<Opening> opening;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Joined outside mutex_, because each opening needs it to finish. With stopped_ set, no finish
    // can add another thread.
    opening.swap(opening_);
  }
  // An opening under way may take a few seconds to give up on a server that does not answer.
  for (auto& o : opening) o.thread.join();
  // Comes last: an opening still under way could put a new player in place.
  release_players(*audio_);
}

}  // namespace plenko_playout
