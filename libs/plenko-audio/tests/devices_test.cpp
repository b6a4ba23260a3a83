// Output devices on a fake host: listing, naming, opening with fallbacks, configuration choice.
#include <gtest/gtest.h>

#include "plenko_audio/devices.hpp"
#include "plenko_audio/fake_output.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_audio;
using devices::AudioDeviceInfo;
using devices::DeviceMatch;
using output::ConfigRange;
using output::FakeDeviceSpec;
using output::FakeHost;
using output::SampleFormat;

// The id gets the "fake:" prefix here, so callers pass the bare part, while expectations spell out
// the full "fake:a". Left alone, configs is one stereo 48000 Hz float range, which makes the
// device playable; tests then spoil single fields of the returned spec.
FakeDeviceSpec device(std::string id, std::string name,
                      std::vector<ConfigRange> configs = {{2, 48000, 48000, SampleFormat::F32}}) {
  FakeDeviceSpec spec;
  spec.id = "fake:" + id;
  spec.name = std::move(name);
  spec.configs = std::move(configs);
  return spec;
}

// default_index is a position in specs, so reordering the devices changes which one is the
// default. Leaving it out makes the first device the default; nullopt gives a host with none.
std::shared_ptr<FakeHost> host(std::vector<FakeDeviceSpec> specs,
                               std::optional<std::size_t> default_index = 0) {
  return std::make_shared<FakeHost>(std::move(specs), default_index);
}

TEST(DeviceList, SharedNamesAreNumberedByIdInHostOrder) {
  auto h = host({device("b", "Speakers"), device("a", "Speakers"), device("x", "Headphones"),
                 device("c", "Speakers")},
                2);
  // Numbers follow the ids while the rows keep the host's order: a, b and c become "Speakers",
  // "Speakers (2)" and "Speakers (3)", yet b still comes first. "Headphones" is unique and stays
  // bare; it is the default because of index 2 above.
  std::vector<AudioDeviceInfo> want = {{"fake:b", "Speakers (2)", false},
                                       {"fake:a", "Speakers", false},
                                       {"fake:x", "Headphones", true},
                                       {"fake:c", "Speakers (3)", false}};
  EXPECT_EQ(devices::list_output_devices(h), want);
}

TEST(DeviceList, LeavesOutWhatCannotPlayStereo) {
  // This spec is put into the host two times and must be listed once, without a number: a repeated
  // id is not a second device sharing the name.
  auto twice = device("a", "Desk");
  auto mono = device("m", "Mono", {{1, 48000, 48000, SampleFormat::F32}});
  auto input = device("i", "Microphone");
  input.output = false;
  auto broken = device("e", "Broken");
  // The device is enumerated normally, but asking for its configurations fails. That costs only
  // its own row, not the whole list.
  broken.configs_error = "device busy";
  auto anonymous = device("n", "x");
  anonymous.name.reset();
  auto no_id = device("z", "No id");
  no_id.id.reset();
  // Index 1 is the mono device, which is left out, so no remaining row may be marked as default.
  auto h = host({twice, mono, input, twice, broken, anonymous, no_id, device("s", "Studio")}, 1);
  std::vector<AudioDeviceInfo> want = {{"fake:a", "Desk", false}, {"fake:s", "Studio", false}};
  EXPECT_EQ(devices::list_output_devices(h), want);
}

TEST(DeviceList, HostFailuresGiveShortOrEmptyLists) {
  // Without a default the device is still listed, just not flagged.
  auto h = host({device("a", "Desk")}, std::nullopt);
  std::vector<AudioDeviceInfo> want = {{"fake:a", "Desk", false}};
  EXPECT_EQ(devices::list_output_devices(h), want);
  // A failed enumeration shows up as an empty list here, whereas opening by name reports it as an
  // error (see Failures).
  h->set_devices_error("server gone");
  EXPECT_TRUE(devices::list_output_devices(h).empty());
}

