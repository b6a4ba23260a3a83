// The cart colour: its text forms, its field in each kind of file, the older forms read as
// fallbacks, and the WAV broadcast chunk's old fragment retired byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "plenko_audio/colour_tag.hpp"
#include "plenko_audio/id3_tag.hpp"
#include "plenko_audio/tags.hpp"
#include "plenko_audio/tags_other.hpp"
#include "plenko_testing/tag_fixtures.hpp"

namespace {
using namespace plenko_tag_test;
namespace decode = plenko_audio::decode;
namespace tags_other = plenko_audio::tags_other;
namespace id3_tag = plenko_audio::id3_tag;
using plenko_test::read_file;
using plenko_test::write_file;
using Span = std::pair<std::size_t, std::size_t>;

// The prefix passes in all capitals or all lower case only. Each of the three parts is a whole
// decimal number from 0 to 255, with blanks around it and a plus sign allowed, and becomes two
// lower-case hex digits: 10, 20, 30 gives 0a, 14, 1e.
TEST(ColourText, RgbTextToHex) {
  struct Case {
    std::string text;
    std::optional<std::string> hex;
  };
  for (const Case& c : std::vector<Case>{
           {"RGB(255,128,0)", "#ff8000"},
           {"rgb( 10, 20 ,30 )", "#0a141e"},
           {" \tRGB(+1,2,3) ", "#010203"},
           {"RGB(0,0,0)", "#000000"},
           // Leading zeros do not count towards the limit, however many there are.
           {"RGB(000000000000000000000255,007,0)", "#ff0700"},
           {"RGB(000000000000000000000256,0,0)", std::nullopt},
           {"Rgb(1,2,3)", std::nullopt},
           {"RGB(1,2)", std::nullopt},
           {"RGB(1,2,3,4)", std::nullopt},
           {"RGB(256,0,0)", std::nullopt},
           {"RGB(-1,0,0)", std::nullopt},
           {"RGB(+,1,2)", std::nullopt},
           {"RGB(,1,2)", std::nullopt},
           {"RGB(1,2,3", std::nullopt},
           {"RGB(1,2,3)x", std::nullopt},
           {"RGB(1.5,2,3)", std::nullopt},
           {"RGB(", std::nullopt},
       }) {
    EXPECT_EQ(tags_other::rgb_text_to_hex(c.text), c.hex) << c.text;
  }
}

// A span is a start and an end offset, the end exclusive, not a start and a length. In the first
// text "Live take " fills offsets 0 to 9, and the 20 characters of the fragment run from 10 up to
// 30.
TEST(ColourText, SpanAndSplit) {
  const std::string live = "Live take Colour: RGB(255,0,0) second half";
  EXPECT_EQ(tags_other::colour_span(live), (Span{10, 30}));
  // The words on both sides of the fragment are joined by one space, not by the two that stood
  // around it.
  EXPECT_EQ(tags_other::split_colour(live), (std::pair<std::optional<std::string>, std::string>{
                                                "#ff0000", "Live take second half"}));
  EXPECT_EQ(tags_other::split_colour("Colour: RGB(1,2,3)"),
            (std::pair<std::optional<std::string>, std::string>{"#010203", ""}));
  // Mixed case letters after the colon: a span, but no colour.
  EXPECT_EQ(tags_other::colour_span("x colour: Rgb(1,2,3)"), (Span{2, 20}));
  // The fragment leaves the text even when its value cannot be read as a colour, so a later write
  // does not pile a second fragment onto a bad one.
  EXPECT_EQ(tags_other::split_colour("x colour: Rgb(1,2,3) y").first, std::nullopt);
  EXPECT_EQ(tags_other::split_colour("x colour: Rgb(1,2,3) y").second, "x y");
  // Without the closing parenthesis there is no span at all.
  EXPECT_EQ(tags_other::colour_span("colour: rgb(1,2,3"), std::nullopt);
  EXPECT_EQ(tags_other::split_colour("just words"),
            (std::pair<std::optional<std::string>, std::string>{std::nullopt, "just words"}));
}

TEST(WriteColour, Id3PrivateFrameBytes) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  // Decoded before the first write, so each later comparison is against the untouched file.
  const std::string pcm = decode_pcm(mp3);
  ASSERT_TRUE(decode::write_colour(mp3, "#FF8000"));
  EXPECT_EQ(decode::read_colour(mp3), "#ff8000");
  auto tag = parse_id3v23(read_file(mp3));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->major, 3);
  int priv = 0;
  for (const auto& f : tag->frames) {
    if (f.id != "PRIV") continue;
    ++priv;
    // The explicit length keeps the zero bytes, at which a plain literal would end: 18 characters
    // of owner, one zero as terminator and three raw colour bytes make 22.
    EXPECT_EQ(f.data, std::string("com.korvane.colour\0\xFF\x80\x00", 22));
  }
  EXPECT_EQ(priv, 1);
  EXPECT_TRUE(decode_pcm(mp3) == pcm) << "the audio changed";

  // The leading # is optional and the digits may mix cases; reading gives the # and lower case
  // back. This second write also has to replace the first frame, not add to it.
  ASSERT_TRUE(decode::write_colour(mp3, "0a0B0c"));
  EXPECT_EQ(decode::read_colour(mp3), "#0a0b0c");

  // Removing the colour rewrites the tag through the staged save even when there is nothing to
  // remove: the file is replaced by a new one.
  ASSERT_TRUE(decode::write_colour(mp3, std::nullopt));
  EXPECT_EQ(decode::read_colour(mp3), std::nullopt);
  struct stat before {};
  ::stat(mp3.c_str(), &before);
  ASSERT_TRUE(decode::write_colour(mp3, std::nullopt));
  struct stat after {};
  ::stat(mp3.c_str(), &after);
  // A save in place would keep the inode number, so a different one shows that the path now leads
  // to another file.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_TRUE(decode_pcm(mp3) == pcm) << "the audio changed";
}

