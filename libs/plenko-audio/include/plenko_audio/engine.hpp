#pragma once
// The mixing engine of one list: its output device, up to a fixed number of voices, a cache of
// preloaded file heads, and one background thread that decodes ahead for its voices and runs its
// preloads. Starts and preloads block while they decode; everything else is quick and may be
// called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plenko_audio/decode.hpp"
#include "plenko_audio/devices.hpp"
#include "plenko_audio/output.hpp"
#include "plenko_audio/resample.hpp"
#include "plenko_audio/voice.hpp"

namespace plenko_audio::engine {

// What the output thread opened.
struct Opened {
  std::string device_id;    // empty when the device gave none
  std::string device_name;  // "?" when the device gave none
  std::uint32_t rate = 0;
  devices::DeviceMatch match = devices::DeviceMatch::Default;
};

// Autocue: the threshold in dB when on, absent when off.
using AutocueSetting = std::optional<float>;
// Both off, or both on with levels that compare equal (NaN never equals anything).
bool same_autocue(const AutocueSetting& a, const AutocueSetting& b);

struct CartStatusSnapshot {
  std::string cart_id;
  std::string status;  // "playing" or "stopped"
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  float left_db = silence_db;
  float right_db = silence_db;
};

struct PreloadReady {
  std::vector<float> samples;  // at the device rate (converted when preloaded)
  std::optional<decode::DecodeSession> rest;
  AutocueSetting autocue;
  std::uint64_t cue_ms = 0;
  std::uint32_t rate = 0;  // the file's own rate
  // The conversion the rest continues with, when the file's rate is not the device's.
  std::optional<resample::StreamResampler> resampler;
};
struct PreloadFailed {
  std::string error;
};
using PreloadCacheEntry = std::variant<PreloadReady, PreloadFailed>;

// A master gain: not finite gives 1.0, otherwise limited to 0.0 to 4.0.
float clamp_gain(float gain);

// Raises the soft limit of open files to the hard limit (every preloaded cart holds its file
// open). For the program to call once at start-up; gives the new soft limit.
std::expected<std::uint64_t, std::string> raise_open_file_limit();

// How much decoded audio a voice keeps ahead of its play position: its head, then a ring of
// `ring_seconds` that its refill fills in steps of `chunk_seconds` and refills once fewer than
// `low_water_seconds` are left to play.
struct VoiceWindow {
  double ring_seconds = 18.0;
  double low_water_seconds = 12.0;
  double chunk_seconds = 2.0;
};

// What a sounding voice holds: bytes of samples, and frames it could not play because its
// refill was late.
struct VoiceMemory {
  std::size_t bytes = 0;
  std::uint64_t dry_frames = 0;
};

class DecodeWorker;

class Engine {
 public:
  // Opens the requested device (id text or name; absent: the system default) on the machine's
  // sound server, or on the given host.
  static std::expected<std::shared_ptr<Engine>, std::string> create(
      std::optional<std::string> requested, std::size_t voice_limit);
  static std::expected<std::shared_ptr<Engine>, std::string> create(
      std::optional<std::string> requested, std::size_t voice_limit,
      std::shared_ptr<output::Host> host);
  static std::expected<std::shared_ptr<Engine>, std::string> create(
      std::optional<std::string> requested, std::size_t voice_limit,
      std::shared_ptr<output::Host> host, VoiceWindow window);

