/*
 * Plays the part of an audio host without any sound hardware. The host turns its specs into
 * devices on request; a device builds a stream, registers it with the host and gives the caller a
 * handle to it. The host's list and the handle share that one stream, so a test can still inspect
 * it after the handle has gone. Destroying the handle marks the stream released and drops its
 * render and error callbacks. Host and stream each guard their own state with their own mutex.
 */
#include "plenko_audio/fake_output.hpp"

namespace plenko_audio::output {
namespace {

constexpr std::string_view fake_prefix = "fake:";

class FakeStreamHandle final : public Stream {
 public:
  FakeStreamHandle(std::shared_ptr<FakeStream> stream, std::optional<std::string> play_error)
      : stream_(std::move(stream)), play_error_(std::move(play_error)) {}
  // Waits for a render() in progress, which holds the stream's mutex while the callback runs. For
  // the same reason the handle must not be destroyed from inside that callback.
  ~FakeStreamHandle() override { stream_->release(); }
  std::expected<void, std::string> play() override {
    // A failed play returns before set_playing(), so the stream never reports itself as playing.
    if (play_error_) return std::unexpected(*play_error_);
    stream_->set_playing();
    return {};
  }
  void enable_rewrite(RewindCallback rewind) override { stream_->set_rewind(std::move(rewind)); }
  void rewrite(RewriteFor what) override { stream_->count_rewrite(what); }

 private:
  std::shared_ptr<FakeStream> stream_;
  std::optional<std::string> play_error_;
};

// Holds its own copy of the spec, so a later set_devices() does not alter devices already handed
// out. It also keeps the host alive for add_stream().
class FakeDevice final : public Device {
 public:
  FakeDevice(std::shared_ptr<FakeHost> host, FakeDeviceSpec spec)
      : host_(std::move(host)), spec_(std::move(spec)) {}
  std::optional<DeviceId> id() const override {
    if (!spec_.id) return std::nullopt;
    return DeviceId{*spec_.id};
  }
  std::optional<std::string> name() const override { return spec_.name; }
  bool supports_output() const override { return spec_.output; }
  std::expected<std::vector<ConfigRange>, std::string> output_configs() const override {
    if (spec_.configs_error) return std::unexpected(*spec_.configs_error);
    return spec_.configs;
  }
  std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(
      const StreamConfig& config, SampleFormat format, RenderCallback render,
      ErrorCallback error) const override {
    // Fails before anything is registered, so the host lists only streams that were really built.
    if (spec_.build_error) return std::unexpected(*spec_.build_error);
    auto stream = std::make_shared<FakeStream>(config, format, std::move(render), std::move(error));
    host_->add_stream(stream);
    return std::make_unique<FakeStreamHandle>(stream, spec_.play_error);
  }

 private:
  std::shared_ptr<FakeHost> host_;
  FakeDeviceSpec spec_;
};

}  // namespace

bool FakeStream::playing() const {
  std::lock_guard lock(mutex_);
  // Release leaves playing_ as it was, so both flags are needed here.
  return playing_ && !released_;
}

bool FakeStream::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// Gives a copy, so the caller runs it without holding mutex_, and release() neither waits for such
// a call nor empties the copy.
RenderCallback FakeStream::callback() const {
  std::lock_guard lock(mutex_);
  return render_;
}

RewindCallback FakeStream::rewind_callback() const {
  std::lock_guard lock(mutex_);
  return rewind_;
}

std::size_t FakeStream::rewrites() const {
  std::lock_guard lock(mutex_);
  return rewrites_;
}

std::size_t FakeStream::start_rewrites() const {
  std::lock_guard lock(mutex_);
  return start_rewrites_;
}

void FakeStream::set_rewind(RewindCallback rewind) {
  std::lock_guard lock(mutex_);
  rewind_ = std::move(rewind);
}

void FakeStream::count_rewrite(RewriteFor what) {
  std::lock_guard lock(mutex_);
  ++rewrites_;
  // A start counts in both totals: one Start and one other rewrite give 2 rewrites and 1 start
  // rewrite.
  if (what == RewriteFor::Start) ++start_rewrites_;
}

void FakeStream::raise_error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The callback runs with mutex_ held, so it must not call back into this stream.
  if (!released_ && error_) error_(text);
}

void FakeStream::set_playing() {
  std::lock_guard lock(mutex_);
  playing_ = true;
}

void FakeStream::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  // The callbacks hold the engine's shared state: let it go with the stream, as a real one would.
  render_ = nullptr;
  error_ = nullptr;
}

FakeHost::FakeHost(std::vector<FakeDeviceSpec> devices, std::optional<std::size_t> default_index)
    : specs_(std::move(devices)), default_index_(default_index) {}

void FakeHost::set_devices(std::vector<FakeDeviceSpec> devices,
                           std::optional<std::size_t> default_index) {
  // List and index change under one lock, so a new index is never used with the old list.
  std::lock_guard lock(mutex_);
  specs_ = std::move(devices);
  default_index_ = default_index;
}

void FakeHost::set_devices_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  devices_error_ = std::move(error);
}

std::vector<std::shared_ptr<FakeStream>> FakeHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStream> FakeHost::last_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

void FakeHost::add_stream(std::shared_ptr<FakeStream> stream) {
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(stream));
}

std::shared_ptr<Device> FakeHost::make_device(const FakeDeviceSpec& spec) const {
  // In a const method shared_from_this() gives a pointer to const, but devices need add_stream().
  // The host must already be owned by a shared_ptr, or this throws. Callers hold mutex_, so
  // nothing here may lock it.
  auto self = std::const_pointer_cast<FakeHost>(shared_from_this());
  return std::make_shared<FakeDevice>(std::move(self), spec);
}

std::shared_ptr<Device> FakeHost::default_output_device() const {
  std::lock_guard lock(mutex_);
  // An index past the end counts as no default: index 2 with two devices gives null.
  if (!default_index_ || *default_index_ >= specs_.size()) return nullptr;
  return make_device(specs_[*default_index_]);
}

std::expected<std::vector<std::shared_ptr<Device>>, std::string> FakeHost::devices() const {
  std::lock_guard lock(mutex_);
  // Only listing fails; the default device and lookup by id ignore this error.
  if (devices_error_) return std::unexpected(*devices_error_);
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& spec : specs_) out.push_back(make_device(spec));
  return out;
}

std::optional<DeviceId> FakeHost::parse_device_id(std::string_view text) const {
  // Checks the prefix only, so an id that matches no device parses here and gives null in
  // device_by_id().
  if (!text.starts_with(fake_prefix)) return std::nullopt;
  return DeviceId{std::string(text)};
}

std::shared_ptr<Device> FakeHost::device_by_id(const DeviceId& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& spec : specs_) {
    // Devices without an id never match, and the first of several equal ids wins.
    if (spec.id && *spec.id == id.text) return make_device(spec);
  }
  return nullptr;
}

}  // namespace plenko_audio::output
