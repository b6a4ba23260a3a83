/*
 * Reads and writes title, artist and cover art, choosing between two tag back ends by the first
 * bytes of the audio file. FLAC, Ogg and MP4 content goes to tags_other; WAV, AIFF and whatever
 * cannot be identified goes to the ID3 code. Both writers keep one order: refuse special files,
 * take the file's lock, read the existing tag, change it, and hand it to a staged save, so a
 * failure along the way leaves the audio file as it was. Reading artwork takes no lock and answers
 * nothing on failure.
 */
#include "plenko_audio/tags.hpp"

#include <algorithm>
#include <set>

#include <openssl/evp.h>

#include <fmt/format.h>

#include "plenko_audio/tags_other.hpp"
#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"
#include "staged_save.hpp"
#include "tag_text.hpp"

namespace plenko_audio::decode {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "plenko_audio::decode";
// An ID3v2 frame cannot hold more (its size has 28 bits).
constexpr std::uint64_t kMaxImageBytes = 256u * 1024 * 1024;

// Needs the full 12 bytes: substr throws when its start lies past the end, so tag_kind checks the
// size before each call.
std::optional<TagKind> kind_of_head(std::string_view head) {
  if (head.starts_with("fLaC") || head.starts_with("OggS")) return TagKind::Vorbis;
  if (head.starts_with("RIFF") && head.substr(8, 4) == "WAVE") return TagKind::Id3;
  if (head.starts_with("FORM")) return TagKind::Id3;
  if (head.substr(4, 4) == "ftyp") return TagKind::Mp4;
  return std::nullopt;
}

// The file's ID3v2 tag, or an empty one: a file without a tag gets one silently, an unreadable
// tag is replaced by a fresh one after a warning.
id3_tag::Id3Tag id3_or_fresh(const fs::path& path, std::string_view operation) {
  auto tag = id3_tag::read(path);
  if (tag) return std::move(*tag);
  // Having no tag is the normal case for a new file and stays silent; another read error means
  // existing frames are about to be dropped, hence the warning.
  if (!tag.error().no_tag) {
    plenko_core::log::get(kTarget)->warn(
        "{}: {} had an unreadable existing tag ({}), starting fresh", operation, path.string(),
        tag.error().error);
  }
  return id3_tag::Id3Tag();
}

std::string not_a_file(const fs::path& path) {
  return fmt::format("{}: not a regular file", path.string());
}

// The content decides first and the file extension only when no signature matches, so a PNG named
// cover.jpg is still image/png. An empty result means neither was recognized. The views point at
// string literals and stay valid after the call.
std::string_view picture_mime(std::string_view bytes, const fs::path& image_path) {
  auto starts = [&](std::string_view magic) { return bytes.starts_with(magic); };
  if (bytes.size() >= 3 && starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() >= 8 && starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
  if (bytes.size() >= 6 && (starts("GIF87a") || starts("GIF89a"))) return "image/gif";
  // RIFF also opens WAV files, so the form name at byte 8 has to match too.
  if (bytes.size() > 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  std::string text = image_path.string();
  auto dot = text.rfind('.');
  std::string ext = plenko_core::unicode_text::ascii_lower(
      dot == std::string::npos ? text : text.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return {};
}

std::string other_mime(const tags_other::Picture& picture) {
  if (!picture.mime_type || picture.mime_type->empty()) return "image/jpeg";
  const std::string& mime = *picture.mime_type;
  if (mime == "image/jpg") return "image/jpeg";
  return mime;
}

// The pointer leads into the caller's vector, which must outlive its use; an empty vector gives
// null. Among several front covers the first wins.
template <typename Picture>
const Picture* front_cover_or_first(const std::vector<Picture>& pictures) {
  if (pictures.empty()) return nullptr;
  for (const auto& picture : pictures)
    if (picture.type == id3_tag::kFrontCover) return &picture;
  return &pictures.front();
}

}  // namespace

TagKind tag_kind(const fs::path& path) {
  auto head = tag_text::read_head(path, 12);
  if (!head || head->size() < 10) return TagKind::Id3;
  // With 10 or 11 bytes there is enough for an ID3v2 header but not for the signature test.
  if (head->size() == 12) {
    if (auto kind = kind_of_head(*head)) return *kind;
  }
  // An ID3v2 block in front (as some tools put before FLAC data) is skipped once.
  auto skip = tag_text::leading_id3_size(*head);
  if (!skip) return TagKind::Id3;
  auto next = tag_text::read_head(path, 12, *skip);
  // A block that claims to reach past the end of the file leaves too few bytes here, and the file
  // counts as Id3.
  if (!next || next->size() != 12) return TagKind::Id3;
  return kind_of_head(*next).value_or(TagKind::Id3);
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  // OpenSSL takes an int length: long pictures are encoded a whole number of 3-byte groups at
  // a time, which gives the same text as one pass.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - i);
    // For n = 4 this is 4 + 5 = 9 bytes, exactly 8 characters and the NUL. Only the last chunk can
    // have a length not divisible by 3, so padding appears only at the end of the text.
    std::string chunk(n / 3 * 4 + 5, '\0');  // with room for the padding and the final NUL
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()),
                                    bytes.data() + i, static_cast<int>(n));
    out.replace(written, static_cast<std::size_t>(len), chunk, 0, static_cast<std::size_t>(len));
    written += static_cast<std::size_t>(len);
  }
  return out;
}

