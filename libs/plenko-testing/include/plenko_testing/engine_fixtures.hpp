#pragma once
// Files for the engine and output tests: exact levels in float WAV (made by the ffmpeg command at
// test time) so that what comes out of the mixer can be compared sample by sample.
#include <filesystem>
#include <string>

#include "plenko_testing/audio_fixtures.hpp"

namespace plenko_test {

// A stereo float WAV file of `seconds` at `rate`; `left` and `right` are ffmpeg aevalsrc
// expressions (t in seconds), such as "0.5" or "0.5*sin(2*PI*1000*t)".
inline bool make_wav(const std::filesystem::path& path, const std::string& left,
                     const std::string& right, double seconds, int rate) {
  static const audio::Format float_wav{"wav_f32", "wav", {"-c:a", "pcm_f32le"}};
  audio::Signal signal{{left, right}, "stereo", rate, seconds};
  auto made = audio::make_audio_file(path.parent_path(), path.stem().string(), float_wav, signal);
  return !made.empty() && made == path;
}

// A temporary folder removed with the object, with a helper for paths inside it.
class TempDir : public audio::TempDir {
 public:
  std::string file(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace plenko_test
