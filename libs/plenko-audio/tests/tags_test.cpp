// Title, artist and artwork in real audio files made by ffmpeg, the tag kinds, and the staged
// save's guarantees (symlinks, permission bits, stale copies, failures leaving the file alone).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plenko_audio/colour_tag.hpp"
#include "plenko_audio/id3_tag.hpp"
#include "plenko_audio/tags.hpp"
#include "plenko_audio/tags_other.hpp"
#include "plenko_testing/tag_fixtures.hpp"

namespace {
using namespace plenko_tag_test;
using plenko_audio::decode::TagKind;
namespace decode = plenko_audio::decode;
namespace tags_other = plenko_audio::tags_other;
namespace id3_tag = plenko_audio::id3_tag;
using plenko_test::read_file;
using plenko_test::write_file;

// Neither value is a decodable image. Each holds the leading bytes of its format plus plain text,
// which is enough for code that tells an image by its first bytes, and the tests compare stored
// pictures byte for byte.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png-body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-body";

// Builds the staged copy's name for this very process, in the form decode::staged_copy_path gives:
// "a.mp3" under process id 4711 becomes "a.mp3.4711.plenko-tmp". Tests use it to occupy that name
// before a write needs it.
std::string staged_name(const std::string& name) {
  return name + "." + std::to_string(::getpid()) + ".plenko-tmp";
}

// Title and artist as the file's own tag holds them, through the kind's reader.
std::pair<std::string, std::string> stored_title_artist(const fs::path& file) {
  // The reader is picked from the file's bytes, as tag_kind does it, so a test need not know which
  // container it is looking at.
  if (decode::tag_kind(file) == TagKind::Id3) {
    auto tag = id3_tag::read(file);
    // A tag that cannot be read comes back as a marker in angle brackets, so a comparison fails
    // with a telling value and cannot pass for an empty title.
    if (!tag) return {"<no tag>", ""};
    return {tag->text("TIT2"), tag->text("TPE1")};
  }
  auto tag = tags_other::open(file);
  if (!tag) return {"<" + tag.error() + ">", ""};
  // An absent field and an empty one both become "", which lets a removed title be checked the
  // same way for each kind of tag.
  return {tag->title().value_or(""), tag->artist().value_or("")};
}

TEST(TagKind, FromTheFirstBytes) {
  TempDir dir;
  struct Case {
    std::string name;
    TagKind kind;
  };
  for (const Case& c : std::vector<Case>{{"a.m4a", TagKind::Mp4},
                                         {"a.flac", TagKind::Vorbis},
                                         {"a.ogg", TagKind::Vorbis},
                                         {"a.wav", TagKind::Id3},
                                         {"a.aiff", TagKind::Id3},
                                         {"a.mp3", TagKind::Id3},
                                         {"a.mp2", TagKind::Id3},
                                         {"a.aac", TagKind::Id3}}) {
    // The files stay in the folder after the loop; a.flac and a.ogg are read again below to build
    // the prefixed variants.
    fs::path file = make_audio(dir.path(), c.name);
    EXPECT_EQ(decode::tag_kind(file), c.kind) << c.name;
    // The name says nothing: the same bytes under another name are the same kind.
    fs::path renamed = dir / (c.name + ".bin");
    fs::copy_file(file, renamed);
    EXPECT_EQ(decode::tag_kind(renamed), c.kind) << c.name;
  }

  // An ID3v2 block in front of FLAC or Ogg data is skipped once.
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, '\0');
  // The last four header bytes are a synchsafe size: 0x0A means 10 bytes of body, so with the
  // 10-byte header the audio's own magic starts at byte 20. With two such blocks one skip lands on
  // the second "ID3", and the answer is Id3.
  write_file(dir / "id3.flac", id3 + read_file(dir / "a.flac"));
  write_file(dir / "id3.ogg", id3 + read_file(dir / "a.ogg"));
  write_file(dir / "id3id3.flac", id3 + id3 + read_file(dir / "a.flac"));
  EXPECT_EQ(decode::tag_kind(dir / "id3.flac"), TagKind::Vorbis);
  EXPECT_EQ(decode::tag_kind(dir / "id3.ogg"), TagKind::Vorbis);
  EXPECT_EQ(decode::tag_kind(dir / "id3id3.flac"), TagKind::Id3);