fs::path staged_copy_path(const fs::path& path, long pid) {
  return staged::copy_path(path, pid);
}

std::size_t remove_stale_staged_copies(std::span<const fs::path> audio_files) {
  // Copies sit beside the real file, wherever a link to it points.
  std::set<fs::path> folders;
  for (const auto& file : audio_files) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    // A file that no longer exists cannot be resolved, but its folder may still hold copies, so
    // the path is used as given. If that path is relative, the next line skips it.
    if (ec) real = file;
    if (real.is_absolute() && real.has_parent_path()) folders.insert(real.parent_path());
  }
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += staged::remove_copies_of_ended_processes(folder);
  return removed;
}

std::expected<void, std::string> write_tag_atomically(const fs::path& path, id3_tag::Id3Tag tag,
                                                      std::string_view what) {
  // The tag moves into the writer once; the staged save calls it at most once.
  return staged::save(path, what, [&tag](const fs::path& staged) {
    return id3_tag::write_into(staged, std::move(tag));
  });
}

std::expected<void, std::string> write_audio_tags(const fs::path& path, std::string_view title,
                                                  std::string_view artist) {
  // tag_kind answers Id3 for a pipe or device as well, so without this check the path would go on
  // to the ID3 reader.
  if (tag_text::is_special_file(path)) return std::unexpected(not_a_file(path));
  // Taken before the tag is read and held until the save returns; otherwise a second writer could
  // save in between and its change would be lost.
  staged::FileWriteLock lock(path);
  // Text of whitespace alone removes the field instead of storing a blank one. Trimming serves
  // only this test: other text is stored with its outer spaces.
  const bool blank_title = plenko_core::unicode_text::trim(title).empty();
  const bool blank_artist = plenko_core::unicode_text::trim(artist).empty();
  if (tag_kind(path) != TagKind::Id3) {
    auto tag = tags_other::open(path);
    if (!tag) return std::unexpected(tag.error());
    if (blank_title)
      tag->remove_title();
    else
      tag->set_title(title);
    if (blank_artist)
      tag->remove_artist();
    else
      tag->set_artist(artist);
    return tags_other::save(path, *tag, "tags");
  }
  auto tag = id3_or_fresh(path, "write_audio_tags");
  if (blank_title)
    tag.remove_frames("TIT2");
  else
    tag.set_text("TIT2", title);
  if (blank_artist)
    tag.remove_frames("TPE1");
  else
    tag.set_text("TPE1", artist);
  return write_tag_atomically(path, std::move(tag), "tags");
}

std::optional<Artwork> read_artwork(const fs::path& path) {
  if (tag_text::is_special_file(path)) return std::nullopt;
  if (tag_kind(path) != TagKind::Id3) {
    auto tag = tags_other::open(path);
    if (!tag) return std::nullopt;
    auto pictures = tag->pictures();
    const auto* chosen = front_cover_or_first(pictures);
    if (!chosen) return std::nullopt;
    return Artwork{other_mime(*chosen), base64_encode(chosen->data)};
  }
  auto tag = id3_tag::read(path);
  if (!tag) return std::nullopt;
  auto pictures = tag->pictures();
  const auto* chosen = front_cover_or_first(pictures);
  if (!chosen) return std::nullopt;
  return Artwork{chosen->mime_type, base64_encode(chosen->data)};
}

std::expected<void, std::string> write_artwork(const fs::path& path, const fs::path& image_path) {
  if (tag_text::is_special_file(path)) return std::unexpected(not_a_file(path));
  // The image is loaded and identified before the lock is taken, so a slow or unusable image
  // neither holds up other writers nor touches the audio file.
  auto read = plenko_core::file_io::read_regular_file(image_path, kMaxImageBytes);
  if (!read) {
    return std::unexpected(
        fmt::format("{}: {}", image_path.string(), plenko_core::file_io::describe(read.error())));
  }
  std::string image = std::move(*read);
  std::string mime(picture_mime(image, image_path));
  if (mime.empty()) {
    return std::unexpected(fmt::format(
        "{}: not a recognized image (expected JPEG, PNG, GIF or WebP)", image_path.string()));
  }

  staged::FileWriteLock lock(path);
  if (tag_kind(path) != TagKind::Id3) {
    auto tag = tags_other::open(path);
    if (!tag) return std::unexpected(tag.error());
    while (!tag->pictures().empty()) tag->remove_picture(0);
    // The old pictures of every type are gone by now, leaving this one alone. The image is moved,
    // so it must not be used afterwards.
    tag->add_picture({id3_tag::kFrontCover, mime, std::nullopt, std::move(image)});
    return tags_other::save(path, *tag, "artwork");
  }
  auto tag = id3_or_fresh(path, "write_artwork");
  tag.remove_frames("APIC");
  // This picture type lists the MIME type before the picture type, the reverse of the one in
  // tags_other.
  tag.add_picture({mime, id3_tag::kFrontCover, "", std::move(image)});
  return write_tag_atomically(path, std::move(tag), "artwork");
}

}  // namespace plenko_audio::decode
