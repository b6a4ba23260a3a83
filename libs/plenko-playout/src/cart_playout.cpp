/*
 * Carries out cart commands on the lists' engines. A start checks the file, fetches the list's
 * engine, takes any preloaded head and then ends the list's other carts wherever they sound. Stops
 * and fades go to every engine, because a cart may sound on another list's engine than its own.
 * Preloads and starts share one head budget: a preload adds to it, and a start marks its head as
 * taken until the engine is done with it. A count of starts under way lets a cart be seen as
 * active before it has a voice.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "plenko_core/log.hpp"
#include "plenko_playout/playout.hpp"

namespace plenko_playout {
namespace {

constexpr const char* kTarget = "plenko_playout";

void report_stopped(const Reporter& reporter, std::string cell_id) {
  reporter(events::CartStatus::stopped(std::move(cell_id)));
}

// Hands out a shared reference taken under the lock, so the engine can be used after the lock is
// gone. Null when the list has no player entry.
std::shared_ptr<Engine> player_engine(AudioState& audio, const std::string& list_id) {
  std::lock_guard lock(audio.players_mutex);
  auto it = audio.players.find(list_id);
  return it == audio.players.end() ? nullptr : it->second.engine;
}

// Gives up the heads that the budget no longer holds, on the engines that keep them.
void drop_heads(AudioState& audio, const std::vector<HeadBudget::Head>& heads) {
  for (const auto& head : heads) {
    if (auto engine = player_engine(audio, head.list_id)) engine->drop_preloads({head.path});
  }
}

}  // namespace

Decoding::Decoding(AudioState& audio, std::string cell_id)
    : audio_(audio), cell_id_(std::move(cell_id)) {
  std::lock_guard lock(audio_.decoding_mutex);
  // A count, not a flag: with two starts of one cell under way it is 2, and the first to finish
  // leaves 1, so the cell still counts as decoding.
  ++audio_.decoding[cell_id_];
}

Decoding::~Decoding() {
  std::lock_guard lock(audio_.decoding_mutex);
  auto it = audio_.decoding.find(cell_id_);
  if (it == audio_.decoding.end()) return;
  // Erased at zero because `is_decoding` only asks whether the key is there.
  if (--it->second == 0) audio_.decoding.erase(it);
}

plenko_audio::engine::AutocueSetting current_cue(AudioState& audio) {
  std::lock_guard lock(audio.autocue_mutex);
  if (!audio.autocue.enabled) return std::nullopt;
  return audio.autocue.threshold_db;
}

std::expected<void, std::string> refuse_non_file(const std::string& path) {
  // Must come before the open: `c_str()` ends at the first NUL, so the system would look at a
  // different, shorter path.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("{}: file name contained an unexpected NUL byte", path.c_str()));
  }
  // Non-blocking, so that a FIFO without a writer or a device cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  // Asks the open descriptor, not the path again, so the answer is about the very object that was
  // opened. A symbolic link to a regular file passes, since the open follows it.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::unexpected(fmt::format("{}: not a file", path));
  return {};
}

std::expected<void, std::string> cart_play(const std::string& cell_id, const std::string& list_id,
                                           const std::string& file_path, std::uint64_t duration_ms,
                                           const Reporter& reporter, AudioState& audio,
                                           const std::vector<std::string>& list_carts) {
  // Lives until the function returns, so the cell counts as decoding through every early return
  // and until its voice has started.
  Decoding decoding(audio, cell_id);
  if (auto file = refuse_non_file(file_path); !file) return file;
  auto engine = engine_for_list(audio, list_id, reporter);
  if (!engine) return std::unexpected(engine.error());
  const auto cue = current_cue(audio);
  // Taken before the engine is asked to play, so that a preload running meanwhile cannot have this
  // head given up under the start.
  audio.heads.take(list_id, file_path);
  std::vector<std::string> ended;
  auto started =
      (*engine)->play_file_buffered(cell_id, file_path, duration_ms, kHeadSeconds, cue, &ended);
  // The engine took its head (or had none): it no longer counts against the budget.
  audio.heads.release(list_id, file_path);
  // Checked only after the release above, so a failed start does not leave its head marked as
  // taken.
  if (!started) return std::unexpected(started.error());
  auto log = plenko_core::log::get(kTarget);
  // False is not an error: a stop arrived during decoding, so the cart is reported stopped and the
  // command succeeds.
  if (!*started) {
    log->info("cart_play: {} was stopped while decoding — not starting", cell_id);
    report_stopped(reporter, cell_id);
    engine->reset();
    return {};
  }
  // Ended without counting as stops, so that starts decoding on other lists go on.
  for (const auto& other : all_engines(audio)) {
    if (other == *engine) continue;
    // The result is ignored: the cart goes on sounding on its new engine, so no stop is reported
    // for it.
    other->end_voice(cell_id);
    for (const auto& mate : list_carts) {
      // `end_voice` runs before the search, so a mate sounding on two engines is ended on both yet
      // listed once.
      if (mate != cell_id && other->end_voice(mate) &&
          std::find(ended.begin(), ended.end(), mate) == ended.end()) {
        ended.push_back(mate);
      }
    }
  }
  // Lets go of this call's reference to the engine, through the shared_ptr inside the expected,
  // before the callbacks run.
  engine->reset();
  for (auto& cell : ended) {
    log->info("cart_play: {} started on list {} — stopped {}", cell_id, list_id, cell);
    report_stopped(reporter, std::move(cell));
  }
  return {};
}

std::vector<std::string> carts_of_list(const plenko_core::session::BoardState& board,
                                       const std::string& list_id) {
  // Copies the ids out, because the card pointers belong to the board and are used only inside the
  // read.
  auto ids = board.read([&](const plenko_core::board::Board& b, const auto&) {
    std::vector<std::string> out;
    for (const auto* card : b.cards_of_column(list_id)) out.push_back(card->id);
    return out;
  });
  return ids ? std::move(*ids) : std::vector<std::string>{};
}

std::expected<void, std::string> cart_stop(const std::string& cell_id, const Reporter& reporter,
                                           AudioState& audio) {
  for (const auto& engine : all_engines(audio)) engine->stop(cell_id);
  // Reported even when no engine was playing the cell.
  report_stopped(reporter, cell_id);
  return {};
}

std::expected<void, std::string> cart_fade(const std::string& cell_id, const Reporter& reporter,
                                           AudioState& audio, float ramp_db_per_sec) {
  bool fading = false;
  for (const auto& engine : all_engines(audio)) {
    // The engine is asked first and the flag comes second; the other way round, the first success
    // would keep the remaining engines from fading.
    fading = engine->fade_out(cell_id, ramp_db_per_sec) || fading;
  }
  // A fading voice is reported stopped by the reporter once it reaches silence.
  if (!fading) report_stopped(reporter, cell_id);
  return {};
}

std::expected<void, std::string> cart_stop_all(const Reporter& reporter, AudioState& audio) {
  for (const auto& engine : all_engines(audio)) {
    for (auto& cell : engine->stop_all()) report_stopped(reporter, std::move(cell));
  }
  return {};
}

std::vector<std::string> stop_carts(const std::vector<std::string>& cell_ids,
                                    const Reporter& reporter, AudioState& audio) {
  std::vector<std::string> stopped;
  if (cell_ids.empty()) return stopped;
  const auto engines = all_engines(audio);
  for (const auto& cell : cell_ids) {
    bool playing = false;
    // Has to be asked before the stops below, which would make every answer false.
    for (const auto& engine : engines) playing = playing || engine->is_playing(cell);
    // Sent to cells that are not playing too, since a start that is still decoding has no voice
    // yet.
    for (const auto& engine : engines) engine->stop(cell);
    if (playing) {
      report_stopped(reporter, cell);
      stopped.push_back(cell);
    }
  }
  return stopped;
}

std::expected<void, std::string> preload_track(const std::string& list_id, const std::string& path,
                                               const Reporter& reporter, AudioState& audio) {
  if (auto file = refuse_non_file(path); !file) return file;
  auto engine = engine_for_list(audio, list_id, reporter);
  if (!engine) return std::unexpected(engine.error());
  auto loaded = (*engine)->preload(path, kHeadSeconds, current_cue(audio));
  if (!loaded) return loaded;
  // Counted only once the preload has succeeded. The heads answered may belong to other lists.
  // With the default limits, a head counts as 7 × 48000 × 2 × 4 = 2,688,000 bytes, so 1 GiB holds
  // 399 and the byte limit is met before the limit of 512 heads.
  drop_heads(audio, audio.heads.keep(list_id, path));
  return {};
}

std::expected<void, std::string> drop_preloaded_tracks(const std::vector<std::string>& paths,
                                                       AudioState& audio) {
  for (const auto& engine : all_engines(audio)) engine->drop_preloads(paths);
  audio.heads.forget_paths(paths);
  return {};
}

bool AudioState::is_decoding(const std::string& cell_id) const {
  std::lock_guard lock(decoding_mutex);
  return decoding.contains(cell_id);
}

bool AudioState::is_active(const std::string& cell_id) const {
  // Asked before the engines: `cart_play` keeps its count until the voice has started, so a start
  // that finishes between the two looks is found playing by the second.
  if (is_decoding(cell_id)) return true;
  for (const auto& engine : all_engines(*this)) {
    if (engine->is_playing(cell_id)) return true;
  }
  return false;
}

}  // namespace plenko_playout
