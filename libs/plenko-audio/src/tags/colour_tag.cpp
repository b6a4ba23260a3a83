/*
 * Reads and writes the colour an audio file carries, kept in whatever place its tag kind offers.
 * read_colour and write_colour branch on tag_kind: a Vorbis item, a fragment inside the MP4
 * comment, or an ID3 private frame with the WAV CodingHistory as fallback. Text places hold
 * "RGB(r,g,b)", the private frame holds raw bytes, and callers see "#rrggbb". colour_span finds
 * the fragment in both the MP4 comment and CodingHistory, so reading and removal agree on its
 * bounds. Writing holds the file's lock from the first tag read to the end.
 */
#include "plenko_audio/colour_tag.hpp"

#include <array>

#include <fmt/format.h>

#include "plenko_audio/id3_tag.hpp"
#include "plenko_audio/tags.hpp"
#include "plenko_audio/tags_other.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"
#include "staged_save.hpp"
#include "tag_text.hpp"

namespace plenko_audio::tags_other {
namespace {

// Digits only, one leading "+" allowed, 0 to 255.
std::optional<unsigned> colour_component(std::string_view piece) {
  piece = plenko_core::unicode_text::trim(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits can't overflow value; "007" still gives 7.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

// "RGB(255, 128, 0)" becomes "#ff8000". The prefix must be all capitals or all small letters.
std::optional<std::string> rgb_text_to_hex(std::string_view text) {
  text = plenko_core::unicode_text::trim(text);
  if (text.size() < 5 || !(text.starts_with("RGB(") || text.starts_with("rgb(")) ||
      !text.ends_with(')'))
    return std::nullopt;
  std::string_view inner = text.substr(4, text.size() - 5);
  unsigned rgb[3];
  for (int i = 0; i < 3; ++i) {
    auto comma = inner.find(',');
    // The first two components need a comma after them and the third must have none, so two or
    // four numbers are refused.
    if ((i < 2) != (comma != std::string_view::npos)) return std::nullopt;
    auto value = colour_component(inner.substr(0, comma));
    if (!value) return std::nullopt;
    rgb[i] = *value;
    inner = i < 2 ? inner.substr(comma + 1) : std::string_view();
  }
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

std::optional<std::pair<std::size_t, std::size_t>> colour_span(std::string_view text) {
  // The start is found in the lowered copy but applied to text, so lowering must keep every byte
  // position.
  const std::string lower = plenko_core::unicode_text::ascii_lower(text);
  auto start = lower.find("colour: rgb(");
  if (start == std::string::npos) return std::nullopt;
  auto close = text.find(')', start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{start, close + 1};
}

// Takes the fragment out even if its colour does not parse; the colour is then empty. "Intro
// Colour: RGB(1,2,3) take 2" gives "#010203" and "Intro take 2".
std::pair<std::optional<std::string>, std::string> split_colour(std::string_view comment) {
  auto span = colour_span(comment);
  if (!span) return {std::nullopt, std::string(comment)};
  auto [s, e] = *span;
  auto colour = rgb_text_to_hex(comment.substr(s + 8, e - s - 8));
  std::string_view before = plenko_core::unicode_text::trim_end(comment.substr(0, s));
  std::string_view after = plenko_core::unicode_text::trim_start(comment.substr(e));
  std::string rest(before);
  if (!before.empty() && !after.empty()) rest += ' ';
  rest += after;
  return {colour, std::string(plenko_core::unicode_text::trim(rest))};
}

}  // namespace plenko_audio::tags_other

namespace plenko_audio::decode {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_audio::decode";

std::string rgb_text(unsigned r, unsigned g, unsigned b) {
  return fmt::format("RGB({},{},{})", r, g, b);
}

// The current owner's frame wins wherever it stands, then the first legacy frame, then
// CodingHistory, which is also tried when the tag can't be read.
std::optional<std::string> id3_colour(const fs::path& path) {
  auto tag = id3_tag::read(path);
  if (tag) {
    std::optional<std::string> legacy;
    for (const auto& frame : tag->private_frames()) {
      // Three bytes are red, green and blue; a fourth is accepted and ignored.
      if (frame.data.size() != 3 && frame.data.size() != 4) continue;
      const auto* d = reinterpret_cast<const unsigned char*>(frame.data.data());
      if (frame.owner == tags_other::kColourOwner)
        return fmt::format("#{:02x}{:02x}{:02x}", d[0], d[1], d[2]);
      if (frame.owner == tags_other::kLegacyColourOwner && !legacy)
        legacy = fmt::format("#{:02x}{:02x}{:02x}", d[0], d[1], d[2]);
    }
    if (legacy) return legacy;
  }
  auto history = tags_other::bext_coding_history(path);
  if (!history) return std::nullopt;
  auto span = tags_other::colour_span(*history);
  if (!span) return std::nullopt;
  return tags_other::rgb_text_to_hex(
      std::string_view(*history).substr(span->first + 8, span->second - span->first - 8));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> read_colour(const fs::path& path) {
  if (tag_text::is_special_file(path)) return std::nullopt;
  switch (tag_kind(path)) {
    case TagKind::Vorbis: {
      auto tag = tags_other::open(path);
      if (!tag) return std::nullopt;
      for (const auto& item : tag->items()) {
        if (plenko_core::unicode_text::ascii_lower(item.name) != "colour") continue;
        // The first item of that name decides: if it has no text or does not parse, later ones are
        // not tried.
        return item.text ? tags_other::rgb_text_to_hex(*item.text) : std::nullopt;
      }
      return std::nullopt;
    }
    case TagKind::Mp4: {
      auto tag = tags_other::open(path);
      if (!tag) return std::nullopt;
      return tags_other::split_colour(tag->comment().value_or("")).first;
    }
    case TagKind::Id3:
      return id3_colour(path);
  }
  return std::nullopt;
}

// An empty colour removes the stored one. The text is checked before the lock is taken or a tag
// read, so a bad value changes nothing.
std::expected<void, std::string> write_colour(const fs::path& path,
                                              const std::optional<std::string>& colour) {
  if (tag_text::is_special_file(path)) {
    return std::unexpected(fmt::format("{}: not a regular file", path.string()));
  }
  std::optional<std::array<unsigned, 3>> rgb;
  if (colour) {
    std::string_view digits(*colour);
    if (digits.starts_with('#')) digits.remove_prefix(1);
    bool ok = digits.size() == 6;
    std::array<unsigned, 3> value{};
    for (std::size_t i = 0; ok && i < 3; ++i) {
      int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      value[i] = static_cast<unsigned>(hi * 16 + lo);
    }
    if (!ok) return std::unexpected(fmt::format("{}: not a #rrggbb colour", *colour));
    rgb = value;
  }

  // Covers reading, changing and saving, so two calls in this process can't lose each other's
  // change. The mutex is recursive, so staged::save can lock it again on this thread.
  staged::FileWriteLock lock(path);
  const TagKind kind = tag_kind(path);
  if (kind == TagKind::Vorbis) {
    auto tag = tags_other::open(path);
    if (!tag) return std::unexpected(tag.error());
    tag->remove_items("colour");
    if (rgb) tag->add_item("COLOUR", rgb_text((*rgb)[0], (*rgb)[1], (*rgb)[2]));
    return tags_other::save(path, *tag, "colour");
  }
  if (kind == TagKind::Mp4) {
    auto tag = tags_other::open(path);
    if (!tag) return std::unexpected(tag.error());
    std::string comment = tags_other::split_colour(tag->comment().value_or("")).second;
    if (rgb) {
      if (!comment.empty()) comment += ' ';
      comment += "Colour: " + rgb_text((*rgb)[0], (*rgb)[1], (*rgb)[2]);
    }
    if (comment.empty())
      tag->remove_comment();
    else
      tag->set_comment(comment);
    return tags_other::save(path, *tag, "colour");
  }

  id3_tag::Id3Tag tag;
  if (auto read = id3_tag::read(path)) {
    tag = std::move(*read);
  } else if (!read.error().no_tag) {
    // The new tag then starts empty, so frames of the unreadable one are not carried over.
    plenko_core::log::get(kTarget)->warn(
        "write_colour: {} had an unreadable existing tag ({}), starting fresh", path.string(),
        read.error().error);
  }
  tag.remove_private_frames(tags_other::kColourOwner);
  // The legacy frame must go too, or id3_colour would still find it after a colour is removed.
  tag.remove_private_frames(tags_other::kLegacyColourOwner);
  if (rgb) {
    const char data[3] = {static_cast<char>((*rgb)[0]), static_cast<char>((*rgb)[1]),
                          static_cast<char>((*rgb)[2])};
    // The explicit length matters, since a zero component would end a C string early.
    tag.add_private_frame(tags_other::kColourOwner, std::string_view(data, 3));
  }
  // The tag is saved first: if that fails, the old CodingHistory colour is still in place.
  if (auto written = write_tag_atomically(path, std::move(tag), "colour"); !written) return written;

  // The older colour in a WAV file's CodingHistory would otherwise come back as a fallback.
  if (auto retired = tags_other::retire_bext_colour(path); !retired) {
    plenko_core::log::get(kTarget)->warn("{}: could not retire the bext colour fragment ({})",
                                         path.string(), retired.error());
  }
  return {};
}

}  // namespace plenko_audio::decode
