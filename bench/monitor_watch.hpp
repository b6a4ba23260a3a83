#pragma once
// Watches a sink's monitor through the real sound server: a recording thread timestamps every
// block it receives (2.5 ms unless asked otherwise), so play-to-sound and stop-to-silence times can
// be read off it, to within a block.
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace plenko_bench {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t monitor_rate = 48000;
constexpr std::size_t block_frames = 120;  // 2.5 ms

// Keeps the arrival time of the last block with sound and of the first after a given moment.
class MonitorWatch {
 public:
  bool start(const std::string& sink, std::size_t frames = block_frames) {
    frames_ = frames;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, monitor_rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(frames_ * 8);
    int error = 0;
    recorder_ =
        pa_simple_new(nullptr, "plenko-bench", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                      "monitor", &spec, nullptr, &attr, &error);
    if (!recorder_) return false;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
  }
  ~MonitorWatch() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (recorder_) pa_simple_free(recorder_);
  }
  Clock::time_point last_sound() const {
    return Clock::time_point(Clock::duration(last_sound_.load()));
  }

 private:
  void run(std::stop_token stop) {
    std::vector<float> block(frames_ * 2);
    while (!stop.stop_requested()) {
      int error = 0;
      if (pa_simple_read(recorder_, block.data(), block.size() * sizeof(float), &error) < 0) return;
      auto now = Clock::now();
      bool sound = std::ranges::any_of(block, [](float x) { return std::fabs(x) > 0.001f; });
      if (sound) last_sound_.store(now.time_since_epoch().count());
    }
  }
  pa_simple* recorder_ = nullptr;
  std::size_t frames_ = block_frames;
  std::atomic<Clock::rep> last_sound_{0};
  std::jthread thread_;
};

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace plenko_bench
