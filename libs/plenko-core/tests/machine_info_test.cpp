/*
 * Checks how a machine's identity is derived: three facts are read from files below a root
 * directory, joined, hashed and cut to a short hex text, and a prefixed serial is built from that.
 * The reading is tried on a made-up tree in a temporary home, so its results do not depend on the
 * hardware. The serial is then compared with the same steps run on the real machine.
 */
#include "plenko_core/machine_info.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plenko_testing/test_support.hpp"

namespace mi = plenko_core::machine_info;
namespace fs = std::filesystem;

TEST(MachineInfo, FingerprintIsTheStartOfTheSha256OfTheJoinedFacts) {
  // Digests worked out independently: printf '||' | sha256sum, and so on.
  EXPECT_EQ(mi::fingerprint("", "", ""), "565d240f5343e625ae579a4d");
  EXPECT_EQ(mi::fingerprint("AMD EPYC 7B13", "ABC123", "02:FC:00:00:00:01"),
            "1b444b20819f1e5cf6d85f93");
  EXPECT_EQ(mi::fingerprint("AMD EPYC 7B13", "ABC123", "02:FC:00:00:00:01"),
            mi::fingerprint("AMD EPYC 7B13", "ABC123", "02:FC:00:00:00:01"));
  // Joined with bars these are "a|b||" and "a|b|", so a bar inside a fact still gives another
  // digest here.
  EXPECT_NE(mi::fingerprint("a|b", "", ""), mi::fingerprint("a", "b", ""));
}

TEST(MachineInfo, FactsAreReadFromProcAndSysFiles) {
  plenko_test::TempHome home;
  const fs::path root = home.path() / "root";
  // The first model name wins, without its outer spaces; the second processor's "Other" is
  // ignored.
  plenko_test::write_file(root / "proc/cpuinfo",
                          "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t:  AMD EPYC 7B13 "
                          "\nflags\t: fpu\n\nprocessor\t: 1\nmodel name\t: Other\n");
  plenko_test::write_file(root / "sys/class/dmi/id/product_serial", "  ABC123\n");
  // Virtual interfaces (no device) come first by name and are passed over.
  const std::string names[] = {"bond0", "eth1", "eth0", "lo"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto dir = root / "sys/class/net" / names[i];
    plenko_test::write_file(dir / "type", names[i] == "lo" ? "772\n" : "1\n");
    // The index ends the address and so tells which interface was chosen: eth0 is number 2, and
    // wins by name over eth1, number 1.
    plenko_test::write_file(dir / "address", fmt::format("02:fc:00:00:00:0{}\n", i));
    if (names[i].starts_with("eth")) fs::create_directories(dir / "device");
  }
  mi::RawFacts facts = mi::collect_raw_under(root);
  EXPECT_EQ(facts, (mi::RawFacts{"AMD EPYC 7B13", "ABC123", "02:FC:00:00:00:02"}));

  // An interface of the name en0 wins whatever it is.
  plenko_test::write_file(root / "sys/class/net/en0/address", "a4:83:e7:01:02:03\n");
  // This en0 has neither a type nor a device file, and its address still comes back in upper case.
  EXPECT_EQ(mi::collect_raw_under(root).address, "A4:83:E7:01:02:03");

  // Unreadable facts are empty; invalid UTF-8 reads as U+FFFD.
  fs::remove_all(root / "sys");
  plenko_test::write_file(root / "proc/cpuinfo", "model name\t: CPU \xff\n");
  facts = mi::collect_raw_under(root);
  EXPECT_EQ(facts, (mi::RawFacts{"CPU \xEF\xBF\xBD", "", ""}));
  EXPECT_EQ(mi::collect_raw_under(home.path() / "nothing"), mi::RawFacts{});
}

TEST(MachineInfo, HardwareSerialIsWorkedOutOnceFromThisMachinesFacts) {
  std::vector<const std::string*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own slot, and the slots are read after the joins, so no lock is needed.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &mi::hardware_serial(); });
  for (auto& t : threads) t.join();
  // Equal pointers mean one shared string, not merely equal texts.
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());

  const std::string& serial = mi::hardware_serial();
  // Four characters of prefix and 24 hex digits.
  EXPECT_EQ(serial.size(), 28u);
  EXPECT_TRUE(serial.starts_with("PLNK"));
  EXPECT_EQ(serial.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  const auto facts = mi::collect_raw();
  EXPECT_EQ(serial, "PLNK" + mi::fingerprint(facts.processor, facts.serial, facts.address));
}