  write_file(dir / "five", "fLaC!");
  write_file(dir / "ten", std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10));
  write_file(dir / "text.txt", "just some words in a file");
  // Id3 is also the answer when nothing can be told: "five" starts with the FLAC magic but has
  // just 5 bytes, "ten" is a lone ID3 header with size 0 and nothing after it, and the last path
  // does not exist. Callers get a kind here, not an error.
  EXPECT_EQ(decode::tag_kind(dir / "five"), TagKind::Id3);
  EXPECT_EQ(decode::tag_kind(dir / "ten"), TagKind::Id3);
  EXPECT_EQ(decode::tag_kind(dir / "text.txt"), TagKind::Id3);
  EXPECT_EQ(decode::tag_kind(dir / "missing.flac"), TagKind::Id3);
}

TEST(Base64, StandardAlphabetWithPadding) {
  // Input lengths of 3, 2 and 1 bytes give no, one and two padding signs; empty input gives empty
  // text.
  EXPECT_EQ(decode::base64_encode(std::string_view("abc")), "YWJj");
  EXPECT_EQ(decode::base64_encode(std::string_view("ab")), "YWI=");
  EXPECT_EQ(decode::base64_encode(std::string_view("a")), "YQ==");
  EXPECT_EQ(decode::base64_encode(std::string_view("")), "");
  // The bytes FB FF BF split into the 6-bit values 62, 63, 62, 63, the two places where the
  // standard alphabet ("+", "/") differs from the URL one.
  EXPECT_EQ(decode::base64_encode(std::string_view("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(StagedSave, CopyNameHasFileNameAndProcessId) {
  EXPECT_EQ(decode::staged_copy_path("/music/a.mp3", 4711),
            fs::path("/music/a.mp3.4711.plenko-tmp"));
  // A path that ends in a slash has no file name, and a name that is not UTF-8 cannot be used in
  // the copy's name; both become "cart", and the extension goes too. Several such files in one
  // folder therefore share one copy name within a process, which
  // FilesSharingTheFallbackCopyNameAreKeptApart exercises.
  EXPECT_EQ(decode::staged_copy_path("/music/", 7), fs::path("/music/cart.7.plenko-tmp"));
  EXPECT_EQ(decode::staged_copy_path("/music/\xFF.mp3", 7), fs::path("/music/cart.7.plenko-tmp"));
}

// Every container: title and artist written, read back by our reader and by ffprobe, the audio
// decodes to the same samples, nothing left beside the file and the permission bits kept.
TEST(WriteAudioTags, EveryFormatKeepsItsAudio) {
  TempDir dir;
  for (std::string name : {"a.mp3", "a.mp2", "a.wav", "a.aiff", "a.flac", "a.ogg", "a.m4a"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    ::chmod(file.c_str(), 0640);
    // The samples are taken before the first write as the baseline. An empty result would make the
    // later comparisons pass with nothing decoded, so it ends the test here.
    const std::string pcm = decode_pcm(file);
    ASSERT_FALSE(pcm.empty());

    ASSERT_TRUE(decode::write_audio_tags(file, "  Morning Show  ", "Ärtist 日本"));
    // Spaces around a title are kept as given; a title is dropped when nothing but white space is
    // in it, as the second write below shows.
    EXPECT_EQ(stored_title_artist(file),
              (std::pair<std::string, std::string>{"  Morning Show  ", "Ärtist 日本"}));
    // ffprobe shows a WAV file's INFO chunk (ffmpeg always writes one) instead of its ID3 chunk.
    if (name != "a.wav") {
      EXPECT_EQ(probe_tag(file, "artist"), "Ärtist 日本");
    }
    // The comparison sits inside EXPECT_TRUE so that a failure prints the short message; EXPECT_EQ
    // would print the sample bytes of both strings.
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";
    EXPECT_EQ(mode_of(file), 0640u);

    // A title of only white space removes the title; the artist is handled on its own.
    ASSERT_TRUE(decode::write_audio_tags(file, " \t\u3000", "Second"));
    // U+3000 is the ideographic space, so white space here means more than the ASCII characters.
    // "Second" replacing the first artist shows that clearing one field does not stop the other
    // from being written.
    EXPECT_EQ(stored_title_artist(file), (std::pair<std::string, std::string>{"", "Second"}));
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().string().ends_with(".plenko-tmp")) << entry.path();
  }
}

TEST(WriteAudioTags, Mp3GetsAnId3v23TagAndNothingElse) {
  TempDir dir;
  fs::path file = make_audio(dir.path(), "a.mp3");
  // An ID3v1 tag at the end must stay as it is; none may be added where there was none.
  fs::path plain = make_audio(dir.path(), "plain.mp3");
  // An ID3v1 tag is exactly 128 bytes at the end of the file: 3 for "TAG", 9 for the title and 116
  // zeros here.
  std::string v1 = "TAG" + std::string("Old Title") + std::string(125 - 9, '\0');
  // So must an APEv2 tag before it (one item, then the 32-byte footer).
  std::string item = le32_bytes(4) + le32_bytes(0) + "Mood" + std::string(1, '\0') + "calm";
  // The item takes 17 bytes: value length 4, flags 4, "Mood" 4, a zero byte and "calm" 4. The size
  // in an APEv2 footer counts the items and the footer, so it is 17 + 32 = 49, followed by an item
  // count of 1.
  std::string ape = item + "APETAGEX" + le32_bytes(2000) + le32_bytes(item.size() + 32) +
                    le32_bytes(1) + le32_bytes(0) + std::string(8, '\0');
  write_file(file, read_file(file) + ape + v1);

  ASSERT_TRUE(decode::write_audio_tags(file, "Title", "Artist"));
  ASSERT_TRUE(decode::write_audio_tags(plain, "Title", "Artist"));
  std::string bytes = read_file(file);
  auto tag = parse_id3v23(bytes);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->major, 3);
  EXPECT_EQ(tag->flags, 0);  // no unsynchronisation, no extended header
  std::vector<std::string> ids;
  for (const auto& f : tag->frames) ids.push_back(f.id);
  // Without this check the loop below would pass on a tag that has no title frame at all.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "TIT2"), ids.end());
  for (const auto& f : tag->frames) {
    if (f.id == "TIT2") {
      // A text frame starts with its encoding byte, 0 for Latin-1, and has no closing zero here: 1
      // + 5 = 6 bytes for "Title". The explicit lengths are needed because a string built from the
      // bare literal would end at that first zero byte.
      EXPECT_EQ(f.data, std::string("\0Title", 6));
    } else if (f.id == "TPE1") {
      EXPECT_EQ(f.data, std::string("\0Artist", 7));
    }
  }
  // Counted from the end, since the new tag at the front moves everything behind it: the last 49 +
  // 128 = 177 bytes must be the two old tags unchanged.
  EXPECT_EQ(bytes.substr(bytes.size() - 128 - ape.size()), ape + v1);
  std::string plain_bytes = read_file(plain);
  // An ID3v1 tag could start at no other place than 128 bytes before the end.
  EXPECT_NE(plain_bytes.substr(plain_bytes.size() - 128, 3), "TAG");
}

TEST(WriteAudioTags, WavTagGoesIntoItsId3ChunkAndInfoStays) {
  TempDir dir;
  fs::path file = make_audio(dir.path(), "a.wav", "-metadata title=Info");
  const std::string before = read_file(file);
  // LIST holds the INFO fields and "data" the samples. Their contents are compared after the
  // write, each at its own offset, because the new chunk may move them or change the RIFF size.
  auto info = find_chunk(before, "LIST");
  auto data = find_chunk(before, "data");
  ASSERT_TRUE(info && data);

  ASSERT_TRUE(decode::write_audio_tags(file, "Jingle", "Station"));
  const std::string after = read_file(file);
  // The RIFF size field at byte 4 counts everything after the first 8 bytes, so it has to grow
  // with the added chunk.
  EXPECT_EQ(le32(after, 4), after.size() - 8);
  auto id3 = find_chunk(after, "ID3 ");
  // Both spellings of the chunk id are in use for WAV files, so either one counts.
  if (!id3) id3 = find_chunk(after, "id3 ");
  ASSERT_TRUE(id3);
  auto tag = parse_id3v23(after, id3->offset);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->major, 3);
  ASSERT_FALSE(tag->frames.empty());
  auto info_after = find_chunk(after, "LIST");
  auto data_after = find_chunk(after, "data");
  ASSERT_TRUE(info_after && data_after);
  EXPECT_EQ(after.substr(info_after->offset, info_after->size),
            before.substr(info->offset, info->size));
  EXPECT_EQ(after.substr(data_after->offset, data_after->size),
            before.substr(data->offset, data->size));
}

// Bytes after the last whole chunk (zero padding some recorders leave) do not hide the audio.
TEST(WriteAudioTags, TrailingBytesAfterTheChunksDoNotStopAWrite) {
  TempDir dir;
  for (std::string name : {"a.wav", "a.aiff"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    write_file(file, read_file(file) + std::string(100, '\0'));
    // The baseline is decoded after the 100 zero bytes are added, so both sides of the later
    // comparison had the same tail to deal with.
    const std::string pcm = decode_pcm(file);
    auto written = decode::write_audio_tags(file, "Jingle", "");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(stored_title_artist(file).first, "Jingle");
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";
  }
}

TEST(WriteAudioTags, AiffTagGoesIntoItsId3Chunk) {
  TempDir dir;
  fs::path file = make_audio(dir.path(), "a.aiff");
  const std::string before = read_file(file);
  // SSND is the chunk that holds an AIFF file's samples, the counterpart of "data" in a WAV file.
  auto sound = find_chunk(before, "SSND");
  ASSERT_TRUE(sound);
  ASSERT_TRUE(decode::write_audio_tags(file, "Jingle", "Station"));
  const std::string after = read_file(file);
  auto id3 = find_chunk(after, "ID3 ");
  ASSERT_TRUE(id3);
  auto tag = parse_id3v23(after, id3->offset);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->major, 3);
  auto sound_after = find_chunk(after, "SSND");
  ASSERT_TRUE(sound_after);
  EXPECT_EQ(after.substr(sound_after->offset, sound_after->size),
            before.substr(sound->offset, sound->size));
}

TEST(WriteAudioTags, Mp4AndVorbisBytes) {
  TempDir dir;
  fs::path m4a = make_audio(dir.path(), "a.m4a");
  fs::path flac = make_audio(dir.path(), "a.flac");
  fs::path ogg = make_audio(dir.path(), "a.ogg");
  ASSERT_TRUE(decode::write_audio_tags(m4a, "Tune", "Band"));
  ASSERT_TRUE(decode::write_audio_tags(flac, "Tune", "Band"));
  ASSERT_TRUE(decode::write_audio_tags(ogg, "Tune", "Band"));
  // "\xA9nam" atom: size, name, then a "data" atom with type 1 (UTF-8), locale 0, the text.
  std::string m = read_file(m4a);
  auto at = m.find("\xA9nam");
  ASSERT_NE(at, std::string::npos);
  // The search finds the atom's name, which its 4-byte size precedes. Skipping that name and the
  // inner atom's size (4 + 4) leads to "data", so the 16 bytes compared are "data", type, locale
  // and text, 4 bytes each.
  EXPECT_EQ(m.substr(at + 8, 16), std::string("data\0\0\0\x01\0\0\0\0Tune", 16));
  // The outer atom's size is its own 8-byte header, the 16 bytes of header, type and locale in the
  // data atom, and 4 bytes of text: 28.
  EXPECT_EQ(be32(m, at - 4), 8u + 16u + 4u);
  // Vorbis comments are stored as plain KEY=value text, so a search of the raw bytes finds them.
  EXPECT_NE(read_file(flac).find("TITLE=Tune"), std::string::npos);
  EXPECT_NE(read_file(ogg).find("ARTIST=Band"), std::string::npos);
}

TEST(WriteAudioTags, LeadingId3BlockBeforeFlacOrOggStaysAsItIs) {
  TempDir dir;
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + "TIT2" +
                    std::string("\0\0\0\x03\0\0\0Hi", 9) + std::string(7, '\0');
  // The header announces 0x14 = 20 bytes: a 10-byte frame header, the encoding byte, "Hi" and 7
  // bytes of padding. With the 10-byte tag header that makes 30.
  ASSERT_EQ(id3.size(), 30u);
  for (std::string name : {"a.flac", "a.ogg"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    // Read before the block goes in front, so the later check can tell that the stream's own magic
    // still follows the 30 bytes directly.
    const std::string magic = read_file(file).substr(0, 4);
    write_file(file, id3 + read_file(file));
    const std::string pcm = decode_pcm(file);
    ASSERT_TRUE(decode::write_audio_tags(file, "Tune", "Band"));
    ASSERT_TRUE(decode::write_colour(file, "#010203"));
    std::string after = read_file(file);
    EXPECT_EQ(after.substr(0, id3.size()), id3);
    EXPECT_EQ(after.substr(id3.size(), 4), magic);
    // The title comes from the stream's own comments: "Tune", not the "Hi" that the leading block
    // still carries.
    EXPECT_EQ(stored_title_artist(file), (std::pair<std::string, std::string>{"Tune", "Band"}));
    EXPECT_EQ(decode::read_colour(file), "#010203");
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";
  }
}

TEST(WriteAudioTags, Mp4CustomFieldIsAnITunesFreeformAtom) {
  TempDir dir;
  fs::path m4a = make_audio(dir.path(), "a.m4a");
  auto tag = tags_other::open(m4a);
  ASSERT_TRUE(tag);
  tag->add_item("MOOD", "calm");
  ASSERT_TRUE(tags_other::save(m4a, *tag, "tags"));
  std::string m = read_file(m4a);
  auto at = m.find("----");
  ASSERT_NE(at, std::string::npos);
  // The search finds the name of the "----" atom, and its first child begins 4 bytes on. That
  // "mean" atom has size 0x1C = 28: size, name and flags at 4 bytes each, then 16 bytes of text.
  // So the "name" atom starts at 4 + 28 = 32, with size 4 + 4 + 4 + 4 = 16.
  EXPECT_EQ(m.substr(at + 4, 28), std::string("\0\0\0\x1Cmean\0\0\0\0com.apple.iTunes", 28));
  EXPECT_EQ(m.substr(at + 32, 16), std::string("\0\0\0\x10name\0\0\0\0MOOD", 16));
  auto reread = tags_other::open(m4a);
  ASSERT_TRUE(reread);
  auto items = reread->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "MOOD");
  EXPECT_EQ(items[0].text, "calm");
}

TEST(StagedSave, ResolvesSymlinksKeepsModeAndCleansStaleCopies) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::path real = make_audio(dir / "real", "a.mp3");
  ::chmod(real.c_str(), 0604);
  fs::path link = dir / "link.mp3";
  fs::create_symlink(real, link);
  // Left behind by a crash: one under this process id (a reused id), one of a dead process.
  write_file(dir / "real" / staged_name("a.mp3"), "stale");
  // Process ids on Linux stay far below 999999999, so no running process can own these copies.
  write_file(dir / "real" / "a.mp3.999999999.plenko-tmp", "stale");
  write_file(dir / "real" / "b.mp3.999999999.plenko-tmp", "another file's");
  // A recent copy may belong to a write under way on another machine sharing the folder.
  write_file(dir / "real" / "a.mp3.999999998.plenko-tmp", "recent");
  // Two copies are made two hours old and the third keeps its fresh time, so each survivor below
  // has a single reason to stay: b.mp3's copy is old but belongs to another file, and the one
  // ending in 999999998 is this file's but recent.
  for (std::string old : {"a.mp3.999999999.plenko-tmp", "b.mp3.999999999.plenko-tmp"}) {
    fs::last_write_time(dir / "real" / old,
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
  }

  // Written through the link, the save has to stage beside the real file and replace that one; a
  // rename onto the link's own path would turn the link into a regular file.
  ASSERT_TRUE(decode::write_audio_tags(link, "Linked", ""));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(stored_title_artist(real).first, "Linked");
  EXPECT_EQ(mode_of(real), 0604u);
  auto left = other_entries(dir / "real", {"a.mp3"});
  // Directory entries come in no fixed order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"a.mp3.999999998.plenko-tmp", "b.mp3.999999999.plenko-tmp"}));
  // Nothing may be left in the link's folder either.
  EXPECT_TRUE(other_entries(dir.path(), {"real", "link.mp3"}).empty());
}

TEST(StagedSave, FailuresLeaveTheFileAsItWas) {
  TempDir dir;
  plenko_test::LogCatcher logs;

  // The staged name is taken by a folder: staging fails, and the folder is never removed.
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  const std::string mp3_before = read_file(mp3);
  // The inner folder is looked for again after the failed write, so a cleanup that deleted the
  // taken name and its contents would show.
  fs::create_directories(dir / staged_name("a.mp3") / "inner");
  auto failed = decode::write_audio_tags(mp3, "T", "A");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), mp3.string() + ": could not stage tags write: File exists");
  EXPECT_EQ(read_file(mp3), mp3_before);
  EXPECT_TRUE(fs::is_directory(dir / staged_name("a.mp3") / "inner"));
  // Removed by hand, as the check at the end expects no entries but the files this test made.
  fs::remove_all(dir / staged_name("a.mp3"));

  // WAV and AIFF files whose audio chunk the writer would not see (chunks it cannot follow, a
  // recording cut short): writing would size the file without its audio, so the write fails
  // and only the copy goes.
  std::string broken = "RIFF" + le32_bytes(100) + "WAVE" + "fmt " + le32_bytes(0x7FFFFFF0) + "xx";
  // The "fmt " chunk claims nearly 2 GB in a file of 22 bytes, so a reader that follows chunk
  // sizes never gets to an audio chunk.
  write_file(dir / "b.wav", broken);
  for (std::string name : {"cut.wav", "cut.aiff"}) {
    fs::path whole = make_audio(dir.path(), name);
    const std::string bytes = read_file(whole);
    // Dropping the last 1001 bytes leaves the size in the chunk header as it was, so it now
    // promises more than the file has.
    write_file(whole, bytes.substr(0, bytes.size() - 1001));
  }
  for (std::string name : {"b.wav", "cut.wav", "cut.aiff"}) {
    SCOPED_TRACE(name);
    const std::string before = read_file(dir / name);
    failed = decode::write_colour(dir / name, "#010203");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (dir / name).string() +
                  ": failed to write colour: the file's audio chunk is cut short or missing");
    EXPECT_EQ(read_file(dir / name), before);
  }

  // A FLAC file the reader cannot open: its own error, unchanged, before anything is staged.
  write_file(dir / "c.flac", "fLaC" + std::string(40, '\x7F'));
  // The four magic bytes are enough for tag_kind to choose the Vorbis reader, and the 0x7F bytes
  // after them are no valid metadata.
  failed = decode::write_audio_tags(dir / "c.flac", "T", "A");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (dir / "c.flac").string() + ": not a valid FLAC file");

  // A path without a folder to stage in.
  failed = decode::write_audio_tags("/", "T", "A");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "/: no parent directory");

  // A missing file.
  failed = decode::write_audio_tags(dir / "gone.mp3", "T", "A");
  ASSERT_FALSE(failed);
  // tag_kind answers Id3 for a path that does not exist, so the failure shows up at staging and
  // carries that step's wording.
  EXPECT_EQ(failed.error(), (dir / "gone.mp3").string() +
                                ": could not stage tags write: No such file or directory");

  EXPECT_TRUE(
      other_entries(dir.path(), {"a.mp3", "b.wav", "cut.wav", "cut.aiff", "c.flac"}).empty());
}

