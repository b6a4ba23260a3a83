/*
 * Reads and writes the metadata of MP4, FLAC and Ogg files through TagLib. open() picks a reader
 * by content and copies the metadata into a Tag that no longer depends on the file; callers edit
 * that Tag, and save() writes it to a staged copy, reads the copy back and compares. A Tag keeps
 * either an MP4 item map or a list of fields and pictures, and its format decides which one its
 * methods use. Saving replaces the metadata held in the file, so a Tag should come from open() for
 * the same file, or whatever it lacks is lost.
 */
#include "plenko_audio/tags_other.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/unicode_text.hpp"
#include "staged_save.hpp"
#include "tag_text.hpp"
#include "taglib_text.hpp"

namespace plenko_audio::tags_other {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFreeformPrefix = "----:com.apple.iTunes:";
// The octal escape \251 is the single byte 0xA9, which is not valid UTF-8 by itself; Latin1 turns
// it into the one character the MP4 key needs.
const TagLib::String kMp4Title("\251nam", TagLib::String::Latin1);
const TagLib::String kMp4Artist("\251ART", TagLib::String::Latin1);
const TagLib::String kMp4Comment("\251cmt", TagLib::String::Latin1);
const TagLib::String kMp4Cover("covr");

using namespace taglib_text;

bool is_mp4(Format f) {
  return f == Format::Mp4;
}

// A view of a file that starts after an ID3v2 block some tools put in front of FLAC or Ogg
// data: the reader and writer then never see (nor rewrite) that block.
class OffsetStream final : public TagLib::IOStream {
 public:
  // The inner stream is borrowed and must outlive this object.
  OffsetStream(TagLib::IOStream* inner, long offset) : inner_(inner), offset_(offset) {}
  TagLib::FileName name() const override { return inner_->name(); }
  // Block reads and writes work at the current position, which seek has already shifted, so they
  // need no correction.
  TagLib::ByteVector readBlock(unsigned long length) override { return inner_->readBlock(length); }
  void writeBlock(const TagLib::ByteVector& data) override { inner_->writeBlock(data); }
  // Only the start is a position and gets shifted; `replace` is a length.
  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
    inner_->insert(data, start + offset_, replace);
  }
  void removeBlock(unsigned long start, unsigned long length) override {
    inner_->removeBlock(start + offset_, length);
  }
  bool readOnly() const override { return inner_->readOnly(); }
  bool isOpen() const override { return inner_->isOpen(); }
  // Positions relative to the current place or the end are the same in both views, so only those
  // from the beginning move. With an offset of 1000, seek(0, Beginning) puts the inner stream at
  // 1000 and tell() answers 0.
  void seek(long offset, Position p) override {
    if (p == Beginning)
      inner_->seek(offset + offset_, Beginning);
    else
      inner_->seek(offset, p);
  }
  void clear() override { inner_->clear(); }
  long tell() const override { return inner_->tell() - offset_; }
  long length() override { return inner_->length() - offset_; }
  void truncate(long length) override { inner_->truncate(length + offset_); }

 private:
  TagLib::IOStream* inner_;
  long offset_;
};

// The order of the members matters: they are destroyed last to first, so the TagLib file goes
// before the streams it points to. Moving the struct keeps those pointers valid, because the
// streams stay where they are on the heap.
struct OpenFile {
  std::unique_ptr<TagLib::FileStream> base;
  std::unique_ptr<OffsetStream> shifted;
  std::unique_ptr<TagLib::File> file;
  Format format = Format::Mp4;

  // The casts rely on open_file setting `format` together with the matching file type. For FLAC,
  // `true` creates an empty comment when the file has none, so callers can add fields to it. MP4
  // gives null.
  TagLib::Ogg::XiphComment* xiph() const {
    switch (format) {
      case Format::Flac:
        return static_cast<TagLib::FLAC::File*>(file.get())->xiphComment(true);
      case Format::OggVorbis:
        return static_cast<TagLib::Ogg::Vorbis::File*>(file.get())->tag();
      case Format::OggOpus:
        return static_cast<TagLib::Ogg::Opus::File*>(file.get())->tag();
      case Format::OggFlac:
        return static_cast<TagLib::Ogg::FLAC::File*>(file.get())->tag();
      case Format::OggSpeex:
        return static_cast<TagLib::Ogg::Speex::File*>(file.get())->tag();
      case Format::Mp4:
        break;
    }
    return nullptr;
  }
};

