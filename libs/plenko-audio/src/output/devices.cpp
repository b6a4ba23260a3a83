/*
 * Lists the output devices that can play stereo and opens one of them for playback. Listing probes
 * the devices in parallel, drops those that fail the probe, removes repeated ids and numbers equal
 * names. Opening takes the requested text as a device id if the host can parse it, otherwise as a
 * name, and turns to the system default when neither leads to a single output device. It then
 * picks a configuration and returns it with the device and how it was matched. Listing leaves out
 * what it cannot read, while opening reports failures as error text.
 */
#include "plenko_audio/devices.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"

namespace plenko_audio::devices {
namespace {

using output::ConfigRange;
using output::SampleFormat;

constexpr std::uint32_t preferred_rate = 48000;

auto logger() {
  return plenko_core::log::get("plenko_audio::devices");
}

// A lower rank is preferred. Unlisted formats come last but are not ruled out.
int format_rank(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return 0;
    case SampleFormat::I16:
      return 1;
    case SampleFormat::U16:
      return 2;
    case SampleFormat::U8:
      return 3;
    default:
      return 4;
  }
}

// Uses the same limit of 2 channels as pick_output_config, so a device without a configuration
// that could be opened stays out of the list.
bool has_stereo(const std::vector<ConfigRange>& configs) {
  return std::ranges::any_of(configs, [](const ConfigRange& c) { return c.channels >= 2; });
}

struct Probe {
  std::string id;
  std::string name;
};

std::optional<Probe> probe(const output::Device& device) {
  auto id = id_of(device);
  if (!id) return std::nullopt;
  auto name = name_of(device);
  if (!name) return std::nullopt;
  auto configs = device.output_configs();
  if (!configs || !has_stereo(*configs)) return std::nullopt;
  return Probe{std::move(*id), std::move(*name)};
}

}  // namespace

nlohmann::ordered_json to_json(const AudioDeviceInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["name"] = info.name;
  out["isDefault"] = info.is_default;
  return out;
}

std::optional<std::string> id_of(const output::Device& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  return id->text;
}

std::optional<std::string> name_of(const output::Device& device) {
  return device.name();
}

// A default without an id, or one that cannot be found again by it, is no error: the first handle
// is returned instead.
std::expected<std::shared_ptr<output::Device>, std::string> pinned_default(
    const output::Host& host) {
  auto device = host.default_output_device();
  if (!device) return std::unexpected(std::string("no default audio output device"));
  // Looking the default up again by its id gives the same handle that opening by id would.
  if (auto id = device->id()) {
    if (auto again = host.device_by_id(*id)) return again;
  }
  return device;
}

// Compares channels first, then distance from the preferred rate, then format. Stereo at 44100 Hz
// therefore beats 8 channels at 48000 Hz, and stereo I16 that reaches 48000 Hz beats stereo F32
// fixed at 44100 Hz. Gives nothing when no range has 2 channels.
std::optional<ChosenConfig> pick_output_config(const std::vector<ConfigRange>& configs) {
  std::optional<ChosenConfig> best;
  auto key = [](const ChosenConfig& c) {
    // The rates are unsigned, so the smaller is taken from the larger to keep the difference from
    // wrapping.
    auto distance = c.rate > preferred_rate ? c.rate - preferred_rate : preferred_rate - c.rate;
    return std::tuple(c.range.channels, distance, format_rank(c.range.format));
  };
  for (const auto& range : configs) {
    if (range.channels < 2) continue;
    // The ends are put in order first because std::clamp is undefined when its low bound is above
    // its high one.
    auto low = std::min(range.min_rate, range.max_rate);
    auto high = std::max(range.min_rate, range.max_rate);
    ChosenConfig candidate{range, std::clamp(preferred_rate, low, high)};
    // Strictly less, so the earlier of two equal candidates stays.
    if (!best || key(candidate) < key(*best)) best = candidate;
  }
  return best;
}

// Numbers follow the order of the ids, not of the list, so they don't change when the host
// enumerates the same devices differently. Three devices named "USB" become "USB", "USB (2)" and
// "USB (3)", and the list itself keeps its order.
void label_devices(std::vector<AudioDeviceInfo>& list) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < list.size(); ++i) groups[list[i].name].push_back(i);
  for (auto& [name, members] : groups) {
    if (members.size() < 2) continue;
    std::ranges::stable_sort(members,
                             [&](std::size_t a, std::size_t b) { return list[a].id < list[b].id; });
    for (std::size_t n = 1; n < members.size(); ++n) {
      list[members[n]].name = fmt::format("{} ({})", name, n + 1);
    }
  }
}

