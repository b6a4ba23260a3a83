#pragma once
// The program's long-running services, stopped in the reverse of the order they started in:
// each one, once started, leaves here how it is stopped. The program stops them all before it
// ends, so no thread of ours is still at work when the process goes.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velunda_plenko_lib {

class Services {
 public:
  using Stop = std::function<void()>;

  // Records a started service; `stop` must return only once its threads have ended.
  void started(std::string name, Stop stop);
  // Stops every service, the last started first; a failing stop is logged and the others still
  // run. A second call does nothing.
  void stop_all();
  // The started services' names, in order.
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Stop>> running_;
};

// The names of the process's threads, sorted, comma-separated: what is left once the services
// have stopped, for the log.
std::string thread_names();

}  // namespace velunda_plenko_lib
