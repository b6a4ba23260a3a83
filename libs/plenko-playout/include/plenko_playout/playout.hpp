#pragma once
// Cart commands on the lists' engines (play, stop, fade, stop all, preload, free preloads), the
// reporter thread, and thin file operations over the audio engine's decoding and tags.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko_audio/devices.hpp"
#include "plenko_core/session.hpp"
#include "plenko_playout/audio_state.hpp"

namespace plenko_playout {

// Counts a start of the cell as decoding for as long as it lives.
class Decoding {
 public:
  Decoding(AudioState& audio, std::string cell_id);
  ~Decoding();
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

 private:
  AudioState& audio_;
  std::string cell_id_;
};

// The autocue threshold when autocue is on.
plenko_audio::engine::AutocueSetting current_cue(AudioState& audio);

// A list sounds one cart at a time: a start ends every other voice of the list's engine, the
// same cart wherever else it still sounds (a cart moved from another list restarts here), and
// the carts of `list_carts` (the board's carts of the list) still sounding on other engines.
// The carts it ends are reported stopped; the started cart is not.
std::expected<void, std::string> cart_play(const std::string& cell_id, const std::string& list_id,
                                           const std::string& file_path, std::uint64_t duration_ms,
                                           const Reporter& reporter, AudioState& audio,
                                           const std::vector<std::string>& list_carts = {});
// The ids of the carts that the board holds in the list, for `cart_play`.
std::vector<std::string> carts_of_list(const plenko_core::session::BoardState& board,
                                       const std::string& list_id);
std::expected<void, std::string> cart_stop(const std::string& cell_id, const Reporter& reporter,
                                           AudioState& audio);
std::expected<void, std::string> cart_fade(const std::string& cell_id, const Reporter& reporter,
                                           AudioState& audio, float ramp_db_per_sec);
std::expected<void, std::string> cart_stop_all(const Reporter& reporter, AudioState& audio);
// Stops the cells on every engine; answers those that were playing, in the given order.
std::vector<std::string> stop_carts(const std::vector<std::string>& cell_ids,
                                    const Reporter& reporter, AudioState& audio);
std::expected<void, std::string> preload_track(const std::string& list_id, const std::string& path,
                                               const Reporter& reporter, AudioState& audio);
std::expected<void, std::string> drop_preloaded_tracks(const std::vector<std::string>& paths,
                                                       AudioState& audio);

// Starts the thread that reports every voice's status every 75 ms; it ends with the state, or
// when the returned thread is asked to stop (destroying it asks and waits).
std::expected<std::jthread, std::string> spawn_reporter(const std::shared_ptr<AudioState>& audio,
                                                        Reporter reporter);
// One pass of that thread: every engine's statuses to the reporter.
void report_statuses(const AudioState& audio, const Reporter& reporter);

// ---- file operations ------------------------------------------------------------------------

struct ProbedAudio {
  std::uint64_t duration_ms = 0;
  std::optional<std::string> title;
  std::optional<std::string> artist;

  bool operator==(const ProbedAudio&) const = default;
  // {"durationMs", "title", "artist"}; absent texts as null.
  OrderedJson to_json() const;
};

// Refuses, without blocking, a path that names a folder, a FIFO or a device ("{path}: not a
// file") or holds a NUL byte. A path that does not open passes: the caller's own open reports it.
std::expected<void, std::string> refuse_non_file(const std::string& path);

std::expected<ProbedAudio, std::string> probe_audio_file(const std::string& path);
// The file's colour as "#rrggbb"; nothing when none can be read, whatever the path names (a
// missing file, a folder, a FIFO, a device, a name with a NUL byte): a cart shows no colour then.
std::optional<std::string> read_colour(const std::string& path);
std::expected<void, std::string> write_colour(const std::string& path,
                                              const std::optional<std::string>& colour);
// "data:{mime};base64,{data}", or nothing when no picture can be read from the path (none
// stored, unreadable tags, or no readable file at all, as for the colour).
std::optional<std::string> read_artwork(const std::string& path);
std::expected<void, std::string> write_artwork(const std::string& path,
                                               const std::string& image_path);
std::expected<void, std::string> write_audio_tags(const std::string& path, const std::string& title,
                                                  const std::string& artist);
std::vector<plenko_audio::devices::AudioDeviceInfo> list_audio_outputs();
// By the name's extension only: mp3, mp2, wav, flac, ogg, m4a or aac in any ASCII case.
bool is_supported_audio(const std::string& path);

}  // namespace plenko_playout
