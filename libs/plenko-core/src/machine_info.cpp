/*
 * Reads the processor name, product serial and Ethernet address from Linux's proc and sys trees
 * and hashes them into a fixed-length serial for the machine. hardware_serial drives this once per
 * process: collect_raw gathers the three facts, fingerprint joins and hashes them, and the result
 * is kept. A fact that cannot be read is an empty string and goes into the hash as such.
 */
#include "plenko_core/machine_info.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "plenko_core/unicode_text.hpp"

namespace plenko_core::machine_info {
namespace fs = std::filesystem;
namespace {

// Facts are small; a file that claims more than this is not one of them.
constexpr std::size_t kMaxFactBytes = 4096;

// Invalid UTF-8 becomes U+FFFD, then white space is trimmed at both ends.
std::string clean(std::string_view bytes) {
  return std::string(unicode_text::trim(unicode_text::lossy_utf8(bytes)));
}

std::string read_fact(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(kMaxFactBytes, '\0');
  // A file shorter than the buffer makes read() set the fail bit, so gcount() and not the stream
  // state tells how much arrived; the padding beyond it is cut off.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return clean(bytes);
}

std::string processor_name(const fs::path& cpuinfo) {
  std::ifstream in(cpuinfo, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    return clean(std::string_view(line).substr(colon + 1));
  }
  return {};
}

// The interface named en0 where there is one, else the first physical Ethernet interface by
// name (virtual interfaces have no device behind them).
std::string hardware_address(const fs::path& net) {
  std::error_code ec;
  fs::path chosen = net / "en0";
  if (!fs::is_directory(chosen, ec)) {
    chosen.clear();
    std::vector<fs::path> interfaces;
    for (const auto& entry : fs::directory_iterator(net, ec)) interfaces.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the choice of interface, and with it the
    // serial, the same between runs.
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& candidate : interfaces) {
      const bool physical = fs::exists(candidate / "device", ec);
      if (physical && read_fact(candidate / "type") == "1") {
        chosen = candidate;
        break;
      }
    }
    if (chosen.empty()) return {};
  }
  std::string address = read_fact(chosen / "address");
  for (char& c : address) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return address;
}

}  // namespace

RawFacts collect_raw_under(const fs::path& root) {
  return RawFacts{
      processor_name(root / "proc" / "cpuinfo"),
      read_fact(root / "sys" / "class" / "dmi" / "id" / "product_serial"),
      hardware_address(root / "sys" / "class" / "net"),
  };
}

RawFacts collect_raw() {
  return collect_raw_under("/");
}

std::string fingerprint(std::string_view processor, std::string_view serial,
                        std::string_view address) {
  // The separators keep shifted facts apart: "ab" and "c" join as ab|c, "a" and "bc" as a|bc. A
  // change to the order or the format changes the serial of every machine.
  const std::string joined = fmt::format("{}|{}|{}", processor, serial, address);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &digest_length, EVP_sha256(), nullptr) !=
      1) {
    digest_length = 0;
  }
  std::string hex;
  // Twelve digest bytes give the 24 hex digits. A failed digest gives none, and the resize below
  // then fills all 24 with zeros.
  for (unsigned int i = 0; i < digest_length && hex.size() < 24; ++i) {
    hex += fmt::format("{:02x}", digest[i]);
  }
  hex.resize(24, '0');
  return hex;
}

const std::string& hardware_serial() {
  static const std::string serial = [] {
    const RawFacts facts = collect_raw();
    return "PLNK" + fingerprint(facts.processor, facts.serial, facts.address);
  }();
  return serial;
}

}  // namespace plenko_core::machine_info
