#pragma once
// The staged save shared by every tag write, and the lock that keeps writes of one file apart.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace plenko_audio::staged {

// The staged copy beside the file: "{name}.{pid}.plenko-tmp" ("cart" when the path has no
// usable file name).
std::filesystem::path copy_path(const std::filesystem::path& path, long pid);

// Held for the whole of one write (read, staged save, in-place touch-ups) of one real file, and
// of every other file whose staged copy would have the same name.
class FileWriteLock {
 public:
  explicit FileWriteLock(const std::filesystem::path& path);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;
};

// Writes the tag into the staged copy; the error is the writer's text.
using TagWriter = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Copies the file (its symlinks resolved) beside itself, lets `write` put the tag into the copy,
// flushes it and renames it over the file. On failure only the copy is removed.
std::expected<void, std::string> save(const std::filesystem::path& path, std::string_view what,
                                      const TagWriter& write);

// Removes from the folder the staged copies ("{name}.{pid}.plenko-tmp") of processes that no
// longer run, whatever their age; those of running processes and of this one stay. Answers how
// many it removed.
std::size_t remove_copies_of_ended_processes(const std::filesystem::path& folder);

}  // namespace plenko_audio::staged
