#pragma once
// The tags of files of kinds Mp4 and Vorbis through one format-independent tag: MP4 metadata
// atoms of MP4/M4A files and the Vorbis comments of FLAC and Ogg files, pictures included.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenko_audio::tags_other {

enum class Format { Mp4, Flac, OggVorbis, OggOpus, OggFlac, OggSpeex };

struct Picture {
  int type = 3;  // the ID3v2 picture type numbering: 3 is the front cover
  std::optional<std::string> mime_type;
  std::optional<std::string> description;
  std::string data;
};

// A custom item: its name (a Vorbis field name, or NAME of an MP4 "----:com.apple.iTunes:NAME"
// atom) and its value when that is text.
struct Item {
  std::string name;
  std::optional<std::string> text;
};

// A copy of a file's primary tag, detached from the file.
class Tag {
 public:
  explicit Tag(Format format);
  ~Tag();
  Tag(const Tag&);
  Tag& operator=(const Tag&);
  Tag(Tag&&) noexcept;
  Tag& operator=(Tag&&) noexcept;

  Format format() const;

  std::optional<std::string> title() const;
  void set_title(std::string_view text);
  void remove_title();
  std::optional<std::string> artist() const;
  void set_artist(std::string_view text);
  void remove_artist();
  std::optional<std::string> comment() const;
  void set_comment(std::string_view text);
  void remove_comment();

  std::vector<Picture> pictures() const;
  void remove_picture(std::size_t index);
  void add_picture(const Picture& picture);

  // Custom items in stored order.
  std::vector<Item> items() const;
  // Removes every custom item whose name equals `name` ignoring ASCII case.
  void remove_items(std::string_view name);
  // Adds a text item as it is (after the items already there).
  void add_item(std::string_view name, std::string_view text);

  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The file's primary tag (an empty one when it has none), read without its audio properties;
// the error is "{path}: {reason}".
std::expected<Tag, std::string> open(const std::filesystem::path& path);

// Replaces the file's primary tag by `tag` through a staged copy; `what` names the write.
std::expected<void, std::string> save(const std::filesystem::path& path, const Tag& tag,
                                      std::string_view what);

}  // namespace plenko_audio::tags_other
