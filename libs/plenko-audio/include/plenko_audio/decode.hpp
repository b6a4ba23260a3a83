#pragma once
// Decoding of audio files to interleaved stereo 32-bit float, with autocue and probing.
//
// A cart starts from a decoded head (PrefixDecode); the rest of the file is decoded in chunks
// from the DecodeSession that the head leaves behind. Durations and cue points always come from
// decoded samples, never from what a container header claims.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plenko_audio::decode {

// An open decode of one file that continues in chunks. Move-only; used by one thread at a time.
// The protection limits (decode time, packet reads, damaged packets in a row) count over the
// session's whole life, the prefix included.
class DecodeSession {
 public:
  DecodeSession(DecodeSession&&) noexcept;
  DecodeSession& operator=(DecodeSession&&) noexcept;
  ~DecodeSession();

  // The path exactly as the caller gave it; every message of the session starts with it.
  const std::string& name() const;
  // Sample rate in Hz of the decoded samples.
  std::uint32_t rate() const;
  // Wall-clock time spent decoding so far (time between chunks not counted).
  std::chrono::nanoseconds decode_time() const;
  std::uint32_t consecutive_errors() const;  // damaged packets since the last good one
  std::uint32_t skipped() const;             // damaged packets in total
  std::uint32_t read() const;                // packet reads attempted
  std::uint32_t decoded() const;             // packets decoded successfully

  struct State;  // internal

 private:
  explicit DecodeSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend struct SessionAccess;
};

// The decoded head of a file.
struct PrefixDecode {
  std::vector<float> samples;         // interleaved stereo, at `rate`
  std::optional<DecodeSession> rest;  // present when the file was not decoded to its end
  std::uint64_t cue = 0;              // ms into the file at which `samples` begins
  std::uint32_t rate = 0;             // Hz, of `samples` and of `rest`
};

// What a probe finds out about a file.
struct AudioProbe {
  std::uint64_t duration = 0;  // ms, from the decoded samples
  std::optional<std::string> title;
  std::optional<std::string> artist;
};

// One chunk of a session.
struct Chunk {
  std::vector<float> samples;  // interleaved stereo
  bool end_of_stream = false;
};

// Frames for a number of seconds: round(seconds * rate) for a positive finite number (saturating),
// otherwise no limit (UINT64_MAX).
std::uint64_t seconds_to_frames(double seconds, std::uint32_t rate);

// Decodes packets into `out` until at least `max_frames` frames were appended (ending on a packet
// boundary) or the stream ends. Returns whether the stream ended.
std::expected<bool, std::string> decode_session_chunk(DecodeSession& session,
                                                      std::vector<float>& out,
                                                      std::uint64_t max_frames);

// The next `seconds` of the session (the engine's refill uses 2.0, the autocue search 1.0).
// After an error or the end of stream the caller drops the session.
std::expected<Chunk, std::string> decode_session_next_chunk(DecodeSession& session, double seconds);

// The first `seconds` of a file (positive infinity, zero or a negative number: the whole file),
// cue 0.
std::expected<PrefixDecode, std::string> decode_prefix(const std::string& path, double seconds);

// Takes a head's samples (interleaved stereo, at `rate`) as they are decoded; an error ends the
// decode and is returned as its error.
using PieceSink = std::function<std::expected<void, std::string>(std::span<const float> piece,
                                                                 std::uint32_t rate)>;

// decode_prefix for a caller that converts the head to `keep_rate`: a file at that rate is kept
// in `samples` as decode_prefix keeps it; any other goes to `sink` in pieces of a few thousand
// frames, in order, as it is decoded (`samples` stays empty), so that it is never held whole at
// the file's rate. The pieces joined are the samples decode_prefix would return. A head kept at
// `keep_rate` is written into `room` when one is given (emptied first; its memory is reused).
std::expected<PrefixDecode, std::string> decode_prefix_to(const std::string& path, double seconds,
                                                          std::uint32_t keep_rate,
                                                          const PieceSink& sink,
                                                          std::vector<float>* room = nullptr);

// The head of a file for starting a cart; with autocue on, the head starts at the first frame
// whose left or right sample reaches `autocue_level_db`, searched within the first 30 seconds.
// The head is decoded into `room` when one is given (emptied first; its memory is reused).
std::expected<PrefixDecode, std::string> decode_prefix_cued(const std::string& path, bool autocue,
                                                            double prefix_seconds,
                                                            float autocue_level_db,
                                                            std::vector<float>* room = nullptr);

// Duration, title and artist of a file.
std::expected<AudioProbe, std::string> probe_audio_info(const std::string& path);

}  // namespace plenko_audio::decode
