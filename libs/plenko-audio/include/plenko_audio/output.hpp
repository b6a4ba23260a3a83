#pragma once
// The audio output layer: a small interface over the platform's sound system, so that the
// device and engine code can run on the real sound server or on a fake host driven by tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenko_audio::output {

enum class SampleFormat {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// The format's name as messages show it ("F32", "I16", ...).
std::string_view format_name(SampleFormat format);

// Bytes per sample of the four formats a stream can be built with; 0 for the others.
std::size_t sample_bytes(SampleFormat format);

// One supported output configuration of a device: a channel count, a range of sample rates
// (as the device states it: the bounds may come in either order) and a sample format.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// A configuration to build a stream with; the buffer size is the layer's own default.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
};

// The parsed form of a device id; `text` is the form stored in the settings.
struct DeviceId {
  std::string text;
  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// Called on the layer's audio thread with the device buffer: `samples` interleaved samples of
// the stream's format. It must not allocate, log, touch files or wait on slow locks.
using RenderCallback = std::function<void(void* buffer, std::size_t samples)>;
// Called with the text of a stream error (from the layer's thread, not the render path).
using ErrorCallback = std::function<void(const std::string& error)>;
// Called on the layer's audio thread, under the same rules as the render callback, before a
// rewrite: the renderer steps back by up to `frames` frames of what it rendered last, so that its
// next render calls give those frames again with whatever changed since. Returns the frames it
// stepped back.
using RewindCallback = std::function<std::size_t(std::size_t frames)>;
// Called on the layer's audio thread, under the same rules as the render callback, with how many
// of the frames rendered so far (less those a rewrite took back) the device has played.
using HeardCallback = std::function<void(std::uint64_t frames)>;

// What a rewrite of queued audio is for. A voice's start must sound whole: its rewrite begins
// where the device has not yet taken the queued audio (a little later where that is uncertain), so
// that no first samples are written for a moment the device has already taken. A stop, a fade or a level change has nothing to lose there (audio
// written for a moment already played is skipped): its rewrite begins at the play position itself
// and is heard that much sooner.
enum class RewriteFor { Start, Change };

// A built output stream. Destroying it releases it: the render callbacks have stopped when the
// destructor returns.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, std::string> play() = 0;
  // Lets rewrite() step the renderer back; called once, before play(). A layer that cannot
  // replace queued audio ignores it.
  virtual void enable_rewrite(RewindCallback rewind) { (void)rewind; }
  // Lets the layer say how far the device has played, each time it renders; called once, before
  // play(). A layer that cannot tell ignores it.
  virtual void enable_heard(HeardCallback heard) { (void)heard; }
  // Replaces what is queued but not yet heard with a fresh render, so that a change made just
  // before (a voice started, stopped or fading) sounds at once instead of behind the queue.
  // Returns without waiting for the sound server.
  virtual void rewrite(RewriteFor what) { (void)what; }
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::optional<DeviceId> id() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual bool supports_output() const = 0;
  virtual std::expected<std::vector<ConfigRange>, std::string> output_configs() const = 0;
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(
      const StreamConfig& config, SampleFormat format, RenderCallback render,
      ErrorCallback error) const = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::shared_ptr<Device> default_output_device() const = 0;
  virtual std::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() const = 0;
  // Turns an id's text form back into an id; absent when the text is not an id of this layer.
  virtual std::optional<DeviceId> parse_device_id(std::string_view text) const = 0;
  virtual std::shared_ptr<Device> device_by_id(const DeviceId& id) const = 0;
  // Why the host offers no devices at all (such as an unreachable sound server); absent when
  // it is working.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

// The host of the machine's sound server (PulseAudio or PipeWire through libpulse). Every call
// makes a fresh host with its own connection, so a restarted server is found again.
std::shared_ptr<Host> default_host();

}  // namespace plenko_audio::output
