#pragma once
// The ID3v2 tag of a file of kind Id3: at the start of MPEG (and any other) files, in the
// "ID3" chunk of WAV and AIFF files. A tag is an ordered list of frames that lives apart from
// its file until it is written into one.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plenko_audio::id3_tag {

// ID3v2 picture types: 3 is the front cover.
inline constexpr int kFrontCover = 3;

struct PrivateFrame {
  std::string owner;
  std::string data;
};

struct Picture {
  std::string mime_type;
  int type = kFrontCover;
  std::string description;
  std::string data;
};

class Id3Tag {
 public:
  Id3Tag();
  ~Id3Tag();
  Id3Tag(Id3Tag&&) noexcept;
  Id3Tag& operator=(Id3Tag&&) noexcept;

  // Replaces every frame of the id by one text frame.
  void set_text(std::string_view frame_id, std::string_view text);
  void remove_frames(std::string_view frame_id);
  std::vector<std::string> frame_ids() const;
  std::string text(std::string_view frame_id) const;

  std::vector<PrivateFrame> private_frames() const;
  void remove_private_frames(std::string_view owner);
  void add_private_frame(std::string_view owner, std::string_view data);

  std::vector<Picture> pictures() const;
  void add_picture(const Picture& picture);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Why a tag could not be read: the file has none, or it could not be read (with the reason).
struct ReadFailure {
  bool no_tag = false;
  std::string error;
};

std::expected<Id3Tag, ReadFailure> read(const std::filesystem::path& path);

// Writes the tag into the file in place (as version 2.3), where reading would look for it.
// Nothing else in the file changes: no ID3v1 tag is added, APE tags and WAV INFO chunks stay.
std::expected<void, std::string> write_into(const std::filesystem::path& path, Id3Tag tag);

}  // namespace plenko_audio::id3_tag