TEST(WriteAudioTags, UnreadableId3TagIsReplacedAfterAWarning) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3", "-id3v2_version 0");
  // A tag header whose size bytes are not synchsafe.
  std::string junk = std::string("ID3\x03\x00\x00\xFF\xFF\xFF\xFF", 10) + "TIT2garbage";
  // ffmpeg was told to write no ID3v2 tag, so the junk header is the one thing at the front that
  // looks like a tag.
  write_file(mp3, junk + read_file(mp3));
  plenko_test::LogCatcher logs;
  ASSERT_TRUE(decode::write_audio_tags(mp3, "Fresh", ""));
  // The text searched for stops at the opening bracket, which leaves the reason given inside it
  // free to change.
  EXPECT_NE(logs.text().find("warning plenko_audio::decode: write_audio_tags: " + mp3.string() +
                             " had an unreadable existing tag ("),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(stored_title_artist(mp3).first, "Fresh");

  // A file without a tag gets one silently.
  plenko_test::LogCatcher quiet;
  fs::path plain = make_audio(dir.path(), "b.mp3");
  ASSERT_TRUE(decode::write_audio_tags(plain, "New", ""));
  EXPECT_EQ(quiet.text(), "");
}

TEST(WriteAudioTags, OverlappingWritesOfOneFileAreKeptApart) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  fs::path link = dir / "same.mp3";
  // Two paths lead to one file, so writes have to be kept apart by the resolved file; a lock
  // chosen by the path as given would let both threads in. They also share one staged name, as
  // both run in this process.
  fs::create_symlink(mp3, link);
  std::thread a([&] {
    for (int i = 0; i < 8; ++i) {
      auto written = decode::write_audio_tags(mp3, "Title", "Artist");
      // A failed ASSERT returns from the lambda alone: this thread stops writing, while the other
      // one and the checks after join still run.
      ASSERT_TRUE(written) << written.error();
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 8; ++i) {
      auto written = decode::write_colour(link, "#102030");
      ASSERT_TRUE(written) << written.error();
    }
  });
  a.join();
  b.join();
  // Each write reads the old tag, changes its own field and replaces the file. Had one thread read
  // before the other's replacement landed, its own save would have put back a tag without the
  // other's change; both fields must be there at the end.
  EXPECT_EQ(stored_title_artist(mp3), (std::pair<std::string, std::string>{"Title", "Artist"}));
  EXPECT_EQ(decode::read_colour(mp3), "#102030");
  EXPECT_TRUE(other_entries(dir.path(), {"a.mp3", "same.mp3"}).empty());
}

