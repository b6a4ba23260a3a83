#pragma once
// The one owner of settings.json in this process. Readers get the parsed document from memory;
// the file is read again only when a stat shows it changed on disk (inode, size, modification
// and change time), so a hand edit counts from the next read on. Writes run one at a time, in the
// order they were asked for, on the store's writer thread; each answers once its file has been
// replaced. A thread that must not wait (the main loop) asks with a callback; others may wait.
//
// Until `start` (and after `stop`) there is no writer thread and a write runs on the calling
// thread, still one at a time and in order.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "plenko_core/json_text.hpp"

namespace plenko_core::config {

using WriteResult = std::expected<void, std::string>;

class SettingsStore {
 public:
  using Change = std::function<void(Json&)>;
  using Done = std::function<void(WriteResult)>;

  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  ~SettingsStore();

  // settings.json as it is now, never failing: a missing file gives an empty object, an
  // unreadable one an empty object and a warning (on every read, as long as it stays so).
  std::shared_ptr<const Json> document();

  // Reads the document, lets `change` edit it and writes it back, no other write in between.
  // An unreadable file is kept aside first. `done` runs on the writing thread once the file
  // has been replaced, or with the error.
  void update(Change change, Done done);
  // Writes `value` as the whole document (an unreadable file is kept aside first).
  void replace(Json value, Done done);
  // The same, answering when the write has landed.
  WriteResult update_and_wait(Change change);
  WriteResult replace_and_wait(Json value);

  // Starts the writer thread; writes asked for from now on go through it.
  void start();
  // Writes everything already asked for, then ends the writer thread.
  void stop();

 private:
  struct Job {
    Change change;              // edits the document read from the file
    std::optional<Json> whole;  // or replaces it
    Done done;
  };
  // What a stat tells about the file: enough to see that it changed.
  struct FileKey {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileKey&) const = default;
  };
  struct Snapshot {
    std::shared_ptr<const Json> document;
    std::optional<std::string> failure;  // why the file did not read
  };
  struct Cached {
    std::filesystem::path path;
    FileKey key;
    Snapshot snapshot;
  };

  Snapshot snapshot(const std::filesystem::path& path);
  void remember(const std::filesystem::path& path, std::optional<FileKey> key, Snapshot snapshot);
  WriteResult write(Job& job);
  // Writes the first queued job; false when there was none.
  bool write_next();
  void submit(Job job);
  WriteResult wait_for(Job job);
  void run(std::stop_token stop);

  std::mutex cache_mutex_;  // held only to copy or swap the cached entry, never around I/O
  std::optional<Cached> cache_;

  std::mutex
      write_mutex_;  // one write at a time, whichever thread runs it; taken before queue_mutex_

  std::mutex queue_mutex_;
  std::condition_variable_any queue_wake_;
  std::deque<Job> queue_;
  bool running_ = false;
  std::jthread writer_;
};

// The process's one store of settings.json; never destroyed, since threads may still ask it
// while the process ends.
SettingsStore& settings_store();

}  // namespace plenko_core::config
