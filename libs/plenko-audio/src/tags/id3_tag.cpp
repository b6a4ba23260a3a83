#include "plenko_audio/id3_tag.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include "plenko_core/file_io.hpp"
#include "staged_save.hpp"
#include "tag_text.hpp"
#include "taglib_text.hpp"

namespace plenko_audio::id3_tag {
namespace fs = std::filesystem;

struct Id3Tag::Impl {
  TagLib::ID3v2::Tag tag;  // detached from any file; owns its frames
};

namespace {

using namespace taglib_text;

// Owner identifiers and frame ids are compared byte for byte.
std::string latin1(const TagLib::String& text) {
  return text.to8Bit(false);
}

bool latin1_only(const TagLib::String& text) {
  for (auto c : text)
    if (static_cast<unsigned>(c) > 0xFF) return false;
  return true;
}

// Where the tag lives is decided by the container the file really is, never by its name.
enum class Container { Mpeg, Wav, Aiff };

Container container_of(const fs::path& path) {
  auto head = tag_text::read_head(path, 12);
  if (head && head->size() == 12) {
    if (head->starts_with("RIFF") && head->substr(8, 4) == "WAVE") return Container::Wav;
    if (head->starts_with("FORM")) return Container::Aiff;
  }
  return Container::Mpeg;
}

// The header of an ID3v2 tag that the reader accepted; a tag whose header did not parse comes
// back with size 0 or an unknown version.
bool header_readable(const TagLib::ID3v2::Tag* tag) {
  const auto* header = tag->header();
  return header->tagSize() > 0 && header->majorVersion() >= 2 && header->majorVersion() <= 4;
}

// A plain copy of the frame pointers: a copy of TagLib's own list would share its
// delete-on-destruction flag and free the frames a second time.
std::vector<TagLib::ID3v2::Frame*> frame_pointers(const TagLib::ID3v2::FrameList& list) {
  return std::vector<TagLib::ID3v2::Frame*>(list.begin(), list.end());
}

// A frame's header is not public in TagLib; its flags are reached through a member pointer.
struct FrameHeader : TagLib::ID3v2::Frame {
  static TagLib::ID3v2::Frame::Header* of(const TagLib::ID3v2::Frame* frame) {
    return (frame->*(&FrameHeader::header))();
  }
};

// Every frame moved stays when the tag is written: the writer would silently drop a frame
// flagged "discard when the tag is altered", and with it a title, a picture or another tool's
// private data that the write was meant to keep.
void move_frames(TagLib::ID3v2::Tag* from, TagLib::ID3v2::Tag* to) {
  const auto frames = frame_pointers(from->frameList());
  for (auto* frame : frames) {
    from->removeFrame(frame, false);
    FrameHeader::of(frame)->setTagAlterPreservation(false);
    to->addFrame(frame);
  }
}

void clear_frames(TagLib::ID3v2::Tag* tag) {
  const auto frames = frame_pointers(tag->frameList());
  for (auto* frame : frames) tag->removeFrame(frame, true);
}

// The frames this program writes, counted by id.
std::map<std::string, int> counted_frames(const Id3Tag& tag) {
  std::map<std::string, int> out;
  for (const auto& id : tag.frame_ids())
    if (id == "TIT2" || id == "TPE1" || id == "PRIV" || id == "APIC") ++out[id];
  return out;
}

}  // namespace

Id3Tag::Id3Tag() : impl_(std::make_unique<Impl>()) {}
Id3Tag::~Id3Tag() = default;
Id3Tag::Id3Tag(Id3Tag&&) noexcept = default;
Id3Tag& Id3Tag::operator=(Id3Tag&&) noexcept = default;

void Id3Tag::set_text(std::string_view frame_id, std::string_view text) {
  remove_frames(frame_id);
  TagLib::String value = from_utf8(text);
  auto encoding = latin1_only(value) ? TagLib::String::Latin1 : TagLib::String::UTF16;
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(bytes(frame_id), encoding);
  frame->setText(value);
  impl_->tag.addFrame(frame);
}

void Id3Tag::remove_frames(std::string_view frame_id) {
  impl_->tag.removeFrames(bytes(frame_id));
}

std::vector<std::string> Id3Tag::frame_ids() const {
  std::vector<std::string> ids;
  for (const auto* frame : impl_->tag.frameList()) ids.push_back(bytes(frame->frameID()));
  return ids;
}

std::string Id3Tag::text(std::string_view frame_id) const {
  const auto& frames = impl_->tag.frameList(bytes(frame_id));
  return frames.isEmpty() ? std::string() : to_utf8(frames.front()->toString());
}

std::vector<PrivateFrame> Id3Tag::private_frames() const {
  std::vector<PrivateFrame> out;
  for (const auto* frame : impl_->tag.frameList()) {
    if (const auto* priv = dynamic_cast<const TagLib::ID3v2::PrivateFrame*>(frame))
      out.push_back({latin1(priv->owner()), bytes(priv->data())});
  }
  return out;
}

void Id3Tag::remove_private_frames(std::string_view owner) {
  const auto frames = frame_pointers(impl_->tag.frameList("PRIV"));
  for (auto* frame : frames) {
    auto* priv = dynamic_cast<TagLib::ID3v2::PrivateFrame*>(frame);
    if (priv && latin1(priv->owner()) == owner) impl_->tag.removeFrame(frame, true);
  }
}

void Id3Tag::add_private_frame(std::string_view owner, std::string_view data) {
  auto* frame = new TagLib::ID3v2::PrivateFrame();
  frame->setOwner(TagLib::String(std::string(owner), TagLib::String::Latin1));
  frame->setData(bytes(data));
  impl_->tag.addFrame(frame);
}

std::vector<Picture> Id3Tag::pictures() const {
  std::vector<Picture> out;
  for (const auto* frame : impl_->tag.frameList("APIC")) {
    if (const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      out.push_back({to_utf8(pic->mimeType()), static_cast<int>(pic->type()),
                     to_utf8(pic->description()), bytes(pic->picture())});
    }
  }
  return out;
}

void Id3Tag::add_picture(const Picture& picture) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
  TagLib::String description = from_utf8(picture.description);
  frame->setTextEncoding(latin1_only(description) ? TagLib::String::Latin1 : TagLib::String::UTF16);
  frame->setMimeType(from_utf8(picture.mime_type));
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
  frame->setDescription(description);
  frame->setPicture(bytes(picture.data));
  impl_->tag.addFrame(frame);
}