TEST(DeviceList, JsonForm) {
  EXPECT_EQ(devices::to_json({"pa:x", "Studio B", true}).dump(),
            R"({"id":"pa:x","name":"Studio B","isDefault":true})");
}

// One request and its expected outcome; fallback_warning says whether the log must contain "not
// found".
struct OpenCase {
  const char* title;
  std::optional<std::string> requested;
  std::string id;
  DeviceMatch match;
  bool fallback_warning;
};

TEST(DeviceOpen, FindsByIdByNameOrFallsBack) {
  // The default is "Main"; "Studio" is unique; "Twin" is shared; "fake:gone" is also a name.
  auto h = host({device("main", "Main"), device("studio", "Studio"), device("t1", "Twin"),
                 device("t2", "Twin"), device("named", "fake:gone")});
  // Blank requests count as no request, so they give Default without a warning, unlike a request
  // that matches nothing. A shared name is not settled by picking one of the two twins, and
  // "fake:gone" must not open the device that bears it as a name.
  const OpenCase cases[] = {
      {"nothing", std::nullopt, "fake:main", DeviceMatch::Default, false},
      {"blank", "  \t", "fake:main", DeviceMatch::Default, false},
      {"id", "fake:studio", "fake:studio", DeviceMatch::ById, false},
      {"name with spaces", "  Studio ", "fake:studio", DeviceMatch::ByName, false},
      {"name with Unicode spaces", "\u00A0Studio\u2003", "fake:studio", DeviceMatch::ByName, false},
      {"Unicode blank", "\u00A0\u3000", "fake:main", DeviceMatch::Default, false},
      {"name is case-sensitive", "studio", "fake:main", DeviceMatch::Fallback, true},
      {"shared name", "Twin", "fake:main", DeviceMatch::Fallback, true},
      {"unknown name", "Nowhere", "fake:main", DeviceMatch::Fallback, true},
      {"unplugged id that is also a name", "fake:gone", "fake:main", DeviceMatch::Fallback, true},
  };
  for (const auto& c : cases) {
    // A fresh catcher for each case keeps a warning logged by an earlier case from satisfying a
    // later one.
    plenko_test::LogCatcher log;
    auto target = devices::open_stereo_output(c.requested, h);
    ASSERT_TRUE(target) << c.title << ": " << target.error();
    EXPECT_EQ(target->id, c.id) << c.title;
    EXPECT_EQ(target->match, c.match) << c.title;
    // Compared as booleans, so an unexpected warning fails the case just as a missing one does.
    EXPECT_EQ(log.text().find("not found") != std::string::npos, c.fallback_warning) << c.title;
  }
}

TEST(DeviceOpen, LogsWhatWasOpenedAndWhy) {
  // The only configuration is 4 channels at 44100 Hz, so one call with an unknown name produces
  // the opening line, the rate warning and the fallback warning together.
  auto h = host({device("main", "Main", {{4, 44100, 44100, SampleFormat::I16}})});
  // A logger made after the catcher would give the catcher its own pattern with time stamps.
  plenko_core::log::get("plenko_audio::devices");
  plenko_test::LogCatcher log;
  auto target = devices::open_stereo_output(std::string(" Nowhere "), h);
  ASSERT_TRUE(target);
  // The whole text is compared, which also fixes the order and levels of the messages. The request
  // is quoted with its outer spaces, although matching ignores them.
  EXPECT_EQ(log.text(),
            "info plenko_audio::devices: audio output: Main [fake:main] @ 44100 Hz, I16, 4 ch "
            "(playing out of 1-2)\n"
            "warning plenko_audio::devices: audio output: \"Main\" offers no 48000 Hz "
            "configuration — opened at 44100 Hz\n"
            "warning plenko_audio::devices: audio output: requested \" Nowhere \" not found — "
            "opened the system default \"Main\"\n");
}

