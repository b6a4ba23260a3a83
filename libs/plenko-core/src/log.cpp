/*
 * Hands out one named logger per target, all writing through a single shared fan-out sink that
 * starts with standard output. Because of that sharing, a sink added or removed later takes effect
 * for loggers already handed out.
 */
#include "plenko_core/log.hpp"

#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace plenko_core::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = [] {
    auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sink->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    return sink;
  }();
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may still log at exit
  return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  // Held over lookup and insertion, so two threads asking for a new target get the same logger.
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(target, r.fan_out);
  logger->set_level(spdlog::level::debug);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  r.loggers.emplace(target, logger);
  return logger;
}

// Needs no registry lock: the fan-out pointer never changes, and dist_sink_mt guards its own list.
void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().fan_out->add_sink(sink); }

// Matches by pointer, so pass the same sink that was added.
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  registry().fan_out->remove_sink(sink);
}

}  // namespace plenko_core::log