// Opens the file with the reader its content calls for (the staged copy's name says nothing).
// The error is the reason alone.
std::expected<OpenFile, std::string> open_file(const fs::path& path, bool read_only) {
  // This descriptor is only a probe: it yields the system's reason, such as a missing permission,
  // in errno, where TagLib reports just that the stream is not open. O_RDWR tests write access
  // before a save starts.
  int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(plenko_core::file_io::os_error_text(errno));
  ::close(fd);
  auto head = tag_text::read_head(path, 12);
  if (!head) return std::unexpected(std::string("cannot read the file"));
  std::uint64_t skip = 0;
  if (auto id3 = tag_text::leading_id3_size(*head)) {
    skip = *id3;
    // The format is judged by the 12 bytes behind the block, the same place OffsetStream will
    // present as position 0.
    head = tag_text::read_head(path, 12, skip);
    if (!head) return std::unexpected(std::string("cannot read the file"));
  }
  // Also keeps substr(4, 4) below within the string, since it throws when its start lies past the
  // end.
  if (head->size() < 12) return std::unexpected(std::string("file too short"));

  OpenFile out;
  out.base = std::make_unique<TagLib::FileStream>(path.c_str(), read_only);
  // TagLib falls back to a read-only stream when it cannot open a file for writing, so isOpen
  // alone would let a save go ahead.
  if (!out.base->isOpen() || (!read_only && out.base->readOnly()))
    return std::unexpected(std::string("cannot open the file"));
  TagLib::IOStream* stream = out.base.get();
  if (skip > 0) {
    out.shifted = std::make_unique<OffsetStream>(stream, static_cast<long>(skip));
    stream = out.shifted.get();
  }

  std::string_view h(*head);
  if (h.substr(4, 4) == "ftyp") {
    out.format = Format::Mp4;
    // `false` skips the audio properties, which tags do not need.
    out.file = std::make_unique<TagLib::MP4::File>(stream, false);
  } else if (h.starts_with("fLaC")) {
    out.format = Format::Flac;
    out.file = std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(),
                                                    false);
  } else if (h.starts_with("OggS")) {
    // OggS names only the container, so each codec's own test has to look into the stream.
    if (TagLib::Ogg::Vorbis::File::isSupported(stream)) {
      out.format = Format::OggVorbis;
      out.file = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, false);
    } else if (TagLib::Ogg::Opus::File::isSupported(stream)) {
      out.format = Format::OggOpus;
      out.file = std::make_unique<TagLib::Ogg::Opus::File>(stream, false);
    } else if (TagLib::Ogg::FLAC::File::isSupported(stream)) {
      out.format = Format::OggFlac;
      out.file = std::make_unique<TagLib::Ogg::FLAC::File>(stream, false);
    } else if (TagLib::Ogg::Speex::File::isSupported(stream)) {
      out.format = Format::OggSpeex;
      out.file = std::make_unique<TagLib::Ogg::Speex::File>(stream, false);
    } else {
      return std::unexpected(std::string("unsupported Ogg stream"));
    }
  } else {
    return std::unexpected(std::string("not an MP4, FLAC or Ogg file"));
  }
  if (!out.file->isValid()) {
    return std::unexpected(is_mp4(out.format)           ? std::string("not a valid MP4 file")
                           : out.format == Format::Flac ? std::string("not a valid FLAC file")
                                                        : std::string("not a valid Ogg file"));
  }
  return out;
}

// An absent result means the item does not name one of these types; the picture itself is still
// returned to the caller.
std::optional<std::string> mp4_cover_mime(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
      return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG:
      return "image/png";
    case TagLib::MP4::CoverArt::BMP:
      return "image/bmp";
    case TagLib::MP4::CoverArt::GIF:
      return "image/gif";
    default:
      return std::nullopt;
  }
}