// Each file goes through the same round: no colour, a colour, no colour again. The first read
// shows that the fixture starts without one, so the later value can only come from the write.
TEST(WriteColour, EveryFormatCarriesTheColour) {
  TempDir dir;
  for (std::string name : {"a.mp2", "a.wav", "a.aiff", "a.flac", "a.ogg", "a.m4a"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    const std::string pcm = decode_pcm(file);
    EXPECT_EQ(decode::read_colour(file), std::nullopt);
    ASSERT_TRUE(decode::write_colour(file, "#C0FFEE"));
    EXPECT_EQ(decode::read_colour(file), "#c0ffee");
    ASSERT_TRUE(decode::write_colour(file, std::nullopt));
    EXPECT_EQ(decode::read_colour(file), std::nullopt);
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";
  }
}

// The cases cover too few and too many digits, letters outside hex, a space inside and a doubled
// #. The error repeats the value as it was given, and comparing the whole file afterwards shows
// that a refusal comes before anything is written.
TEST(WriteColour, RejectsWhatIsNotAColour) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  const std::string before = read_file(mp3);
  for (std::string bad : {"#ff800", "#gg8000", "ff 8000", "#ff80000", "", "##ff8000"}) {
    auto result = decode::write_colour(mp3, bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), bad + ": not a #rrggbb colour");
  }
  EXPECT_EQ(read_file(mp3), before);
}

