#pragma once
// The one home of the small file jobs: the system's text for an error number, reading a whole
// regular file with a bound, and replacing a file atomically.
//
//   auto text = file_io::read_regular_file(path, 1 << 20);
//   if (!text) return std::unexpected(fmt::format("read {}: {}", path.string(),
//                                                 file_io::describe(text.error())));
//   if (auto done = file_io::write_file_atomically(path, bytes, {0700, 0600}); !done) ...
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plenko_core::file_io {

// The operating system's sentence for an errno value ("No such file or directory").
std::string os_error_text(int err);

// Why a whole-file read failed: the errno of the failing call (ENOENT for a missing file), or
// a file that is not a regular file, or one larger than the bound (its size, at least).
struct ReadFailure {
  enum class Kind { System, NotRegular, TooLarge } kind = Kind::System;
  int err = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  bool missing() const { return kind == Kind::System && err == ENOENT; }
};
// "No such file or directory", "not a regular file", "larger than 8388608 bytes".
std::string describe(const ReadFailure& failure);

// The whole content of a regular file of at most `max_bytes`. The kind is checked before the
// open and again on the open file, which is opened non-blocking: a named pipe, a device or
// /dev/zero is refused without waiting or reading without end, and a file that grows past the
// bound while it is read is refused after at most one byte more.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

// Writes all bytes, repeating interrupted and short writes; the errno on failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Makes a rename or a new entry in the folder durable; errors are ignored (not every file
// system can sync a folder).
void sync_folder(const std::filesystem::path& folder);

struct WriteMode {
  unsigned dir_mode = 0777;   // for directories that have to be created
  unsigned file_mode = 0666;  // for the new file
};

// Replaces the file with the bytes: a temporary file "{name}.{pid}.{n}.tmp" beside it, written,
// synced, renamed over the target and the folder synced. A reader sees either the old or the
// complete new content. Errors: "{path}: no parent directory", "create {dir}: {why}",
// "create {tmp}: {why}", "write {tmp}: {why}", "sync {tmp}: {why}", "rename to {path}: {why}".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, WriteMode mode = {});

// Removes the temporary files ("{name}.{pid}.{n}.tmp") that atomic writes of processes which
// have ended left in the folder (a kill or a power cut between create and rename); those of
// running processes and of this one stay. Answers how many it removed.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// Removes the regular files in `folder` that `pid_of` names as left by a process that has
// ended (never this process's own, nor one that runs); answers how many went.
std::size_t remove_files_of_ended_processes(
    const std::filesystem::path& folder,
    const std::function<std::optional<long>(std::string_view name)>& pid_of);

}  // namespace plenko_core::file_io
