// The outside observer of the whole-program benchmarks (bench/program.js drives it). It makes
// real pointer clicks through the X server's test extension, listens to a sink's monitor, and
// watches screen pixels, and gives every moment on the monotonic clock that Node's
// process.hrtime uses, so the driver can relate them to its own.
//
// One command a line on stdin, one answer a line on stdout:
//   listen SINK              record SINK's monitor from now on                      -> ok
//   point X Y                move the pointer to screen X,Y                          -> ok
//   click X Y QUIET TIMEOUT  wait until the sink has been silent QUIET ms, click at X,Y and
//                            wait up to TIMEOUT ms for sound
//                            -> click SENT_NS SYNC_US ONSET_NS | click none SENT_NS SYNC_US
//   quiet QUIET              wait until the sink has been silent QUIET ms             -> ok
//   onset AFTER TIMEOUT      wait up to TIMEOUT ms for the first sound at or after AFTER
//                            (a monotonic time in ns)               -> onset NS | onset none
//   keep X Y W H             keep the screen rectangle as it looks now               -> ok
//   await TIMEOUT            wait until the kept rectangle looks like that again (nine in ten
//                            pixels alike), looking every millisecond
//                            -> shown NS | absent
//   trace TIMEOUT            as await, and also when the rectangle's look changed on the way
//                            (at most 64 changes: the window appearing, the splash, its fade)
//                            -> shown NS CHANGE_NS,CHANGE_NS,... | absent
//   lateness                 how late the monitor's blocks came against its timeline
//                            -> lateness MEDIAN_US P99_US MAX_US BLOCKS
//   now                      -> now NS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

constexpr std::uint32_t rate = 48000;
// 1 ms blocks: the monitor hands each over as soon as the sink has mixed it.
constexpr std::size_t block_frames = 48;
// About -60 dBFS: far below any cart, far above the silence of a null sink.
constexpr float sound_level = 0.001f;

// Records a sink's monitor without a gap and keeps the stream's own timeline: sample n sounded
// at anchor + n / rate, where the anchor is the earliest that any block's arrival allows
// (arrival less the duration of all samples up to the block's end). A block that comes late
// cannot move the timeline, and how late blocks come is what the figures may be off by.
class Monitor {
 public:
  ~Monitor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }

  bool open(const std::string& sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = block_frames * sizeof(float);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "plenko-bench-probe", PA_STREAM_RECORD,
                            (sink + ".monitor").c_str(), "monitor", &spec, nullptr, &attr, &error);
    if (!stream_) {
      std::cerr << "window_probe: cannot record " << sink << ": " << pa_strerror(error) << "\n";
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // The last moment the sink sounded (0 when never).
  std::int64_t last_sound() {
    std::lock_guard lock(mutex_);
    return last_sound_ ? at(*last_sound_) : 0;
  }

  // The first onset of sound at or after `after`, waiting until `until`; 0 when none.
  std::int64_t onset_after(std::int64_t after, Clock::time_point until) {
    while (Clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        for (auto n : onsets_)
          if (at(n) >= after) return at(n);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
  }

  // How much later than the timeline blocks arrived: median, 99th percentile and worst, in us.
  std::string lateness() {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> late;
    late.reserve(arrivals_.size());
    for (const auto& [end, arrived] : arrivals_) late.push_back((arrived - at(end)) / 1000);
    if (late.empty()) return "none";
    std::ranges::sort(late);
    auto q = [&](double p) {
      return late[std::min(late.size() - 1, std::size_t(p * double(late.size())))];
    };
    return std::to_string(q(0.5)) + " " + std::to_string(q(0.99)) + " " +
           std::to_string(late.back()) + " " + std::to_string(late.size());
  }

 private:
  // Caller holds the mutex.
  std::int64_t at(std::uint64_t frame) const {
    return anchor_ + std::int64_t(frame * 1'000'000'000 / rate);
  }

  void run() {
    std::vector<float> block(block_frames);
    bool sounding = false;
    std::uint64_t frames = 0;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
      const auto arrived = ns(Clock::now());
      const auto end = frames + block.size();
      std::size_t first = block.size();
      for (std::size_t i = 0; i < block.size(); ++i)
        if (std::fabs(block[i]) > sound_level) {
          first = i;
          break;
        }
      std::lock_guard lock(mutex_);
      const auto earliest = arrived - std::int64_t(end * 1'000'000'000 / rate);
      if (frames == 0 || earliest < anchor_) anchor_ = earliest;
      if (arrivals_.size() < 3'600'000) arrivals_.emplace_back(end, arrived);
      if (first == block.size()) {
        sounding = false;
      } else {
        last_sound_ = end;
        if (!sounding) onsets_.push_back(frames + first);
        sounding = true;
      }
      frames = end;
    }
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::int64_t anchor_ = 0;
  std::optional<std::uint64_t> last_sound_;
  std::vector<std::uint64_t> onsets_;
  std::vector<std::pair<std::uint64_t, std::int64_t>> arrivals_;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

std::vector<std::uint32_t> pixels(Display* display, const Rect& r) {
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.w),
                            unsigned(r.h), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(std::size_t(r.w) * std::size_t(r.h));
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) out.push_back(std::uint32_t(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return out;
}

std::uint64_t digest(const std::vector<std::uint32_t>& p) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto v : p) h = (h ^ v) * 1099511628211ull;
  return h;
}

bool alike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.empty() || a.size() != b.size()) return false;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return same * 10 >= a.size() * 9;
}