TEST(ReadColour, Id3OwnersAndData) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3");
  // Each call saves a tag built from nothing, so frames of an earlier call do not leak into the
  // next case. The title is there to show later that a colour write keeps unrelated frames.
  auto write = [&](std::vector<std::pair<std::string_view, std::string>> frames) {
    id3_tag::Id3Tag tag;
    for (const auto& [owner, data] : frames) tag.add_private_frame(owner, data);
    tag.set_text("TIT2", "Keep me");
    ASSERT_TRUE(decode::write_tag_atomically(mp3, std::move(tag), "colour"));
  };
  const auto current = tags_other::kColourOwner;
  const auto legacy = tags_other::kLegacyColourOwner;

  write({{legacy, "\x01\x02\x03"}, {current, "\x04\x05\x06"}});
  EXPECT_EQ(decode::read_colour(mp3), "#040506");  // the current owner wins wherever it stands
  write({{legacy, "\x01\x02\x03"}, {legacy, "\x07\x08\x09"}});
  EXPECT_EQ(decode::read_colour(mp3), "#010203");  // of two legacy frames the first counts
  // Two bytes are too few and five too many, and neither frame yields a colour.
  write({{current, "\x01\x02"}, {current, "\x01\x02\x03\x04\x05"}});
  EXPECT_EQ(decode::read_colour(mp3), std::nullopt);
  // Four bytes are accepted and the fourth is ignored: 0a 0b 0c ff reads as #0a0b0c. A frame of
  // another owner does not count, even with three bytes of data.
  write({{current, std::string("\x0a\x0b\x0c\xff", 4)}, {"other.owner", "\x01\x02\x03"}});
  EXPECT_EQ(decode::read_colour(mp3), "#0a0b0c");

  // A write replaces frames of both owners, whatever their data; other frames stay.
  write({{legacy, "\x01\x02"}, {current, "\x04\x05\x06"}, {"other.owner", "xyz"}});
  ASSERT_TRUE(decode::write_colour(mp3, "#112233"));
  auto tag = id3_tag::read(mp3);
  ASSERT_TRUE(tag);
  std::vector<std::pair<std::string, std::string>> privs;
  for (const auto& f : tag->private_frames()) privs.emplace_back(f.owner, f.data);
  // The order matters here: the kept frame stays in front and the new colour frame is added at the
  // end, once, although two colour frames were removed.
  EXPECT_EQ(privs, (std::vector<std::pair<std::string, std::string>>{
                       {"other.owner", "xyz"}, {std::string(current), "\x11\x22\x33"}}));
  EXPECT_EQ(tag->text("TIT2"), "Keep me");
}

// Frames flagged "discard when the tag is altered" are still other frames: they stay, and the
// write succeeds.
TEST(WriteColour, FramesFlaggedForDiscardStay) {
  TempDir dir;
  // Version 0 makes ffmpeg leave out its own ID3v2 tag, so the one built by hand below is the only
  // one in the file.
  fs::path mp3 = make_audio(dir.path(), "a.mp3", "-id3v2_version 0");
  // An ID3v2.3 frame: four letters of id, the body size as a big-endian number, two flag bytes,
  // then the body. The top bit of the first flag byte is the one that asks for the frame to be
  // discarded when the tag is altered.
  auto frame = [](const std::string& id, const std::string& body) {
    return id + be32_bytes(static_cast<std::uint32_t>(body.size())) + std::string("\x80\x00", 2) +
           body;
  };
  const std::string frames =
      frame("PRIV", std::string("other.owner\0xyz", 15)) + frame("TIT2", std::string("\0Old", 4));
  // The tag size is stored with seven bits per byte, so a value below 128 fits the last of its
  // four bytes unchanged. The two frames take 25 and 14 bytes, 39 together; the nine fixed bytes
  // below already hold the three zero bytes that come before it.
  ASSERT_LT(frames.size(), 128u);
  write_file(mp3, std::string("ID3\x03\x00\x00\x00\x00\x00", 9) + static_cast<char>(frames.size()) +
                      frames + read_file(mp3));

  auto written = decode::write_colour(mp3, "#010203");
  ASSERT_TRUE(written) << written.error();
  auto tag = parse_id3v23(read_file(mp3));
  ASSERT_TRUE(tag);
  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& f : tag->frames) stored.emplace_back(f.id, f.data);
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{
                        {"PRIV", std::string("other.owner\0xyz", 15)},
                        {"TIT2", std::string("\0Old", 4)},
                        {"PRIV", std::string("com.korvane.colour\0\x01\x02\x03", 22)}}));
  EXPECT_EQ(decode::read_colour(mp3), "#010203");
}

