#include "plenko_core/card_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace plenko_core::board {
namespace {

// Below this many files one thread is quicker than starting others.
constexpr std::size_t kFilesPerThread = 512;
constexpr std::size_t kMaxThreads = 4;
// Files a thread takes at a time from the shared list.
constexpr std::size_t kBatch = 64;

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks at every file of the list, on this thread and, for a long list, a few others.
std::vector<char> look_at(const std::vector<const std::string*>& files) {
  std::vector<char> there(files.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t from = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (from >= files.size()) return;
      const std::size_t to = std::min(files.size(), from + kBatch);
      for (std::size_t i = from; i < to; ++i) there[i] = is_regular_file(*files[i]) ? 1 : 0;
    }
  };
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min({files.size() / kFilesPerThread, kMaxThreads, hardware});
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // this thread does the rest
    }
  }
  work();
  threads.clear();  // joins
  return there;
}

}  // namespace

std::size_t mark_missing_files(std::vector<Card>& cards) {
  // The distinct files in the order the cards name them, and where each card's file is.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(cards.size());
  std::vector<const std::string*> files;
  std::vector<std::size_t> file_of(cards.size(), 0);
  constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string& path = cards[i].file_path;
    if (path.empty()) {
      file_of[i] = kNoFile;
      continue;
    }
    auto [it, fresh] = index.try_emplace(path, files.size());
    if (fresh) files.push_back(&path);
    file_of[i] = it->second;
  }
  const std::vector<char> there = look_at(files);
  std::size_t missing = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const bool found = file_of[i] != kNoFile && there[file_of[i]] != 0;
    cards[i].exists = found;
    if (!found) ++missing;
  }
  return missing;
}

}  // namespace plenko_core::board