TEST(WriteAudioTags, FilesSharingTheFallbackCopyNameAreKeptApart) {
  TempDir dir;
  // Names that are not UTF-8 both stage through "cart.{pid}.plenko-tmp".
  fs::path one = dir /
                 "\xFF"
                 "1.mp3";
  // The literal is split because "2" is a hex digit: written together, \xFF2 would be read as one
  // escape that is too big for a char. The same holds for the "1" above.
  fs::path two = dir /
                 "\xFF"
                 "2.wav";
  // Made under plain names first and renamed afterwards, so the odd names play no part in making
  // the audio.
  fs::rename(make_audio(dir.path(), "a.mp3"), one);
  fs::rename(make_audio(dir.path(), "b.wav"), two);
  const std::string pcm_one = decode_pcm(one);
  const std::string pcm_two = decode_pcm(two);
  auto writer = [](fs::path file, std::string title) {
    for (int i = 0; i < 6; ++i) {
      auto written = decode::write_audio_tags(file, title, "");
      ASSERT_TRUE(written) << written.error();
    }
  };
  std::thread a(writer, one, "one");
  std::thread b(writer, two, "two");
  a.join();
  b.join();
  EXPECT_EQ(stored_title_artist(one).first, "one");
  EXPECT_EQ(stored_title_artist(two).first, "two");
  // Title and samples are both compared for each file: if the writers mixed up their common copy,
  // one file could end up with the other's contents.
  EXPECT_TRUE(decode_pcm(one) == pcm_one) << "the audio changed";
  EXPECT_TRUE(decode_pcm(two) == pcm_two) << "the audio changed";
}

