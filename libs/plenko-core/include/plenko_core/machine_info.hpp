#pragma once
// The machine identifier: "PLNK" and a fingerprint of three facts about this computer, the
// processor name, the platform serial number and the network interface's hardware address.
// Facts are read from files; nothing here starts a process, logs or fails.
#include <filesystem>
#include <string>
#include <string_view>

namespace plenko_core::machine_info {

// Each fact trimmed; a fact that cannot be read is empty.
struct RawFacts {
  std::string processor;
  std::string serial;
  std::string address;  // upper case, such as 02:FC:00:00:00:01
  bool operator==(const RawFacts&) const = default;
};

RawFacts collect_raw();
// The same facts from a tree laid out like the system's /proc and /sys under `root`.
RawFacts collect_raw_under(const std::filesystem::path& root);

// The first 24 lower-case hexadecimal characters of SHA-256("processor|serial|address").
std::string fingerprint(std::string_view processor, std::string_view serial,
                        std::string_view address);

// "PLNK" followed by the fingerprint of this computer's facts, worked out once per process.
const std::string& hardware_serial();

}  // namespace plenko_core::machine_info