TEST(WriteColour, UnreadableTagIsReplacedAfterAWarning) {
  TempDir dir;
  fs::path mp3 = make_audio(dir.path(), "a.mp3", "-id3v2_version 0");
  // Size bytes in an ID3v2 header must have their top bit clear. Four bytes of 0x80 break that
  // rule, which makes the tag unreadable while the audio behind it stays whole.
  write_file(mp3, std::string("ID3\x03\x00\x00\x80\x80\x80\x80", 10) + read_file(mp3));
  plenko_test::LogCatcher logs;
  ASSERT_TRUE(decode::write_colour(mp3, "#010101"));
  // The match stops at the opening parenthesis because the reason that follows is not part of what
  // is tested.
  EXPECT_NE(logs.text().find("warning plenko_audio::decode: write_colour: " + mp3.string() +
                             " had an unreadable existing tag ("),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(decode::read_colour(mp3), "#010101");
}

TEST(WriteColour, VorbisCommentField) {
  TempDir dir;
  for (std::string name : {"a.flac", "a.ogg"}) {
    SCOPED_TRACE(name);
    fs::path file = make_audio(dir.path(), name);
    const std::string pcm = decode_pcm(file);
    auto tag = tags_other::open(file);
    ASSERT_TRUE(tag);
    // Neither the field name nor the spacing is in the form that write_colour produces, yet the
    // value must read as 10, 20, 30, which is #0a141e.
    tag->add_item("Colour", "rgb( 10, 20 ,30 )");
    tag->add_item("MOOD", "calm");
    ASSERT_TRUE(tags_other::save(file, *tag, "colour"));
    EXPECT_EQ(decode::read_colour(file), "#0a141e");

    // The colour is the same as the one already stored, so what changes is the spelling. The byte
    // checks below make sure the old field was replaced and does not remain beside the new one.
    ASSERT_TRUE(decode::write_colour(file, "#0a141e"));
    std::string bytes = read_file(file);
    EXPECT_NE(bytes.find("COLOUR=RGB(10,20,30)"), std::string::npos);
    EXPECT_EQ(tag_lower(bytes).find("colour=rgb( 10"), std::string::npos);
    EXPECT_EQ(probe_tag(file, "COLOUR"), "RGB(10,20,30)");
    EXPECT_EQ(probe_tag(file, "MOOD"), "calm");
    EXPECT_EQ(decode::read_colour(file), "#0a141e");
    EXPECT_TRUE(decode_pcm(file) == pcm) << "the audio changed";

    for (std::string value : {"RGB(1,2)", "Rgb(1,2,3)"}) {
      auto t = tags_other::open(file);
      ASSERT_TRUE(t);
      // The name is given in lower case though the stored field is COLOUR; the valid value has to
      // go first, or it could still be read in place of the bad one.
      t->remove_items("colour");
      t->add_item("COLOUR", value);
      ASSERT_TRUE(tags_other::save(file, *t, "colour"));
      EXPECT_EQ(decode::read_colour(file), std::nullopt) << value;
    }

    // At this point the field holds a value that is not a colour. Removal must take it out all the
    // same, and leave the other field alone.
    ASSERT_TRUE(decode::write_colour(file, std::nullopt));
    EXPECT_EQ(tag_lower(read_file(file)).find("colour="), std::string::npos);
    EXPECT_EQ(probe_tag(file, "MOOD"), "calm");
  }
}

TEST(WriteColour, Mp4CommentFragment) {
  TempDir dir;
  fs::path m4a = make_audio(dir.path(), "a.m4a");
  const std::string pcm = decode_pcm(m4a);
  // A file that does not open gives a marker text instead of nothing, so it cannot pass for a file
  // without a comment where the test expects none.
  auto comment_of = [&] {
    auto tag = tags_other::open(m4a);
    return tag ? tag->comment() : std::optional<std::string>("<unreadable>");
  };
  auto tag = tags_other::open(m4a);
  ASSERT_TRUE(tag);
  tag->set_comment("Live take Colour: RGB(255,0,0) second half");
  ASSERT_TRUE(tags_other::save(m4a, *tag, "colour"));
  EXPECT_EQ(decode::read_colour(m4a), "#ff0000");

  ASSERT_TRUE(decode::write_colour(m4a, "#00ff00"));
  // The old fragment is cut out of the middle and the new one is put at the end, after the joined
  // words.
  EXPECT_EQ(comment_of(), "Live take second half Colour: RGB(0,255,0)");
  std::string bytes = read_file(m4a);
  // The literal is split because the c of cmt is a hex digit and would otherwise be taken into the
  // escape.
  auto at = bytes.find(
      "\xA9"
      "cmt");
  ASSERT_NE(at, std::string::npos);
  // The text starts 20 bytes after the item's name: 4 for the name itself, then the inner data
  // atom's size, name, type and locale at 4 bytes each. The 42 characters are 21 of words and 21
  // of fragment with its leading space.
  EXPECT_EQ(bytes.substr(at + 20, 42), "Live take second half Colour: RGB(0,255,0)");
  EXPECT_EQ(probe_tag(m4a, "comment"), "Live take second half Colour: RGB(0,255,0)");
  EXPECT_EQ(decode::read_colour(m4a), "#00ff00");

  ASSERT_TRUE(decode::write_colour(m4a, std::nullopt));
  EXPECT_EQ(comment_of(), "Live take second half");

  tag = tags_other::open(m4a);
  ASSERT_TRUE(tag);
  tag->set_comment("Colour: RGB(1,2,3)");
  ASSERT_TRUE(tags_other::save(m4a, *tag, "colour"));
  ASSERT_TRUE(decode::write_colour(m4a, std::nullopt));
  // When the fragment was the whole comment, the item itself goes; it is not kept with empty text,
  // as the byte search below confirms.
  EXPECT_EQ(comment_of(), std::nullopt);
  EXPECT_EQ(read_file(m4a).find("\xA9"
                                "cmt"),
            std::string::npos);
  EXPECT_TRUE(decode_pcm(m4a) == pcm) << "the audio changed";
}

// A 48 kHz stereo WAV file built chunk by chunk, with a broadcast chunk whose CodingHistory is
// given (nothing: no "bext" chunk at all).
std::string bext_wav(std::optional<std::string> history) {
  // The fields are PCM, two channels, 48000 frames a second, 192000 bytes a second, 4 bytes a
  // frame and 16 bits a sample.
  std::string fmt = "fmt " + le32_bytes(16) + std::string("\x01\x00\x02\x00", 4) +
                    le32_bytes(48000) + le32_bytes(48000 * 4) + std::string("\x04\x00\x10\x00", 4);
  std::string bext;
  if (history) {
    // The fixed fields of a broadcast chunk take 602 bytes, and CodingHistory is whatever follows
    // them.
    std::string data(602, '\0');
    data.replace(0, 11, "Description");
    data += *history;
    bext = "bext" + le32_bytes(static_cast<std::uint32_t>(data.size())) + data;
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's size,
    // which is why it is added after the size was written.
    if (data.size() % 2) bext += '\0';
  }
  std::string samples;
  for (int i = 0; i < 4800; ++i) {
    // A ramp from -15000 to 14700 that repeats every 100 frames, the same in both channels. It
    // gives 0.1 s of sound that is not silent, so a changed or shifted sample would show.
    std::int16_t v = static_cast<std::int16_t>((i % 100) * 300 - 15000);
    samples += std::string(reinterpret_cast<const char*>(&v), 2) +
               std::string(reinterpret_cast<const char*>(&v), 2);
  }
  std::string data = "data" + le32_bytes(static_cast<std::uint32_t>(samples.size())) + samples;
  std::string body = "WAVE" + fmt + bext + data;
  return "RIFF" + le32_bytes(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(BextColour, LegacyFragmentIsReadAndRetiredInPlace) {
  TempDir dir;
  const std::string history = "A=PCM,F=48000; colour: rgb(1,2,3)";
  // Writing a colour and removing it must both retire the old fragment. If removal left it, the
  // next read would fall back to it and the colour would return.
  for (std::optional<std::string> colour :
       {std::optional<std::string>("#0a0b0c"), std::optional<std::string>()}) {
    SCOPED_TRACE(colour.value_or("removal"));
    fs::path wav = dir / "a.wav";
    write_file(wav, bext_wav(history));
    const std::string pcm = decode_pcm(wav);
    ASSERT_FALSE(pcm.empty());
    auto chunk = tags_other::bext_chunk(wav);
    ASSERT_TRUE(chunk);
    // The chunk's data starts after 12 bytes of RIFF header, 24 of the whole fmt chunk and 8 of
    // its own header, at offset 44. Its length is 602 + 33 = 635.
    EXPECT_EQ(*chunk, (std::pair<std::uint64_t, std::uint64_t>{12 + 24 + 8, 602 + history.size()}));
    EXPECT_EQ(tags_other::bext_coding_history(wav), history);
    EXPECT_EQ(decode::read_colour(wav), "#010203");

    ASSERT_TRUE(decode::write_colour(wav, colour));
    const std::string after = read_file(wav);
    auto bext = find_chunk(after, "bext");
    ASSERT_TRUE(bext);
    EXPECT_EQ(bext->size, 602 + history.size());
    // Only the first 13 characters stay. The separating semicolon goes with the fragment, and 20
    // spaces fill the gap so that the chunk keeps its size.
    EXPECT_EQ(after.substr(bext->offset + 602, history.size()),
              "A=PCM,F=48000" + std::string(history.size() - 13, ' '));
    EXPECT_EQ(after.substr(bext->offset, 11), "Description");
    // The new private frame lives in the ID3 chunk; an empty tag leaves no chunk.
    EXPECT_EQ(find_chunk(after, "ID3 ").has_value(), colour.has_value());
    EXPECT_EQ(decode::read_colour(wav), colour);
    EXPECT_TRUE(decode_pcm(wav) == pcm) << "the audio changed";
  }
}

TEST(BextColour, ShortOrMissingChunkHasNoFallback) {
  TempDir dir;
  write_file(dir / "none.wav", bext_wav(std::nullopt));
  // The chunk is exactly 602 bytes long: it is found, but there is no history in it to read.
  write_file(dir / "short.wav", bext_wav(""));
  EXPECT_EQ(tags_other::bext_chunk(dir / "none.wav"), std::nullopt);
  EXPECT_TRUE(tags_other::bext_chunk(dir / "short.wav"));
  EXPECT_EQ(tags_other::bext_coding_history(dir / "short.wav"), std::nullopt);
  EXPECT_EQ(decode::read_colour(dir / "short.wav"), std::nullopt);
  ASSERT_TRUE(decode::write_colour(dir / "short.wav", "#123456"));
  EXPECT_EQ(decode::read_colour(dir / "short.wav"), "#123456");

  // A chunk that claims more than the file holds is cut at the file's end; history after a
  // zero byte is not read.
  std::string truncated = bext_wav("A=PCM\0colour: rgb(9,9,9)");
  write_file(dir / "zero.wav", truncated);
  EXPECT_EQ(tags_other::bext_coding_history(dir / "zero.wav"), "A=PCM");
  EXPECT_EQ(decode::read_colour(dir / "zero.wav"), std::nullopt);
  // Both sizes claim more than is there: the chunk says 5000 bytes and really has 602 + 18 = 620.
  // The file has no fmt or data chunk either, so finding the fragment does not depend on playable
  // audio.
  std::string cut = "RIFF" + le32_bytes(4 + 8 + 700) + "WAVE" + "bext" + le32_bytes(5000) +
                    std::string(602, '\0') + "colour: rgb(4,5,6)";
  write_file(dir / "cut.wav", cut);
  // The data starts at 20, after the 12 byte RIFF header and the 8 byte chunk header, and the
  // length reported is the 620 bytes present, not the 5000 claimed.
  EXPECT_EQ(tags_other::bext_chunk(dir / "cut.wav"),
            (std::pair<std::uint64_t, std::uint64_t>{20, cut.size() - 20}));
  EXPECT_EQ(decode::read_colour(dir / "cut.wav"), "#040506");
}

// Whatever is wrong with the path, the answer is "no colour" and not an error: a missing file, a
// directory, a text that merely contains a fragment, and two files with a proper start and a
// broken rest.
TEST(ReadColour, NeverFails) {
  TempDir dir;
  write_file(dir / "text.txt", "colour: rgb(1,2,3) is not a tag");
  // The first box is well formed, 0x18 or 24 bytes long, and what follows it is too short to be
  // another. The length is given because the literal contains zero bytes.
  write_file(dir / "bad.m4a", std::string("\0\0\0\x18"
                                          "ftypM4A \0\0\0\0M4A isom",
                                          24) +
                                  "junk");
  // The marker is right, but the metadata block that must follow it is only 0xFF bytes.
  write_file(dir / "bad.flac", "fLaC" + std::string(30, '\xFF'));
  EXPECT_EQ(decode::read_colour(dir / "missing.mp3"), std::nullopt);
  EXPECT_EQ(decode::read_colour(dir / "text.txt"), std::nullopt);
  EXPECT_EQ(decode::read_colour(dir / "bad.m4a"), std::nullopt);
  EXPECT_EQ(decode::read_colour(dir / "bad.flac"), std::nullopt);
  EXPECT_EQ(decode::read_colour(dir.path()), std::nullopt);
}

}  // namespace