// Types without an MP4 code of their own, such as image/webp, become Unknown, and the picture's
// bytes are stored all the same.
TagLib::MP4::CoverArt::Format mp4_cover_format(const std::optional<std::string>& mime) {
  if (!mime) return TagLib::MP4::CoverArt::Unknown;
  if (*mime == "image/jpeg" || *mime == "image/jpg") return TagLib::MP4::CoverArt::JPEG;
  if (*mime == "image/png") return TagLib::MP4::CoverArt::PNG;
  if (*mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
  if (*mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
  return TagLib::MP4::CoverArt::Unknown;
}

Picture from_flac(const TagLib::FLAC::Picture& p) {
  Picture out;
  out.type = static_cast<int>(p.type());
  // Empty text becomes an absent value, and to_flac turns an absent value back into empty text, so
  // the two cannot be told apart after a save.
  if (!p.mimeType().isEmpty()) out.mime_type = to_utf8(p.mimeType());
  if (!p.description().isEmpty()) out.description = to_utf8(p.description());
  out.data = bytes(p.data());
  return out;
}

// The caller owns the returned object and must pass it to a TagLib addPicture, which takes it
// over.
TagLib::FLAC::Picture* to_flac(const Picture& p) {
  auto* out = new TagLib::FLAC::Picture();
  out->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
  out->setMimeType(from_utf8(p.mime_type.value_or("")));
  out->setDescription(from_utf8(p.description.value_or("")));
  out->setData(bytes(p.data));
  return out;
}

// The comparison is exact, like the one in Impl::field; TagLib lists Vorbis field names in upper
// case.
bool standard_field(std::string_view key) {
  return key == "TITLE" || key == "ARTIST" || key == "COMMENT";
}

}  // namespace

namespace {

// Names a field independently of the format; mp4_key and field_name translate it, so each standard
// accessor needs just one implementation.
enum class Standard { Title, Artist, Comment };

const TagLib::String& mp4_key(Standard which) {
  return which == Standard::Title    ? kMp4Title
         : which == Standard::Artist ? kMp4Artist
                                     : kMp4Comment;
}
std::string field_name(Standard which) {
  return which == Standard::Title ? "TITLE" : which == Standard::Artist ? "ARTIST" : "COMMENT";
}

}  // namespace

// For Mp4 only `mp4` is used, covers included; for the other formats only `fields` and `pictures`
// are. Code that touches these members has to check `format` first, as data put in the wrong one
// is not written.
struct Tag::Impl {
  Format format;
  std::optional<std::string> standard(Standard which) const;
  void set_standard(Standard which, std::string_view text);
  void remove_standard(Standard which);

  TagLib::MP4::ItemMap mp4;                                 // Mp4: every item, covers included
  std::vector<std::pair<std::string, std::string>> fields;  // Vorbis comments: name, value
  std::vector<Picture> pictures;                            // Vorbis: FLAC blocks and comments

  // The first match wins: with two ARTIST entries "A" and "B" the answer is "A", while the second
  // stays in the list and is saved again.
  std::optional<std::string> field(std::string_view key) const {
    for (const auto& [name, value] : fields)
      if (name == key) return value;
    return std::nullopt;
  }
  // Removes every entry of that name in whatever ASCII case, so "Title" goes along with "TITLE".
  void remove_field(std::string_view key) {
    std::erase_if(fields, [&](const auto& f) {
      return plenko_core::unicode_text::equals_ascii_ignore_case(f.first, key);
    });
  }
  std::optional<std::string> mp4_text(const TagLib::String& key) const {
    auto it = mp4.find(key);
    if (it == mp4.end()) return std::nullopt;
    auto list = it->second.toStringList();
    if (list.isEmpty()) return std::nullopt;
    // Several values are joined for reading: "A" and "B" give "A, B". The stored item keeps them
    // separate unless the field is set anew.
    return to_utf8(list.toString(", "));
  }
  // Returns a separate list, so a change to it takes effect only through set_covers.
  TagLib::MP4::CoverArtList covers() const {
    auto it = mp4.find(kMp4Cover);
    return it == mp4.end() ? TagLib::MP4::CoverArtList() : it->second.toCoverArtList();
  }
  // Removing the last cover erases the key, so no empty cover item gets written.
  void set_covers(const TagLib::MP4::CoverArtList& list) {
    if (list.isEmpty())
      mp4.erase(kMp4Cover);
    else
      mp4.insert(kMp4Cover, TagLib::MP4::Item(list));
  }
};

Tag::Tag(Format format) : impl_(std::make_unique<Impl>()) {
  impl_->format = format;
}
// The destructor and the moves are defaulted here, after Impl is complete, because destroying the
// owned Impl needs its full definition.
Tag::~Tag() = default;
// Copies the Impl itself, so the two tags can be edited independently. The source must not have
// been moved from, as its impl_ is then null.
Tag::Tag(const Tag& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Tag& Tag::operator=(const Tag& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
Tag::Tag(Tag&&) noexcept = default;
Tag& Tag::operator=(Tag&&) noexcept = default;

Format Tag::format() const {
  return impl_->format;
}

std::optional<std::string> Tag::Impl::standard(Standard which) const {
  return format == Format::Mp4 ? mp4_text(mp4_key(which)) : field(field_name(which));
}
void Tag::Impl::set_standard(Standard which, std::string_view text) {
  if (format == Format::Mp4) {
    // insert replaces the value already stored under the key, so no removal is needed first.
    mp4.insert(mp4_key(which), TagLib::MP4::Item(TagLib::StringList(from_utf8(text))));
  } else {
    // Clearing the name first leaves exactly one value; appending alone would keep the old entry
    // in front, and field() would go on returning it. The new entry moves to the end of the list.
    remove_field(field_name(which));
    fields.emplace_back(field_name(which), std::string(text));
  }
}
void Tag::Impl::remove_standard(Standard which) {
  if (format == Format::Mp4)
    mp4.erase(mp4_key(which));
  else
    remove_field(field_name(which));
}

std::optional<std::string> Tag::title() const {
  return impl_->standard(Standard::Title);
}
void Tag::set_title(std::string_view text) {
  impl_->set_standard(Standard::Title, text);
}
void Tag::remove_title() {
  impl_->remove_standard(Standard::Title);
}
std::optional<std::string> Tag::artist() const {
  return impl_->standard(Standard::Artist);
}
void Tag::set_artist(std::string_view text) {
  impl_->set_standard(Standard::Artist, text);
}
void Tag::remove_artist() {
  impl_->remove_standard(Standard::Artist);
}
std::optional<std::string> Tag::comment() const {
  return impl_->standard(Standard::Comment);
}
void Tag::set_comment(std::string_view text) {
  impl_->set_standard(Standard::Comment, text);
}
void Tag::remove_comment() {
  impl_->remove_standard(Standard::Comment);
}

std::vector<Picture> Tag::pictures() const {
  if (!is_mp4(impl_->format)) return impl_->pictures;
  // The pictures handed out are copies, and editing them does not change the tag. The type 3 used
  // below is the front cover number in ID3v2 and FLAC.
  std::vector<Picture> out;
  // MP4 cover art carries no picture type: every "covr" image is a cover.
  for (const auto& cover : impl_->covers())
    out.push_back({3, mp4_cover_mime(cover.format()), std::nullopt, bytes(cover.data())});
  return out;
}

// An index past the end is ignored. Later pictures move down by one after a removal, so emptying
// the tag means removing index 0 repeatedly.
void Tag::remove_picture(std::size_t index) {
  if (!is_mp4(impl_->format)) {
    if (index < impl_->pictures.size()) impl_->pictures.erase(impl_->pictures.begin() + index);
    return;
  }
  auto covers = impl_->covers();
  if (index >= covers.size()) return;
  // The list is rebuilt without the unwanted entry: removing index 1 of three keeps 0 and 2 in
  // their order.
  TagLib::MP4::CoverArtList kept;
  std::size_t i = 0;
  for (const auto& cover : covers)
    if (i++ != index) kept.append(cover);
  impl_->set_covers(kept);
}

// MP4 keeps only the bytes and an image format; the picture's type and description are dropped
// there.
void Tag::add_picture(const Picture& picture) {
  if (!is_mp4(impl_->format)) {
    impl_->pictures.push_back(picture);
    return;
  }
  auto covers = impl_->covers();
  covers.append(TagLib::MP4::CoverArt(mp4_cover_format(picture.mime_type), bytes(picture.data)));
  impl_->set_covers(covers);
}

// Lists custom fields only. Title, artist and comment have their own accessors, and other MP4
// items, such as covers, stay in the map and are saved back without appearing here.
std::vector<Item> Tag::items() const {
  std::vector<Item> out;
  if (!is_mp4(impl_->format)) {
    for (const auto& [name, value] : impl_->fields)
      if (!standard_field(name)) out.push_back({name, value});
    return out;
  }
  for (const auto& [key, item] : impl_->mp4) {
    std::string k = to_utf8(key);
    if (!k.starts_with(kFreeformPrefix)) continue;
    auto list = item.toStringList();
    std::optional<std::string> text;
    // An MP4 item with several values shows only its first, so adding the same name twice gives
    // one item here but two with Vorbis comments.
    if (!list.isEmpty()) text = to_utf8(list.front());
    // The name is given without the prefix: "----:com.apple.iTunes:MOOD" becomes "MOOD", the form
    // add_item and remove_items expect.
    out.push_back({k.substr(kFreeformPrefix.size()), text});
  }
  return out;
}

void Tag::remove_items(std::string_view name) {
  const std::string wanted = plenko_core::unicode_text::ascii_lower(name);
  if (!is_mp4(impl_->format)) {
    // Standard fields are spared even when the name matches: asking for "title" leaves TITLE
    // alone, which is the task of remove_title.
    std::erase_if(impl_->fields, [&](const auto& f) {
      return !standard_field(f.first) && plenko_core::unicode_text::ascii_lower(f.first) == wanted;
    });
    return;
  }
  // Keys are gathered first and erased afterwards, because erasing the entry the loop stands on
  // would invalidate its iterator. Names differing only in ASCII case are all collected.
  std::vector<TagLib::String> doomed;
  for (const auto& [key, item] : impl_->mp4) {
    std::string k = to_utf8(key);
    if (k.starts_with(kFreeformPrefix) &&
        plenko_core::unicode_text::ascii_lower(
            std::string_view(k).substr(kFreeformPrefix.size())) == wanted)
      doomed.push_back(key);
  }
  for (const auto& key : doomed) impl_->mp4.erase(key);
}

// Adds a value and keeps those already there; to replace them, call remove_items with the same
// name first.
void Tag::add_item(std::string_view name, std::string_view text) {
  if (!is_mp4(impl_->format)) {
    impl_->fields.emplace_back(std::string(name), std::string(text));
    return;
  }
  // A custom MP4 field is a "----:com.apple.iTunes:NAME" atom.
  TagLib::String key = from_utf8(std::string(kFreeformPrefix) + std::string(name));
  TagLib::StringList values;
  if (auto it = impl_->mp4.find(key); it != impl_->mp4.end()) values = it->second.toStringList();
  values.append(from_utf8(text));
  impl_->mp4.insert(key, TagLib::MP4::Item(values));
}

// The file is open only during this call, as the Tag holds copies. The path is put in front of the
// error here because open_file gives the reason alone.
std::expected<Tag, std::string> open(const fs::path& path) {
  auto opened = open_file(path, true);
  if (!opened) return std::unexpected(fmt::format("{}: {}", path.string(), opened.error()));
  Tag tag(opened->format);
  auto& impl = tag.impl();
  if (opened->format == Format::Mp4) {
    auto* mp4 = static_cast<TagLib::MP4::File*>(opened->file.get());
    // Without MP4 metadata the map stays empty, which is a valid tag and not an error.
    if (mp4->hasMP4Tag()) impl.mp4 = mp4->tag()->itemMap();
    return tag;
  }
  // FLAC can hold pictures in its own blocks and inside the Vorbis comment. Both end up in one
  // list, blocks first, and a save writes them all as blocks.
  if (opened->format == Format::Flac) {
    auto* flac = static_cast<TagLib::FLAC::File*>(opened->file.get());
    for (const auto* picture : flac->pictureList()) impl.pictures.push_back(from_flac(*picture));
  }
  // A name with several values becomes one entry per value, which keeps repeated fields such as
  // two ARTIST lines apart.
  if (auto* xiph = opened->xiph()) {
    for (const auto& [key, values] : xiph->fieldListMap())
      for (const auto& value : values) impl.fields.emplace_back(to_utf8(key), to_utf8(value));
    for (const auto* picture : xiph->pictureList()) impl.pictures.push_back(from_flac(*picture));
  }
  return tag;
}

namespace {

// Writes the tag with the writer of the file's format. TagLib's file stream buffers its writes
// until it is closed, so everything opened here is closed on return.
std::expected<void, std::string> save_with_writer(const fs::path& staged, const Tag& tag) {
  auto opened = open_file(staged, false);
  if (!opened) return std::unexpected(opened.error());
  const auto& impl = tag.impl();
  // The staged copy is made from the file as it is now, while the tag was read earlier. If the
  // format differs, the tag's data would sit in members this writer does not look at.
  if (opened->format != impl.format)
    return std::unexpected(std::string("the file changed its type while being written"));
  bool saved = false;
  if (opened->format == Format::Mp4) {
    auto* file = static_cast<TagLib::MP4::File*>(opened->file.get());
    auto* target = file->tag();
    if (!target) return std::unexpected(std::string("the file has no place for MP4 metadata"));
    // Removing an item changes the map being walked, so the keys are copied out first. All old
    // items go, since one deleted from the tag would otherwise survive in the file.
    std::vector<TagLib::String> keys;
    for (const auto& entry : target->itemMap()) keys.push_back(entry.first);
    for (const auto& key : keys) target->removeItem(key);
    for (const auto& [key, item] : impl.mp4) target->setItem(key, item);
    saved = file->save();
  } else {
    auto* xiph = opened->xiph();
    xiph->removeAllFields();
    xiph->removeAllPictures();
    // `false` appends instead of replacing; with `true` only the last of several equal names would
    // remain.
    for (const auto& [name, value] : impl.fields)
      xiph->addField(from_utf8(name), from_utf8(value), false);
    if (opened->format == Format::Flac) {
      auto* flac = static_cast<TagLib::FLAC::File*>(opened->file.get());
      // The pictures inside the comment were cleared above, so dropping the blocks too keeps a
      // picture from being stored twice.
      flac->removePictures();
      for (const auto& picture : impl.pictures) flac->addPicture(to_flac(picture));
    } else {
      for (const auto& picture : impl.pictures) xiph->addPicture(to_flac(picture));
    }
    saved = opened->file->save();
  }
  if (!saved) return std::unexpected(std::string("the tag writer could not save the file"));
  return {};
}

}  // namespace

// An error from the callback makes staged::save discard the copy, so the real file is replaced
// only after the check has passed.
std::expected<void, std::string> save(const fs::path& path, const Tag& tag, std::string_view what) {
  return staged::save(
      path, what, [&tag](const fs::path& staged) -> std::expected<void, std::string> {
        if (auto saved = save_with_writer(staged, tag); !saved) return saved;
        // Only a tag that reads back is a written tag.
        auto written = open(staged);
        if (!written) return std::unexpected(written.error());
        // Title, artist and comment are compared by value, pictures and items by number alone.
        // Both sides count through the same methods, so several values under one MP4 name count as
        // one item on each.
        if (written->title() != tag.title() || written->artist() != tag.artist() ||
            written->comment() != tag.comment() ||
            written->pictures().size() != tag.pictures().size() ||
            written->items().size() != tag.items().size())
          return std::unexpected(std::string("the tag did not read back after writing"));
        return {};
      });
}

}  // namespace plenko_audio::tags_other