std::expected<Id3Tag, ReadFailure> read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(ReadFailure{false, plenko_core::file_io::os_error_text(errno)});
  ::close(fd);

  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) return std::unexpected(ReadFailure{false, "cannot open file"});
  Id3Tag out;
  TagLib::ID3v2::Tag* tag = nullptr;
  // The tag of a WAV or AIFF file's ID3 chunk.
  auto take_chunk_tag = [&out](const TagLib::File& file, TagLib::ID3v2::Tag* found,
                               std::string_view container) -> std::expected<Id3Tag, ReadFailure> {
    if (!file.isValid())
      return std::unexpected(ReadFailure{false, fmt::format("not a readable {} file", container)});
    if (!found) return std::unexpected(ReadFailure{true, {}});
    if (!header_readable(found))
      return std::unexpected(ReadFailure{false, "the ID3 chunk holds no valid ID3v2 tag"});
    move_frames(found, &out.impl().tag);
    return std::move(out);
  };
  switch (container_of(path)) {
    case Container::Wav: {
      TagLib::RIFF::WAV::File file(&stream, false);
      return take_chunk_tag(file, file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, "WAV");
    }
    case Container::Aiff: {
      TagLib::RIFF::AIFF::File file(&stream, false);
      return take_chunk_tag(file, file.hasID3v2Tag() ? file.tag() : nullptr, "AIFF");
    }
    case Container::Mpeg: {
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!file.isValid()) return std::unexpected(ReadFailure{false, "not a readable file"});
      if (!file.hasID3v2Tag()) {
        auto head = tag_text::read_head(path, 3);
        if (head && *head == "ID3")
          return std::unexpected(ReadFailure{false, "invalid ID3v2 header"});
        return std::unexpected(ReadFailure{true, {}});
      }
      tag = file.ID3v2Tag();
      if (!header_readable(tag)) return std::unexpected(ReadFailure{false, "invalid ID3v2 header"});
      move_frames(tag, &out.impl().tag);
      return out;
    }
  }
  return std::unexpected(ReadFailure{true, {}});
}