std::vector<AudioDeviceInfo> list_output_devices(const std::shared_ptr<output::Host>& host) {
  std::optional<std::string> default_id;
  if (auto device = host->default_output_device()) default_id = id_of(*device);
  auto all = host->devices();
  // A failed enumeration looks the same to the caller as having no devices.
  if (!all) return {};
  std::vector<std::shared_ptr<output::Device>> outputs;
  for (auto& device : *all) {
    if (device && device->supports_output()) outputs.push_back(device);
  }

  // A device that is slow to answer must not hold up the others: probe them all at once.
  std::vector<std::optional<Probe>> probes(outputs.size());
  {
    // The threads join when this scope closes, so all probes are complete before they are read
    // below. Each thread writes only its own element of a vector that is already full size, which
    // is why no lock is needed.
    std::vector<std::jthread> threads;
    threads.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      try {
        threads.emplace_back([&, i] {
          try {
            probes[i] = probe(*outputs[i]);
          } catch (...) {
            // An exception that escaped a thread would end the program, so the device is left out
            // instead.
            probes[i].reset();
          }
        });
      } catch (const std::system_error&) {
        // When the system can't start another thread, the device is probed on this one, at the
        // cost of waiting for it.
        probes[i] = probe(*outputs[i]);
      }
    }
  }

  std::vector<AudioDeviceInfo> list;
  // Results are read in enumeration order, whichever probe finished first, and the first device
  // with a given id is kept.
  for (auto& result : probes) {
    if (!result) continue;
    bool seen = std::ranges::any_of(list, [&](const auto& e) { return e.id == result->id; });
    if (seen) continue;
    bool is_default = default_id && *default_id == result->id;
    list.push_back({std::move(result->id), std::move(result->name), is_default});
  }
  // Runs after the filtering, so devices that were dropped don't use up a number.
  label_devices(list);
  return list;
}

std::vector<AudioDeviceInfo> list_output_devices() {
  return list_output_devices(output::default_host());
}

std::expected<OutputTarget, std::string> open_stereo_output(
    const std::optional<std::string>& requested, const std::shared_ptr<output::Host>& host) {
  if (auto reason = host->unavailable_reason()) logger()->warn("audio output: {}", *reason);
  // A missing request and one of blanks alone both become empty, which asks for the default.
  const std::string wanted =
      requested ? std::string(plenko_core::unicode_text::trim(*requested)) : std::string();
  std::shared_ptr<output::Device> device;
  DeviceMatch match = DeviceMatch::Default;

  // Sets only the device. The caller sets the match, since the default may be what was asked for
  // or a substitute.
  auto fall_back = [&]() -> std::expected<void, std::string> {
    auto fallback = pinned_default(*host);
    if (!fallback) return std::unexpected(fallback.error());
    device = *fallback;
    return {};
  };

  if (wanted.empty()) {
    if (auto ok = fall_back(); !ok) return std::unexpected(ok.error());
    match = DeviceMatch::Default;
  } else if (auto id = host->parse_device_id(wanted)) {
    // Text that parses as an id is not tried as a name afterwards: if no output device has that
    // id, the default is opened.
    auto found = host->device_by_id(*id);
    if (found && found->supports_output()) {
      device = found;
      match = DeviceMatch::ById;
    } else {
      if (auto ok = fall_back(); !ok) return std::unexpected(ok.error());
      match = DeviceMatch::Fallback;
    }
  } else {
    auto all = host->devices();
    // Unlike a name that isn't found, a failed enumeration is an error and does not lead to the
    // default.
    if (!all) return std::unexpected("enumerate output devices: " + all.error());
    std::vector<std::shared_ptr<output::Device>> named;
    for (auto& d : *all) {
      if (d && d->supports_output() && name_of(*d) == wanted) named.push_back(d);
    }
    // The name must be unique. With two devices of the same name there is no telling which was
    // meant, so the default is opened, as it is for no match.
    if (named.size() == 1) {
      device = named.front();
      match = DeviceMatch::ByName;
    } else {
      if (auto ok = fall_back(); !ok) return std::unexpected(ok.error());
      match = DeviceMatch::Fallback;
    }
  }

  // A device is set by now, as the branches above either assign one or return.
  auto configs = device->output_configs();
  if (!configs) return std::unexpected("query output configs: " + configs.error());
  auto chosen = pick_output_config(*configs);
  if (!chosen) {
    return std::unexpected(
        std::string("output device has no configuration with 2 or more channels"));
  }

  OutputTarget target;
  target.id = id_of(*device).value_or("");
  target.name = name_of(*device).value_or("?");
  // Keeps the device's full channel count, not 2: an 8-channel device is opened with 8, and the
  // mix fills the first two.
  target.config = {chosen->range.channels, chosen->rate};
  target.device = device;
  target.match = match;
  target.format = chosen->range.format;

  auto log = logger();
  log->info("audio output: {} [{}] @ {} Hz, {}, {} ch{}", target.name, target.id, chosen->rate,
            output::format_name(target.format), target.config.channels,
            target.config.channels >= 3 ? " (playing out of 1-2)" : "");
  if (chosen->rate != preferred_rate) {
    log->warn("audio output: \"{}\" offers no {} Hz configuration — opened at {} Hz", target.name,
              preferred_rate, chosen->rate);
  }
  if (match == DeviceMatch::Fallback) {
    log->warn("audio output: requested \"{}\" not found — opened the system default \"{}\"",
              requested.value_or(""), target.name);
  }
  return target;
}

std::expected<OutputTarget, std::string> open_stereo_output(
    const std::optional<std::string>& requested) {
  return open_stereo_output(requested, output::default_host());
}

}  // namespace plenko_audio::devices
