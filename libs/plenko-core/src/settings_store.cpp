#include "plenko_core/settings_store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <future>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "plenko_core/config.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/thread_name.hpp"

namespace plenko_core::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_core::config";
constexpr WriteMode kSettingsMode{0700, 0600};

// File times tick coarsely (a few milliseconds), so an edit in place within the same tick and
// of the same size would look unchanged. A file changed this recently is not kept in memory:
// the next read looks at it again.
constexpr std::chrono::milliseconds kSettleTime{50};

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string utc_stamp() {
  auto now = std::chrono::system_clock::now();
  return fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

// Keeps an unreadable settings file aside before a write replaces it.
void keep_unreadable(const fs::path& path, const std::string& why) {
  fs::path aside = path;
  aside += ".unreadable-" + utc_stamp();
  std::error_code ec;
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log::get(kTarget)->error("{} — could not keep a copy at {}: {}", why, aside.string(),
                             ec.message());
  } else {
    ::chmod(aside.c_str(), 0600);
    log::get(kTarget)->error("{} — kept a copy at {} before replacing it", why, aside.string());
  }
}

thread_local bool on_writer_thread = false;

}  // namespace

SettingsStore::~SettingsStore() {
  stop();
}

SettingsStore::Snapshot SettingsStore::snapshot(const fs::path& path) {
  const auto now_ns = nanoseconds([] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }());
  auto stat_key = [&]() -> std::optional<FileKey> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return FileKey{};
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;  // read (and refused) every time
    return FileKey{
        true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  };
  const auto before = stat_key();
  if (before) {
    std::lock_guard lock(cache_mutex_);
    if (cache_ && cache_->path == path && cache_->key == *before) return cache_->snapshot;
  }

  Snapshot read;
  auto loaded = load_json_checked(path);
  if (!loaded) {
    read.document = std::make_shared<const Json>(Json::object());
    read.failure = loaded.error();
  } else if (!*loaded) {
    read.document = std::make_shared<const Json>(Json::object());
  } else {
    read.document = std::make_shared<const Json>(std::move(**loaded));
  }
  // Kept only when nothing moved while it was read and the file has settled.
  const auto after = stat_key();
  const auto settle_ns = std::chrono::nanoseconds(kSettleTime).count();
  if (before && after && *before == *after &&
      (!before->exists ||
       (now_ns - before->modified_ns > settle_ns && now_ns - before->changed_ns > settle_ns))) {
    remember(path, before, read);
  }
  return read;
}

void SettingsStore::remember(const fs::path& path, std::optional<FileKey> key, Snapshot snapshot) {
  std::lock_guard lock(cache_mutex_);
  if (!key) {
    cache_.reset();
    return;
  }
  cache_ = Cached{path, *key, std::move(snapshot)};
}

std::shared_ptr<const Json> SettingsStore::document() {
  auto path = settings_path();
  if (!path) {
    log::get(kTarget)->warn("{} — continuing with defaults", path.error());
    return std::make_shared<const Json>(Json::object());
  }
  Snapshot now = snapshot(*path);
  if (now.failure) log::get(kTarget)->warn("{} — continuing with defaults", *now.failure);
  return now.document;
}

WriteResult SettingsStore::write(Job& job) {
  try {
    auto path = settings_path();
    if (!path) return std::unexpected(path.error());
    Snapshot current = snapshot(*path);
    Json doc;
    if (job.whole) {
      if (current.failure) keep_unreadable(*path, *current.failure);
      doc = std::move(*job.whole);
    } else {
      if (current.failure) {
        log::get(kTarget)->warn("{} — continuing with defaults", *current.failure);
        keep_unreadable(*path, *current.failure);
      }
      doc = *current.document;
      job.change(doc);
    }
    auto text = json_text(doc);
    if (!text) return std::unexpected(text.error());
    // What was read is stale from here on, whether or not the write lands.
    remember(*path, std::nullopt, {});
    auto written = write_file_atomically(*path, *text, kSettingsMode);
    if (!written) return written;
    log::get(kTarget)->info("saved {}", path->string());
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool SettingsStore::write_next() {
  Job job;
  WriteResult result;
  {
    // Taking the job and writing it under one lock keeps the writes in the order asked, also
    // when a caller writes on its own thread while the writer thread is stopping.
    std::lock_guard lock(write_mutex_);
    {
      std::lock_guard queue_lock(queue_mutex_);
      if (queue_.empty()) return false;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    result = write(job);
  }
  if (job.done) job.done(std::move(result));
  return true;
}

void SettingsStore::submit(Job job) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
    if (running_) {
      queue_wake_.notify_one();
      return;
    }
  }
  while (write_next()) {
  }
}

void SettingsStore::update(Change change, Done done) {
  submit(Job{std::move(change), std::nullopt, std::move(done)});
}

void SettingsStore::replace(Json value, Done done) {
  submit(Job{nullptr, std::move(value), std::move(done)});
}

WriteResult SettingsStore::wait_for(Job job) {
  if (on_writer_thread) {
    // Waiting here for the queue would wait for this very thread.
    std::lock_guard lock(write_mutex_);
    return write(job);
  }
  std::promise<WriteResult> landed;
  auto answer = landed.get_future();
  job.done = [&landed](WriteResult r) { landed.set_value(std::move(r)); };
  submit(std::move(job));
  return answer.get();
}

WriteResult SettingsStore::update_and_wait(Change change) {
  return wait_for(Job{std::move(change), std::nullopt, nullptr});
}

WriteResult SettingsStore::replace_and_wait(Json value) {
  return wait_for(Job{nullptr, std::move(value), nullptr});
}

void SettingsStore::start() {
  std::lock_guard lock(queue_mutex_);
  if (running_) return;
  running_ = true;
  writer_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void SettingsStore::stop() {
  std::jthread writer;
  {
    std::lock_guard lock(queue_mutex_);
    writer = std::move(writer_);
  }
  if (!writer.joinable()) return;
  // The writer writes what is queued before it ends; writes asked for meanwhile join the queue.
  writer.request_stop();
  writer.join();
  {
    std::lock_guard lock(queue_mutex_);
    running_ = false;
  }
  // Whatever came in between the writer's last look and the switch is written here.
  while (write_next()) {
  }
}

void SettingsStore::run(std::stop_token stop) {
  set_thread_name("settings-writer");
  on_writer_thread = true;
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      queue_wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // asked to stop with nothing left to write
    }
    write_next();
  }
}

SettingsStore& settings_store() {
  static auto* store = new SettingsStore();
  return *store;
}

}  // namespace plenko_core::config