namespace {

// The tag writer reads a WAV or AIFF file's chunks only up to the first one that runs past the
// file's end or has no valid name, and then sizes the whole file to the chunks it saw: a file
// whose audio chunk lies beyond that point (a recording cut short, a streamed WAV) would lose
// its audio to the header. Such a file is refused before anything is written.
std::expected<void, std::string> audio_chunk_complete(const fs::path& path, Container container) {
  const bool big_endian = container == Container::Aiff;
  const std::string_view audio_id = big_endian ? "SSND" : "data";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  const auto length = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
  bool found = false;
  for (std::uint64_t offset = 12; sized && offset + 8 <= length;) {
    unsigned char header[8];
    if (::pread(fd, header, 8, static_cast<off_t>(offset)) != 8) break;
    bool named = true;
    for (int i = 0; i < 4; ++i) named = named && header[i] >= 32 && header[i] <= 127;
    const std::uint64_t size =
        big_endian
            ? (std::uint64_t{header[4]} << 24) | (header[5] << 16) | (header[6] << 8) | header[7]
            : (std::uint64_t{header[7]} << 24) | (header[6] << 16) | (header[5] << 8) | header[4];
    if (!named || offset + 8 + size > length) break;
    if (std::string_view(reinterpret_cast<const char*>(header), 4) == audio_id) {
      found = true;
      break;
    }
    offset += 8 + size + (size & 1);
  }
  ::close(fd);
  if (!found) return std::unexpected("the file's audio chunk is cut short or missing");
  return {};
}

// Saves the tag with the writer of the file's container. The writer's file stream buffers its
// writes until it is closed, so everything TagLib opens here is closed on return.
std::expected<void, std::string> save_with_writer(const fs::path& path, Id3Tag tag) {
  TagLib::FileStream stream(path.c_str(), false);
  if (!stream.isOpen() || stream.readOnly())
    return std::unexpected("cannot open the file for writing");
  const Container container = container_of(path);
  if (container != Container::Mpeg) {
    if (auto complete = audio_chunk_complete(path, container); !complete) return complete;
  }
  bool saved = false;
  // Explicit save arguments: only the ID3v2 tag is written (as 2.3); ID3v1 and APE tags and the
  // INFO chunk stay as they are, and no ID3v1 tag is added.
  switch (container) {
    case Container::Wav: {
      TagLib::RIFF::WAV::File file(&stream, false);
      if (!file.isValid()) return std::unexpected("not a readable WAV file");
      clear_frames(file.ID3v2Tag());
      move_frames(&tag.impl().tag, file.ID3v2Tag());
      saved = file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
      break;
    }
    case Container::Aiff: {
      TagLib::RIFF::AIFF::File file(&stream, false);
      if (!file.isValid()) return std::unexpected("not a readable AIFF file");
      clear_frames(file.tag());
      move_frames(&tag.impl().tag, file.tag());
      saved = file.save(TagLib::ID3v2::v3);
      break;
    }
    case Container::Mpeg: {
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!file.isValid()) return std::unexpected("not a readable file");
      auto* target = file.ID3v2Tag(true);
      clear_frames(target);
      move_frames(&tag.impl().tag, target);
      saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                        TagLib::File::DoNotDuplicate);
      break;
    }
  }
  if (!saved) return std::unexpected("the tag writer could not save the file");
  return {};
}

}  // namespace

std::expected<void, std::string> write_into(const fs::path& path, Id3Tag tag) {
  const std::map<std::string, int> expected = counted_frames(tag);
  if (auto saved = save_with_writer(path, std::move(tag)); !saved) return saved;
  // The writer reports success for some damaged containers without writing anything; only a
  // tag that reads back is a written tag.
  auto written = read(path);
  std::map<std::string, int> found;
  if (written) {
    found = counted_frames(*written);
  } else if (!written.error().no_tag) {
    return std::unexpected(written.error().error);
  }
  if (found != expected) return std::unexpected("the tag did not read back after writing");
  return {};
}

}  // namespace plenko_audio::id3_tag
