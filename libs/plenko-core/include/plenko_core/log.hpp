#pragma once
// One spdlog logger per log target (the module path, such as "plenko_core::config").
// Every logger writes to one shared fan-out sink, so a test can watch all records at once.
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace plenko_core::log {

// The logger of one target; made on first use, the same object afterwards.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Adds or removes a sink that receives the records of every target (tests use an ostream sink).
void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace plenko_core::log
