#pragma once
// Finds the starts of a known burst in a recording of a sink's monitor and tells how many of the
// burst's first frames each start lost. The burst sounds at full level from its first frame and
// no two of its frames follow each other alike, so each start lines up with the burst at one
// place only.
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plenko_test {

// The burst, frame n (mono; both channels carry it): an expression for the ffmpeg command's
// aevalsrc and the same in C++.
inline std::string burst_expression(std::size_t skip_frames = 0) {
  const std::string n = "(n+" + std::to_string(skip_frames) + ")";
  return "0.8*cos(" + n + "*" + n + "*0.7311+0.3)";
}
inline float burst_frame(std::size_t n) {
  const double x = double(n);
  return float(0.8 * std::cos(x * x * 0.7311 + 0.3));
}

struct Onset {
  std::size_t frame = 0;            // where the start sounds in the recording
  std::optional<std::size_t> lost;  // the burst's first frames missing; absent: not the burst
};

// Every start in `stereo` (interleaved, left channel read): a frame louder than `loud` after at
// least `gap_frames` quiet ones. Each is lined up against the burst at up to `search_frames` of
// lost frames.
inline std::vector<Onset> find_onsets(const std::vector<float>& stereo, std::size_t search_frames,
                                      std::size_t gap_frames = 480) {
  constexpr float loud = 0.05f;
  constexpr float quiet = 0.01f;
  constexpr float same = 0.01f;
  constexpr std::size_t compared = 240;
  const std::size_t frames = stereo.size() / 2;
  auto at = [&](std::size_t i) { return stereo[i * 2]; };
  std::vector<Onset> out;
  std::size_t quiet_run = gap_frames;
  for (std::size_t k = 0; k < frames; ++k) {
    const float a = std::fabs(at(k));
    if (a < quiet) {
      ++quiet_run;
      continue;
    }
    const bool starts = quiet_run >= gap_frames && a > loud;
    quiet_run = 0;
    if (!starts) continue;
    if (k + compared > frames) break;
    Onset onset{k, std::nullopt};
    for (std::size_t d = 0; d <= search_frames; ++d) {
      bool match = true;
      for (std::size_t i = 0; i < compared && match; ++i) {
        match = std::fabs(at(k + i) - burst_frame(d + i)) < same;
      }
      if (!match) continue;
      // Frames of the burst too quiet to count as its start are still its frames.
      std::size_t before = 0;
      while (before < d && before < k &&
             std::fabs(at(k - before - 1) - burst_frame(d - before - 1)) < same) {
        ++before;
      }
      onset.lost = d - before;
      break;
    }
    out.push_back(onset);
  }
  return out;
}

}  // namespace plenko_test