// Waits (at most 10 s) until the sink has been silent for `quiet_ms`.
void wait_quiet(Monitor& monitor, int quiet_ms) {
  const auto quiet = std::chrono::nanoseconds(std::chrono::milliseconds(quiet_ms)).count();
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < give_up && ns(Clock::now()) - monitor.last_sound() < quiet)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void move_pointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "window_probe: no X display\n";
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::cerr << "window_probe: the X server has no XTEST extension\n";
    return 1;
  }
  Monitor monitor;
  bool listening = false;
  Rect kept;
  std::vector<std::uint32_t> reference;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "listen") {
      std::string sink;
      in >> sink;
      listening = monitor.open(sink);
      std::cout << (listening ? "ok" : "error") << std::endl;
    } else if (command == "point") {
      int x = 0, y = 0;
      in >> x >> y;
      move_pointer(display, x, y);
      std::cout << "ok" << std::endl;
    } else if (command == "click") {
      int x = 0, y = 0, quiet_ms = 0, timeout_ms = 0;
      in >> x >> y >> quiet_ms >> timeout_ms;
      if (!listening) {
        std::cout << "error" << std::endl;
        continue;
      }
      // The pointer arrives first, so hovering is over before the click is timed.
      move_pointer(display, x, y);
      wait_quiet(monitor, quiet_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto sent = Clock::now();
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
      const auto synced = Clock::now();
      const auto sync_us =
          std::chrono::duration_cast<std::chrono::microseconds>(synced - sent).count();
      // A sound's first samples may sit up to one mixing chunk before the chunk's arrival on the
      // timeline; after the quiet wait, nothing but the click's sound starts this late.
      const auto onset = monitor.onset_after(ns(sent - std::chrono::milliseconds(50)),
                                             sent + std::chrono::milliseconds(timeout_ms));
      if (onset)
        std::cout << "click " << ns(sent) << " " << sync_us << " " << onset << std::endl;
      else
        std::cout << "click none " << ns(sent) << " " << sync_us << std::endl;
    } else if (command == "quiet") {
      int quiet_ms = 0;
      in >> quiet_ms;
      if (listening) wait_quiet(monitor, quiet_ms);
      std::cout << (listening ? "ok" : "error") << std::endl;
    } else if (command == "onset") {
      std::int64_t after = 0;
      int timeout_ms = 0;
      in >> after >> timeout_ms;
      const auto onset =
          listening
              ? monitor.onset_after(after, Clock::now() + std::chrono::milliseconds(timeout_ms))
              : 0;
      if (onset)
        std::cout << "onset " << onset << std::endl;
      else
        std::cout << "onset none" << std::endl;
    } else if (command == "keep") {
      in >> kept.x >> kept.y >> kept.w >> kept.h;
      reference = pixels(display, kept);
      std::cout << (reference.empty() ? "error" : "ok") << std::endl;
    } else if (command == "await" || command == "trace") {
      int timeout_ms = 0;
      in >> timeout_ms;
      const bool tracing = command == "trace";
      const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
      std::int64_t shown = 0;
      std::optional<std::uint64_t> last;
      std::vector<std::int64_t> changes;
      while (Clock::now() < until) {
        const auto looked = Clock::now();
        const auto now = pixels(display, kept);
        if (alike(now, reference)) {
          shown = ns(looked);
          break;
        }
        if (tracing) {
          const auto d = digest(now);
          if (last && *last != d && changes.size() < 64) changes.push_back(ns(looked));
          last = d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!shown) {
        std::cout << "absent" << std::endl;
      } else {
        std::cout << "shown " << shown;
        if (tracing) {
          std::cout << " ";
          for (std::size_t i = 0; i < changes.size(); ++i)
            std::cout << (i ? "," : "") << changes[i];
          if (changes.empty()) std::cout << "-";
        }
        std::cout << std::endl;
      }
    } else if (command == "lateness") {
      std::cout << "lateness " << (listening ? monitor.lateness() : "none") << std::endl;
    } else if (command == "now") {
      std::cout << "now " << ns(Clock::now()) << std::endl;
    } else if (!command.empty()) {
      std::cout << "error unknown command " << command << std::endl;
    }
  }
  XCloseDisplay(display);
  return 0;
}
