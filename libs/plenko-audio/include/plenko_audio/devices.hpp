#pragma once
// The machine's audio output devices: the list offered to the operator and the opening of one
// device for an engine, by id, by name or as the system default.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plenko_audio/output.hpp"

namespace plenko_audio::devices {

struct AudioDeviceInfo {
  std::string id;
  std::string name;
  bool is_default = false;
  friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

// {"id", "name", "isDefault"} in that order.
nlohmann::ordered_json to_json(const AudioDeviceInfo& info);

// How an engine's device was found.
enum class DeviceMatch { ById, ByName, Default, Fallback };

struct OutputTarget {
  std::string id;    // empty when the device gives none
  std::string name;  // "?" when the device gives none
  output::StreamConfig config;
  std::shared_ptr<output::Device> device;
  DeviceMatch match = DeviceMatch::Default;
  output::SampleFormat format = output::SampleFormat::F32;
};

struct ChosenConfig {
  output::ConfigRange range;
  std::uint32_t rate = 0;
};

// Every output device that can play stereo, in the host's order, with unique names and the
// default marked. Never fails: a host that cannot list gives an empty list.
std::vector<AudioDeviceInfo> list_output_devices(const std::shared_ptr<output::Host>& host);
std::vector<AudioDeviceInfo> list_output_devices();

// Finds the requested device (id text or name; absent or blank: the default), falling back to
// the system default, and chooses its stream configuration.
std::expected<OutputTarget, std::string> open_stereo_output(
    const std::optional<std::string>& requested, const std::shared_ptr<output::Host>& host);
std::expected<OutputTarget, std::string> open_stereo_output(
    const std::optional<std::string>& requested);

std::expected<std::shared_ptr<output::Device>, std::string> pinned_default(
    const output::Host& host);
std::optional<std::string> id_of(const output::Device& device);
std::optional<std::string> name_of(const output::Device& device);
// The configuration with 2 or more channels closest to stereo at 48000 Hz in the preferred
// format; absent when none has 2 or more channels.
std::optional<ChosenConfig> pick_output_config(const std::vector<output::ConfigRange>& configs);
// Gives devices that share a name the suffixes " (2)", " (3)", ... in the order of their ids.
void label_devices(std::vector<AudioDeviceInfo>& list);

}  // namespace plenko_audio::devices