TEST(DeviceOpen, Failures) {
  // A device exists but none is the default. An unmatched id falls back to the default too, so it
  // ends in the same error as no request.
  auto none = host({device("a", "A")}, std::nullopt);
  EXPECT_EQ(devices::open_stereo_output(std::nullopt, none).error(),
            "no default audio output device");
  EXPECT_EQ(devices::open_stereo_output(std::string("fake:zz"), none).error(),
            "no default audio output device");

  auto mono = host({device("m", "Mono", {{1, 48000, 48000, SampleFormat::F32}})});
  EXPECT_EQ(devices::open_stereo_output(std::string("Mono"), mono).error(),
            "output device has no configuration with 2 or more channels");

  auto busy = device("b", "Busy");
  busy.configs_error = "device busy";
  EXPECT_EQ(devices::open_stereo_output(std::nullopt, host({busy})).error(),
            "query output configs: device busy");

  // The host still has a default at index 0, yet a named request returns the enumeration error
  // instead of opening that default.
  auto unlisted = host({device("a", "A")});
  unlisted->set_devices_error("server gone");
  EXPECT_EQ(devices::open_stereo_output(std::string("A"), unlisted).error(),
            "enumerate output devices: server gone");
}

// Listing drops a device that lacks an id or a name, but opening it as the default works, with an
// empty id and "?" standing in.
TEST(DeviceOpen, DeviceWithoutIdOrName) {
  auto spec = device("a", "A");
  spec.id.reset();
  spec.name.reset();
  auto target = devices::open_stereo_output(std::nullopt, host({spec}));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, "");
  EXPECT_EQ(target->name, "?");
}

// configs is the input; channels, rate and format describe the expected choice. The rate is
// checked apart from the range because a range such as 8000 to 192000 does not say which rate was
// picked.
struct PickCase {
  const char* title;
  std::vector<ConfigRange> configs;
  std::uint16_t channels;
  std::uint32_t rate;
  SampleFormat format;
};

TEST(DeviceConfig, PrefersStereoThen48kThenFloat) {
  // Each case lets one criterion decide. In the first, 2 channels at 44100 Hz in I16 beat 8
  // channels at 48000 Hz in float, so channel count outranks both others. When 48000 lies below
  // the range, the lower bound 96000 is taken, even if the bounds are swapped. I24 and I32 rank
  // equally, so list order decides.
  const PickCase cases[] = {
      {"fewer channels beat the rate",
       {{8, 48000, 48000, SampleFormat::F32}, {2, 44100, 44100, SampleFormat::I16}},
       2,
       44100,
       SampleFormat::I16},
      {"48000 inside a wide range, float first",
       {{2, 8000, 192000, SampleFormat::I16}, {2, 8000, 192000, SampleFormat::F32}},
       2,
       48000,
       SampleFormat::F32},
      {"range above 48000", {{2, 96000, 192000, SampleFormat::F32}}, 2, 96000, SampleFormat::F32},
      {"bounds in either order",
       {{2, 192000, 96000, SampleFormat::F32}},
       2,
       96000,
       SampleFormat::F32},
      {"U16 before I32",
       {{2, 48000, 48000, SampleFormat::I32}, {2, 48000, 48000, SampleFormat::U16}},
       2,
       48000,
       SampleFormat::U16},
      {"only I32", {{2, 48000, 48000, SampleFormat::I32}}, 2, 48000, SampleFormat::I32},
      {"equal ones: the first",
       {{2, 48000, 48000, SampleFormat::I24}, {2, 48000, 48000, SampleFormat::I32}},
       2,
       48000,
       SampleFormat::I24},
  };
  for (const auto& c : cases) {
    auto chosen = devices::pick_output_config(c.configs);
    ASSERT_TRUE(chosen) << c.title;
    EXPECT_EQ(chosen->range.channels, c.channels) << c.title;
    EXPECT_EQ(chosen->rate, c.rate) << c.title;
    EXPECT_EQ(chosen->range.format, c.format) << c.title;
  }
  // With nothing but mono on offer, the result is empty rather than a one-channel choice.
  EXPECT_FALSE(devices::pick_output_config({{1, 48000, 48000, SampleFormat::F32}}));
}

}  // namespace
