#pragma once
// The lists' outputs as a service of their own: each list's output opens as soon as its route or
// the board is known, all lists side by side; an output that fails is opened again at
// once, in the background, so that the list's next start is as quick as any; a list that had to
// play out of the system default goes back to its own device once that is there again and the
// list is silent; and at the end every engine is stopped, with its threads.
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "plenko_playout/audio_state.hpp"
#include "plenko_playout/event.hpp"

namespace plenko_playout {

class ListOutputs {
 public:
  // How often the outputs are looked at for a failure, and how often a list on the system
  // default looks for its own device.
  struct Cadence {
    std::chrono::milliseconds failure{100};
    std::chrono::milliseconds device{1000};
  };

  // Starts watching the lists' outputs.
  ListOutputs(std::shared_ptr<AudioState> audio, Reporter reporter, Cadence cadence);
  ListOutputs(std::shared_ptr<AudioState> audio, Reporter reporter);
  ~ListOutputs();
  ListOutputs(const ListOutputs&) = delete;
  ListOutputs& operator=(const ListOutputs&) = delete;

  // Opens, each on a thread of its own, the output of every listed list that has none working
  // on its stored route; a list already opening is left to that. Returns at once.
  void open(const std::vector<std::string>& list_ids);
  // The lists of a loaded board: their outputs open as `open` does, and the silent outputs of
  // lists that are not on it close.
  void open_board(const std::vector<std::string>& list_ids);
  // Opens the outputs of the lists that have a stored route, before the board is loaded: the
  // board's lists are mostly these, and their devices are woken early.
  void open_routed();
  // No list is opening now.
  bool idle() const;
  // Ends the watch, waits for the openings under way, then stops every list's engine. Nothing
  // opens afterwards. A second call does nothing.
  void stop();

 private:
  struct Opening {
    std::string list_id;
    std::shared_ptr<bool> done;  // under mutex_
    std::jthread thread;
  };

  void start_opening(const std::string& list_id, bool own_device);  // under mutex_
  void reap();                                                      // under mutex_
  void watch(std::stop_token stop);
  void look(std::chrono::steady_clock::time_point now, bool devices_due);

  std::shared_ptr<AudioState> audio_;
  Reporter reporter_;
  Cadence cadence_;

  mutable std::mutex mutex_;
  std::condition_variable_any finished_;
  bool stopped_ = false;
  std::list<Opening> opening_;
  std::set<std::string> busy_;   // lists with an opening under way
  std::set<std::string> again_;  // lists asked to open while busy_: opened once more after it
  // A list whose output could not be opened is tried again from then on.
  std::map<std::string, std::chrono::steady_clock::time_point> retry_at_;
  std::jthread watcher_;
};

}  // namespace plenko_playout
