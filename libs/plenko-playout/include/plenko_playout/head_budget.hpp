#pragma once
// The bound on preloaded heads across all lists. The front end preloads every cart it shows; a
// board of thousands of carts would otherwise keep gigabytes of decoded audio and one open file
// per cart. The newest heads are kept; the oldest that no start is taking are given up, and a
// start of a cart whose head was given up decodes it at once.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plenko_playout {

inline constexpr double kHeadSeconds = 7.0;
inline constexpr std::uint64_t kHeadBudgetBytes = 1024ull * 1024 * 1024;
inline constexpr std::size_t kHeadBudgetHeads = 512;
// A head is counted at 48 kHz stereo float, the highest rate in common use.
inline constexpr std::uint64_t kHeadBytes =
    static_cast<std::uint64_t>(kHeadSeconds * 48000) * 2 * sizeof(float);

struct HeadLimits {
  std::uint64_t bytes = kHeadBudgetBytes;
  std::size_t heads = kHeadBudgetHeads;
};

class HeadBudget {
 public:
  struct Head {
    std::string list_id;
    std::string path;
    bool operator==(const Head&) const = default;
  };

  explicit HeadBudget(HeadLimits limits = {}) : limits_(limits) {}

  // Counts the head as the newest and answers the heads to give up now, oldest first.
  std::vector<Head> keep(const std::string& list_id, const std::string& path,
                         std::uint64_t bytes = kHeadBytes);
  // A start is taking the head: it is not given up until `release`.
  void take(const std::string& list_id, const std::string& path);
  // The start is over; the engine no longer holds the head (it was played or never there).
  void release(const std::string& list_id, const std::string& path);
  void forget_list(const std::string& list_id);
  void forget_paths(const std::vector<std::string>& paths);

  std::size_t heads() const;
  std::uint64_t bytes() const;

 private:
  struct Entry {
    Head head;
    std::uint64_t bytes = 0;
    std::size_t taken = 0;
  };
  using Key = std::pair<std::string, std::string>;

  void erase(std::list<Entry>::iterator it);

  HeadLimits limits_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // oldest first
  std::map<Key, std::list<Entry>::iterator> index_;
  std::uint64_t bytes_ = 0;
};

}  // namespace plenko_playout