TEST(Artwork, Id3PrefersTheFrontCover) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  id3_tag::Id3Tag tag;
  // The back cover (type 4) is added first, so picking the first picture would give the wrong one.
  // The MIME type expected below is the one stored in the frame, although the bytes begin like a
  // JPEG.
  tag.add_picture({"image/png", 4, "back", kPng});
  tag.add_picture({"image/x-mine", 3, "front", kJpeg});
  ASSERT_TRUE(decode::write_tag_atomically(mp3, std::move(tag), "artwork"));
  EXPECT_EQ(decode::read_artwork(mp3),
            (decode::Artwork{"image/x-mine", decode::base64_encode(kJpeg)}));

  id3_tag::Id3Tag back_only;
  back_only.add_picture({"image/png", 4, "back", kPng});
  ASSERT_TRUE(decode::write_tag_atomically(mp3, std::move(back_only), "artwork"));
  // With no front cover present, another picture is returned. That also shows that the write
  // replaced the whole tag, as the earlier front cover would otherwise have won.
  EXPECT_EQ(decode::read_artwork(mp3), (decode::Artwork{"image/png", decode::base64_encode(kPng)}));

  // A path that does not exist and a file without a tag both mean no artwork, with no error to
  // handle.
  EXPECT_EQ(decode::read_artwork(dir / "missing.mp3"), std::nullopt);
  write_file(dir / "text.txt", "no pictures here");
  EXPECT_EQ(decode::read_artwork(dir / "text.txt"), std::nullopt);
}