  // Stops the stream first: when it returns, no render callback runs any more.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a cart from its preloaded head or a head decoded now; false when a stop came first.
  // With `replaced`, the start also ends every other voice of the engine in the same step, so
  // the device never sounds two carts, and their cart ids are added to it.
  std::expected<bool, std::string> play_file_buffered(const std::string& cart_id,
                                                      const std::string& path,
                                                      std::uint64_t duration_ms,
                                                      double prefix_seconds,
                                                      const AutocueSetting& autocue,
                                                      std::vector<std::string>* replaced = nullptr);
  std::expected<void, std::string> preload(const std::string& path, double prefix_seconds,
                                           const AutocueSetting& autocue);
  void stop(const std::string& cart_id);
  // Ends the cart's voice without counting as a stop: starts still decoding on this engine go
  // on. Whether it was sounding here.
  bool end_voice(const std::string& cart_id);
  std::vector<std::string> stop_all();
  bool fade_out(const std::string& cart_id, float ramp_db_per_second);
  void set_volume(float gain);
  bool is_playing(const std::string& cart_id) const;
  // Some voice holds a cart (also one that ended but was not reported yet).
  bool sounding() const;
  // Every voice's status; once the output has failed, every voice as "stopped", once, with the
  // output closed and every voice and preloaded head freed.
  std::vector<CartStatusSnapshot> drain_status();
  // Why the output stream failed (its device went away, the sound server cut it or ended); absent
  // while it works. A failed engine never sounds again: starts and preloads on it fail.
  std::optional<std::string> output_failure() const;
  std::size_t drop_preloads(const std::vector<std::string>& paths);
  // The requested text and the opened device's name, when the system default stood in.
  std::optional<std::pair<std::string, std::string>> fallback_device() const;

  // The memory of a cart's voice while it is on this engine.
  std::optional<VoiceMemory> voice_memory(const std::string& cart_id) const;

  const Opened& opened() const { return opened_; }
  const std::optional<std::string>& requested() const { return requested_; }

 private:
  // The control side's record of a slot.
  struct Control {
    std::string cart_id;
    std::shared_ptr<VoiceStore> store;
    std::uint64_t token = no_token;
    std::uint64_t duration_ms = 0;
    bool fading = false;
  };
  struct Retired {
    std::uint64_t after;  // freed once the render side has applied this many commands
    std::shared_ptr<VoiceStore> store;
  };

  Engine(Opened opened, std::optional<std::string> requested, std::size_t voice_limit,
         VoiceWindow window, std::shared_ptr<Voices> voices,
         std::shared_ptr<std::atomic<float>> master_gain);

  // What the output's error callback tells the engine, from the layer's thread.
  struct OutputFailure {
    std::atomic<bool> failed{false};
    mutable std::mutex mutex;
    std::string error;  // the first failure's text
    void set(const std::string& text);
  };

  std::vector<CartStatusSnapshot> release_failed_output();

  // Under control_mutex_.
  void send(const Command& command);
  void release_slot(std::size_t slot);
  void collect_retired();
  void rewrite_output(output::RewriteFor what);

  Opened opened_;
  std::optional<std::string> requested_;
  std::unique_ptr<output::Stream> stream_;
  std::shared_ptr<Voices> voices_;
  std::shared_ptr<std::atomic<float>> master_gain_;
  std::size_t voice_limit_;
  VoiceWindow window_;

  mutable std::mutex control_mutex_;
  std::vector<Control> slots_;
  std::map<std::string, std::size_t> carts_;
  std::deque<Command> overflow_;  // commands the full queue could not take yet, in order
  std::uint64_t sent_ = 0;
  std::deque<Retired> retired_;

  // The room of a head that left the cache, taken by the next head decoded. A preload that takes
  // the place of a dropped head (what a head budget does) then writes into memory the process
  // already has, instead of faulting in megabytes of fresh pages. One is kept: the largest. A
  // cued head at another rate is decoded there and converted into fresh memory, and gives the
  // decoded buffer back.
  void keep_spare(std::vector<float>& samples);  // under preload_mutex_; swaps with the spare
  void keep_spare_head(std::vector<float>&& samples);
  std::vector<float> take_spare_head();

  mutable std::mutex preload_mutex_;
  std::map<std::string, PreloadCacheEntry> preloads_;
  std::vector<float> spare_head_;  // under preload_mutex_; empty (no room) when there is none
  std::atomic<std::uint64_t> start_tokens_{0};
  std::atomic<std::uint64_t> stop_epoch_{0};

  std::shared_ptr<OutputFailure> failure_;
  std::unique_ptr<DecodeWorker> worker_;
};

}  // namespace plenko_audio::engine
