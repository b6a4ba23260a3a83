#pragma once
// A host of the output layer whose devices are described by the caller and whose streams render
// only when told to: tests and benchmarks pump render calls of chosen sizes and formats and get
// the device buffer back, so mixing can be checked sample by sample.
#include <mutex>

#include "plenko_audio/output.hpp"

namespace plenko_audio::output {

struct FakeDeviceSpec {
  std::optional<std::string> id;    // the id text ("fake:" + anything); absent: the device has none
  std::optional<std::string> name;  // absent: the device gives no name
  bool output = true;
  std::vector<ConfigRange> configs{{2, 48000, 48000, SampleFormat::F32}};
  std::optional<std::string> configs_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
};

// The test's side of one built stream.
class FakeStream {
 public:
  FakeStream(StreamConfig config, SampleFormat format, RenderCallback render, ErrorCallback error)
      : config_(config), format_(format), render_(std::move(render)), error_(std::move(error)) {}

  const StreamConfig& config() const { return config_; }
  SampleFormat format() const { return format_; }
  bool playing() const;
  bool released() const;

  // One render call with a buffer of `samples` samples of type T (float, int16_t, uint16_t or
  // uint8_t, matching the stream's format), filled with `filler` first; empty once released.
  template <typename T>
  std::vector<T> render(std::size_t samples, T filler = T{}) {
    std::lock_guard lock(mutex_);
    if (released_) return {};
    std::vector<T> buffer(samples, filler);
    render_(buffer.data(), samples);
    return buffer;
  }
  // The render callback itself, for a test that calls it on a thread of its own (empty once
  // released). Calling it after the stream is released is the caller's fault.
  RenderCallback callback() const;
  // The rewind callback the engine gave, for a test that steps the renderer back (empty when it
  // gave none), how many rewrites were asked for, and how many of them for a start.
  RewindCallback rewind_callback() const;
  std::size_t rewrites() const;
  std::size_t start_rewrites() const;
  // Reports a stream error as the layer would.
  void raise_error(const std::string& text);

  // Used by the layer's side.
  void set_playing();
  void release();
  void set_rewind(RewindCallback rewind);
  void count_rewrite(RewriteFor what);

 private:
  mutable std::mutex mutex_;
  StreamConfig config_;
  SampleFormat format_;
  RenderCallback render_;
  ErrorCallback error_;
  RewindCallback rewind_;
  std::size_t rewrites_ = 0;
  std::size_t start_rewrites_ = 0;
  bool playing_ = false;
  bool released_ = false;
};

class FakeHost final : public Host, public std::enable_shared_from_this<FakeHost> {
 public:
  explicit FakeHost(std::vector<FakeDeviceSpec> devices = {},
                    std::optional<std::size_t> default_index = std::nullopt);

  void set_devices(std::vector<FakeDeviceSpec> devices, std::optional<std::size_t> default_index);
  void set_devices_error(std::optional<std::string> error);
  // The streams built so far, oldest first.
  std::vector<std::shared_ptr<FakeStream>> streams() const;
  std::shared_ptr<FakeStream> last_stream() const;

  std::shared_ptr<Device> default_output_device() const override;
  std::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() const override;
  std::optional<DeviceId> parse_device_id(std::string_view text) const override;
  std::shared_ptr<Device> device_by_id(const DeviceId& id) const override;

  // Used by the fake devices.
  void add_stream(std::shared_ptr<FakeStream> stream);

 private:
  std::shared_ptr<Device> make_device(const FakeDeviceSpec& spec) const;

  mutable std::mutex mutex_;
  std::vector<FakeDeviceSpec> specs_;
  std::optional<std::size_t> default_index_;
  std::optional<std::string> devices_error_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace plenko_audio::output