TEST(Artwork, WriteLeavesExactlyOneFrontCover) {
  TempDir dir;
  write_file(dir / "cover.jpg", kPng);  // the content wins over the name
  // These bytes match no known image, so the type has to come from the name, and the upper-case
  // extension has to count.
  write_file(dir / "logo.WEBP", "unknown bytes");
  write_file(dir / "notes.txt", "hello");
  for (std::string name : {"a.mp3", "a.wav", "a.aiff", "a.flac", "a.ogg", "a.m4a"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    const std::string pcm = decode_pcm(file);
    // Two covers are written in a row, so that a writer which added pictures instead of replacing
    // them would leave two and fail the size checks below.
    ASSERT_TRUE(decode::write_artwork(file, dir / "logo.WEBP"));
    ASSERT_TRUE(decode::write_artwork(file, dir / "cover.jpg"));
    auto art = decode::read_artwork(file);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->mime_type, "image/png");
    EXPECT_EQ(art->data, decode::base64_encode(kPng));
    if (decode::tag_kind(file) == TagKind::Id3) {
      auto tag = id3_tag::read(file);
      ASSERT_TRUE(tag);
      ASSERT_EQ(tag->pictures().size(), 1u);
      EXPECT_EQ(tag->pictures()[0].type, id3_tag::kFrontCover);
      EXPECT_EQ(tag->pictures()[0].description, "");
    } else {
      auto tag = tags_other::open(file);
      ASSERT_TRUE(tag);
      ASSERT_EQ(tag->pictures().size(), 1u);
      // Type 3 is the front cover here as well; FLAC pictures use the same type numbers as ID3.
      EXPECT_EQ(tag->pictures()[0].type, 3);
    }
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";

    const std::string before = read_file(file);
    // Neither the content nor the extension names an image, so the write is refused and the audio
    // file must stay byte for byte the same.
    auto refused = decode::write_artwork(file, dir / "notes.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (dir / "notes.txt").string() +
                                   ": not a recognized image (expected JPEG, PNG, GIF or WebP)");
    EXPECT_EQ(read_file(file), before);
  }
  // The loop has left a.mp3 in the folder, so the error can concern nothing but the picture's
  // path.
  auto missing = decode::write_artwork(dir / "a.mp3", dir / "nope.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "nope.png").string() + ": No such file or directory");
}

TEST(Artwork, WebpStoredFromTheNameAndMp4WithoutTypeIsJpeg) {
  TempDir dir;
  write_file(dir / "logo.WEBP", "unknown bytes");
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  ASSERT_TRUE(decode::write_artwork(mp3, dir / "logo.WEBP"));
  EXPECT_EQ(decode::read_artwork(mp3)->mime_type, "image/webp");

  fs::path m4a = make_audio(dir.path(), "a.m4a");
  auto tag = tags_other::open(m4a);
  ASSERT_TRUE(tag);
  // The picture is stored with no MIME type. Reading it back reports image/jpeg, and "raw" (72 61
  // 77 in hex) becomes "cmF3" in base64.
  tag->add_picture({3, std::nullopt, std::nullopt, "raw"});
  ASSERT_TRUE(tags_other::save(m4a, *tag, "artwork"));
  EXPECT_EQ(decode::read_artwork(m4a), (decode::Artwork{"image/jpeg", "cmF3"}));
}

TEST(TagFiles, PipesAndDevicesAreRefusedBeforeTheTagLibrarySeesThem) {
  TempDir dir;
  const fs::path fifo = dir / "pipe.mp3";
  // Opening a pipe for reading blocks until a writer appears, so code that opened it before
  // checking the file type would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir / "zero.flac";
  // Reading /dev/zero never reaches an end. It is reached through a link, so the check has to look
  // at the link's target and not at the link itself.
  fs::create_symlink("/dev/zero", zero);
  write_file(dir / "cover.png", kPng);
  for (const fs::path& path : {fifo, zero}) {
    const std::string refused = path.string() + ": not a regular file";
    EXPECT_EQ(decode::read_artwork(path), std::nullopt) << path;
    EXPECT_EQ(decode::read_colour(path), std::nullopt) << path;
    EXPECT_EQ(decode::write_audio_tags(path, "T", "A").error(), refused);
    EXPECT_EQ(decode::write_colour(path, "#102030").error(), refused);
    EXPECT_EQ(decode::write_artwork(path, dir / "cover.png").error(), refused);
    EXPECT_EQ(decode::tag_kind(path), TagKind::Id3);
  }
  // A staged save ends by replacing the path, which would have put a regular file where the pipe
  // was.
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << "the pipe is left as it was";
  EXPECT_TRUE(other_entries(dir.path(), {"pipe.mp3", "zero.flac", "cover.png"}).empty());
}

TEST(TagFiles, AWriteKeepsTheOwnerGroupAndModeOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  TempDir dir;
  for (std::string name : {"a.mp3", "a.flac"}) {
    SCOPED_TRACE(name);
    const fs::path file = make_audio(dir.path(), name);
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
    // The mode is set after the owner because chown may clear the set-group-ID bit, the leading 2
    // of 02640. A save that restores both has to keep the same order.
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);
    ASSERT_TRUE(decode::write_audio_tags(file, "Title", "Artist"));
    ASSERT_TRUE(decode::write_colour(file, "#102030"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    // The mask 07777 keeps the set-ID and sticky bits in the comparison; 0777 would hide the loss
    // of the 02000 bit.
    EXPECT_EQ(st.st_mode & 07777, 02640u);
  }
}

}  // namespace
