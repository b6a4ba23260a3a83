// The output layer on a real sound server with three virtual sinks.
#include <gtest/gtest.h>

#include "plenko_audio/devices.hpp"
#include "sound_server.hpp"

namespace {

using namespace plenko_audio;
using devices::AudioDeviceInfo;
using devices::DeviceMatch;

class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the test sound server did not start"; }
  plenko_test::SoundServer server_;
};

TEST_F(PulseOutput, ListsTheSinksWithTheDefaultMarked) {
  std::vector<AudioDeviceInfo> want = {{"pa:plenko_a", "Plenko Alpha", true},
                                       {"pa:plenko_b", "Plenko Studio B", false},
                                       {"pa:plenko_c", "Plenko Gamma", false}};
  EXPECT_EQ(devices::list_output_devices(), want);
}

TEST_F(PulseOutput, OpensByIdByNameOrTheDefault) {
  struct Case {
    std::optional<std::string> requested;
    std::string id;
    std::uint32_t rate;
    DeviceMatch match;
  } cases[] = {
      {std::nullopt, "pa:plenko_a", 48000, DeviceMatch::Default},
      {"pa:plenko_c", "pa:plenko_c", 44100, DeviceMatch::ById},
      {"Plenko Studio B", "pa:plenko_b", 48000, DeviceMatch::ByName},
      {"pa:plenko_gone", "pa:plenko_a", 48000, DeviceMatch::Fallback},
  };
  for (const auto& c : cases) {
    auto target = devices::open_stereo_output(c.requested);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->id, c.id);
    EXPECT_EQ(target->config.rate, c.rate);
    EXPECT_EQ(target->config.channels, 2);
    EXPECT_EQ(target->format, output::SampleFormat::F32);
    EXPECT_EQ(target->match, c.match);
  }
}

TEST(PulseOutputWithoutServer, FailsQuicklyWithClearTexts) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/plenko/native", 1);
  EXPECT_TRUE(devices::list_output_devices().empty());
  EXPECT_EQ(devices::open_stereo_output(std::nullopt).error(), "no default audio output device");
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
