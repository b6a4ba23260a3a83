// The output layer on a real sound server with three virtual sinks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>

#include "plenko_audio/devices.hpp"
#include "plenko_audio/output_pulse.hpp"
#include "plenko_testing/engine_fixtures.hpp"
#include "plenko_testing/sound_server.hpp"
#include "plenko_testing/test_support.hpp"

namespace {

using namespace plenko_audio;
using devices::AudioDeviceInfo;
using devices::DeviceMatch;

// Checks device listing, opening and stream building against the sound server, then the failures
// when none answers. The fixture gives every test its own server, and the fatal assertion in SetUp
// keeps a test body from running without one. The tests outside the fixture instead point
// PULSE_SERVER at a socket path in a temporary directory, and unset it afterwards because the
// environment is shared by the whole process.
class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the test sound server did not start"; }
  plenko_test::SoundServer server_;
};

TEST_F(PulseOutput, ListsTheSinksWithTheDefaultMarked) {
  std::vector<AudioDeviceInfo> want = {{"pa:plenko_a", "Plenko Alpha", true},
                                       {"pa:plenko_b", "Plenko Studio B", false},
                                       {"pa:plenko_c", "Plenko Gamma", false}};
  // Vector equality also checks the order, so the default sink must come first here.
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
  // The one 44100 row shows that the rate follows the opened sink. An id that matches nothing
  // still opens the default, and only the match value, Fallback, tells the two apart.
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

// A sink that goes away between the lookup and the build fails the build; the stream's error
// callback is for errors while it plays, so the failure is not reported twice.
TEST_F(PulseOutput, StreamThatFailsToBuildIsNoStreamError) {
  auto host = output::make_pulse_host();
  auto device = host->device_by_id(output::DeviceId{"pa:plenko_c"});
  ASSERT_TRUE(device);
  // The device handle was taken while the sink existed. awk prints the module's index from the
  // first column, and a zero status confirms the unload before the build is tried.
  ASSERT_EQ(std::system("pactl unload-module $(pactl list short modules | "
                        "awk '/sink_name=plenko_c/ {print $1}') >/dev/null 2>&1"),
            0);
  // Declared before the stream, so it outlives the callback that holds a reference to it.
  int errors = 0;
  auto built = device->build_output_stream(
      {2, 44100}, output::SampleFormat::F32, [](void*, std::size_t) {},
      [&](const std::string&) { ++errors; });
  EXPECT_FALSE(built);
  EXPECT_EQ(errors, 0);
}

TEST(PulseOutputWithoutServer, FailsQuicklyWithClearTexts) {
  plenko_test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
  EXPECT_TRUE(devices::list_output_devices().empty());
  EXPECT_EQ(devices::open_stereo_output(std::nullopt).error(), "no default audio output device");
  ::unsetenv("PULSE_SERVER");
}

// A server that accepts the connection and never answers must not block an engine's opening.
TEST(PulseOutputWithoutServer, HungServerIsGivenUpOnInTime) {
  plenko_test::TempDir dir;
  const std::string path = dir.file("native");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept: the kernel completes the connection into the backlog, so the client
  // connects and then waits for a reply that never comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  plenko_core::log::get("plenko_audio::devices");
  plenko_test::LogCatcher log;
  auto started = std::chrono::steady_clock::now();
  auto target = devices::open_stereo_output(std::nullopt);
  auto waited = std::chrono::steady_clock::now() - started;
  ::unsetenv("PULSE_SERVER");
  ::close(fd);
  // Checked only after the variable is unset and the socket closed, since a fatal assertion
  // returns at once and would skip that cleanup.
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "no default audio output device");
  // The error text is the same as with no server at all, so only the log shows that the timeout
  // was the cause.
  EXPECT_NE(log.text().find("audio output: the sound server did not answer in time"),
            std::string::npos);
  EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
