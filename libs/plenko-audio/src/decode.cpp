/*
 * Answers each decode and probe call with an error text that starts with the session's name or the
 * path, so a caller gets no samples from here. A session is a name and a rate behind an owning
 * pointer, and its time and packet counters read as zero.
 */
#include "plenko_audio/decode.hpp"

namespace plenko_audio::decode {

struct DecodeSession::State {
  std::string name;
  std::uint32_t rate = 0;
};

DecodeSession::DecodeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, after State, because deleting a State needs its
// complete type. A moved-from session holds no State, so its name and rate must not be read.
DecodeSession::DecodeSession(DecodeSession&&) noexcept = default;
DecodeSession& DecodeSession::operator=(DecodeSession&&) noexcept = default;
DecodeSession::~DecodeSession() = default;
const std::string& DecodeSession::name() const {
  return state_->name;
}
std::uint32_t DecodeSession::rate() const {
  return state_->rate;
}
std::chrono::nanoseconds DecodeSession::decode_time() const {
  return {};
}
std::uint32_t DecodeSession::consecutive_errors() const {
  return 0;
}
std::uint32_t DecodeSession::skipped() const {
  return 0;
}
std::uint32_t DecodeSession::read() const {
  return 0;
}
std::uint32_t DecodeSession::decoded() const {
  return 0;
}

// Ignores both arguments: as a limit, no frame count can exceed the result.
std::uint64_t seconds_to_frames(double, std::uint32_t) {
  return UINT64_MAX;
}

// Leaves the output vector as it was.
std::expected<bool, std::string> decode_session_chunk(DecodeSession& session, std::vector<float>&,
                                                      std::uint64_t) {
  return std::unexpected(session.name() + ": decoding is not available yet");
}

std::expected<Chunk, std::string> decode_session_next_chunk(DecodeSession& session, double) {
  return std::unexpected(session.name() + ": decoding is not available yet");
}

std::expected<PrefixDecode, std::string> decode_prefix(const std::string& path, double) {
  return std::unexpected(path + ": decoding is not available yet");
}

std::expected<PrefixDecode, std::string> decode_prefix_cued(const std::string& path, bool, double,
                                                            float) {
  return std::unexpected(path + ": decoding is not available yet");
}

// The path is never opened, so a file that does not exist gets the same error as one that does.
std::expected<AudioProbe, std::string> probe_audio_info(const std::string& path) {
  return std::unexpected(path + ": decoding is not available yet");
}

}  // namespace plenko_audio::decode
