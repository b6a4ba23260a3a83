#include "plenko_audio/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <fmt/format.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "plenko_core/file_io.hpp"
#include "plenko_core/log.hpp"
#include "plenko_core/unicode_text.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace plenko_audio::decode {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadAheadBytes = 64 * 1024;
constexpr auto kDecodeTimeLimit = std::chrono::seconds(90);
constexpr std::uint32_t kPacketReadLimit = 500000;
constexpr std::uint32_t kConsecutiveErrorLimit = 100;
// Largest WAV packet. The demuxer's default of 4096 bytes cuts an hour of 96 kHz 24-bit stereo
// into more packets than the read limit allows; 64 KiB keeps a packet well under half a second.
constexpr const char* kWavPacketBytes = "65536";
constexpr std::int64_t kCompressedWavPacketBytes = 4096;
// How much of the stream the demuxer may read to identify a codec once the format is known.
constexpr std::int64_t kCodecProbeBytes = 64 * 1024;
// Autocue looks no further than this into a file.
constexpr std::uint64_t kAutocueScanSeconds = 30;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return fmt::format("error {}", code);
  return text;
}

// FFmpeg's own warnings go to our log (not to standard error), at trace level: what matters to
// an operator is reported by this module's own messages.
void route_ffmpeg_log(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int print_prefix = 1;
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, level, format, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  plenko_core::log::get("plenko_audio::decode")->trace("ffmpeg: {}", text);
}

void init_ffmpeg_once() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&route_ffmpeg_log); });
}

std::string trim_unicode(std::string_view text) {
  return std::string(plenko_core::unicode_text::trim(text));
}

struct TitleArtist {
  std::optional<std::string> title;
  std::optional<std::string> artist;
};

// Fills a missing title or artist from one set of container tags, in their order.
void apply_tags(TitleArtist& found, const AVDictionary* tags) {
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    if (!tag->value) continue;
    std::optional<std::string>* field = nullptr;
    if (strcasecmp(tag->key, "title") == 0) field = &found.title;
    if (strcasecmp(tag->key, "artist") == 0) field = &found.artist;
    if (!field || field->has_value()) continue;
    std::string value = trim_unicode(tag->value);
    if (!value.empty()) *field = std::move(value);
  }
}

// The text of the first frame with this id, trimmed; nothing when that frame is not text.
std::optional<std::string> id3_text(const TagLib::ID3v2::Tag* tag, const char* id) {
  const auto& frames = tag->frameListMap();
  auto it = frames.find(id);
  if (it == frames.end() || it->second.isEmpty()) return std::nullopt;
  auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(it->second.front());
  if (!text) return std::nullopt;
  std::string value = trim_unicode(text->toString().to8Bit(true));
  if (value.empty()) return std::nullopt;
  return value;
}

// Fills a missing title or artist from the file's ID3v2 tag, wherever its format keeps one.
void apply_id3v2(TitleArtist& found, const std::string& path, std::string_view format) {
  auto take = [&](const TagLib::ID3v2::Tag* tag) {
    if (!tag) return;
    if (!found.title) found.title = id3_text(tag, "TIT2");
    if (!found.artist) found.artist = id3_text(tag, "TPE1");
  };
  const TagLib::FileName name(path.c_str());
  if (format == "mp3" || format == "aac") {
    TagLib::MPEG::File file(name, false);
    if (file.isValid() && file.hasID3v2Tag()) take(file.ID3v2Tag());
  } else if (format == "wav") {
    TagLib::RIFF::WAV::File file(name, false);
    if (file.isValid() && file.hasID3v2Tag()) take(file.ID3v2Tag());
  } else if (format == "aiff") {
    TagLib::RIFF::AIFF::File file(name, false);
    if (file.isValid() && file.hasID3v2Tag()) take(file.tag());
  } else if (format == "flac") {
    TagLib::FLAC::File file(name, false);
    if (file.isValid() && file.hasID3v2Tag()) take(file.ID3v2Tag());
  }
}

// The file as the demuxer reads it: our own descriptor behind a 64 KiB read-ahead buffer, so
// that a path is only ever a file name (never a protocol or a playlist of other files).
class Media {
 public:
  Media() = default;
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;
  ~Media() {
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  int track = -1;
  TitleArtist tags;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    const int fd = static_cast<Media*>(opaque)->fd;
    for (;;) {
      ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<Media*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
      struct stat st;
      if (::fstat(fd, &st) != 0) return AVERROR(errno);
      return st.st_size;
    }
    off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  // Demuxers that would open further files or addresses named inside this one get nothing.
  static int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
  }
};

// The first audio stream whose codec is known, or -1.
int find_track(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE)
      return static_cast<int>(i);
  }
  return -1;
}

// Opens a file and chooses its track. Title and artist are looked up only when `with_tags` is set:
// starting a cart needs none of them, and the ID3v2 lookup reads the file a second time.
std::expected<std::unique_ptr<Media>, std::string> open_and_find_track(const std::string& path,
                                                                       bool with_tags) {
  init_ffmpeg_once();
  auto media = std::make_unique<Media>();
  // Opened without blocking so that a named pipe with no writer cannot hang the caller; reads
  // block again afterwards.
  media->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (media->fd < 0)
    return std::unexpected(
        fmt::format("open {}: {}", path, plenko_core::file_io::os_error_text(errno)));
  ::fcntl(media->fd, F_SETFL, ::fcntl(media->fd, F_GETFL) & ~O_NONBLOCK);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAheadBytes));
  if (!buffer) return std::unexpected(fmt::format("open {}: out of memory", path));
  media->io = avio_alloc_context(buffer, kReadAheadBytes, 0, media.get(), &Media::read, nullptr,
                                 &Media::seek);
  if (!media->io) {
    av_free(buffer);
    return std::unexpected(fmt::format("open {}: out of memory", path));
  }
  media->format = avformat_alloc_context();
  if (!media->format) return std::unexpected(fmt::format("open {}: out of memory", path));
  media->format->pb = media->io;
  media->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  media->format->io_open = &Media::refuse_nested_open;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "max_size", kWavPacketBytes, 0);
  // No protocol at all for anything a demuxer opens by itself (playlists, concatenation lists
  // open the files they name through nested demuxers, which do not use our io_open).
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  // The path goes in as the name only: the probe takes its extension as a hint.
  int err = avformat_open_input(&media->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) {
    media->format = nullptr;  // freed by the failed open
    return std::unexpected(
        fmt::format("unrecognized audio format for {}: {}", path, av_error_text(err)));
  }

  AVFormatContext* format = media->format;
  // The WAV reader checks whether 16-bit PCM hides another codec by probing the first packets,
  // by default up to 5 MB of them: that alone took longer than decoding a cart's whole head.
  // A packet's worth still finds such streams.
  format->probesize = kCodecProbeBytes;
  media->track = find_track(format);
  if (media->track < 0) {
    // Some containers name their codecs only once a few packets were read.
    std::vector<AVDictionary*> stream_options(format->nb_streams, nullptr);
    for (auto& o : stream_options) av_dict_set(&o, "threads", "1", 0);
    avformat_find_stream_info(format, stream_options.data());
    for (auto& o : stream_options) av_dict_free(&o);
    media->track = find_track(format);
  }

  if (with_tags) {
    apply_tags(media->tags, format->metadata);
    if (!media->tags.title && !media->tags.artist && media->track >= 0)
      apply_tags(media->tags, format->streams[media->track]->metadata);
  }
  if (with_tags && (!media->tags.title || !media->tags.artist)) {
    try {
      apply_id3v2(media->tags, path, format->iformat->name);
    } catch (...) {
      // The tag lookup never fails the open.
    }
  }

  if (media->track < 0) return std::unexpected(fmt::format("no decodable audio track in {}", path));
  const AVCodecID codec = format->streams[media->track]->codecpar->codec_id;
  if (codec < AV_CODEC_ID_PCM_S16LE || codec >= AV_CODEC_ID_ADPCM_IMA_QT) {
    // Large packets are for raw PCM only: a decoder of compressed blocks (ADPCM) takes one block
    // per call and pays for every byte of the packet left after it.
    av_opt_set_int(format, "max_size", kCompressedWavPacketBytes, AV_OPT_SEARCH_CHILDREN);
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != media->track) format->streams[i]->discard = AVDISCARD_ALL;
  return media;
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// One sample of a block as a float, by the block's sample type.
template <typename T>
float to_float(T x);
template <>
float to_float(std::uint8_t x) {
  return static_cast<float>(x) / 128.0f - 1.0f;
}
template <>
float to_float(std::int16_t x) {
  return static_cast<float>(x) / 32768.0f;
}
template <>
float to_float(std::int32_t x) {
  return static_cast<float>(static_cast<double>(x) / 2147483648.0);
}
template <>
float to_float(std::int64_t x) {
  return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
}
template <>
float to_float(float x) {
  return x;
}
template <>
float to_float(double x) {
  return static_cast<float>(x);
}

// Appends a block as interleaved stereo: mono is doubled, beyond two channels only the first
// two are kept. One plain loop per layout: the decoder's own output is the only other pass over
// the samples.
template <typename T>
void fold_to_stereo(const AVFrame* frame, bool planar, std::vector<float>& out) {
  const std::size_t channels = static_cast<std::size_t>(std::max(frame->ch_layout.nb_channels, 1));
  const std::size_t frames = static_cast<std::size_t>(std::max(frame->nb_samples, 0));
  const std::size_t base = out.size();
  out.resize(base + frames * 2);
  float* dst = out.data() + base;
  const T* left = reinterpret_cast<const T*>(frame->extended_data[0]);
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = to_float(left[i]);
  } else if (planar) {
    const T* right = reinterpret_cast<const T*>(frame->extended_data[1]);
    for (std::size_t i = 0; i < frames; ++i) {
      dst[2 * i] = to_float(left[i]);
      dst[2 * i + 1] = to_float(right[i]);
    }
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      dst[2 * i] = to_float(left[i * channels]);
      dst[2 * i + 1] = to_float(left[i * channels + 1]);
    }
  }
}

// False for a sample type that no decoder of ours produces.
bool append_block(const AVFrame* frame, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      fold_to_stereo<std::uint8_t>(frame, planar, out);
      return true;
    case AV_SAMPLE_FMT_S16:
      fold_to_stereo<std::int16_t>(frame, planar, out);
      return true;
    case AV_SAMPLE_FMT_S32:
      fold_to_stereo<std::int32_t>(frame, planar, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      fold_to_stereo<std::int64_t>(frame, planar, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      fold_to_stereo<float>(frame, planar, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      fold_to_stereo<double>(frame, planar, out);
      return true;
    default:
      return false;
  }
}

// Errors of reading that mean the file simply ends here (cut short, unreadable from this point).
bool is_end_of_input(int err) {
  if (err == AVERROR_EOF) return true;
  if (err >= 0 || err < -4095) return false;  // not an errno
  return err != AVERROR(ENOMEM) && err != AVERROR(EINVAL) && err != AVERROR(EAGAIN);
}

void warn_skipped(const DecodeSession& session) {
  if (session.skipped() == 0) return;
  const char* note = session.consecutive_errors() == 0
                         ? " — recovered and reached a clean end-of-stream, likely just a few "
                           "damaged packets"
                         : " — end-of-stream was reached while still failing, likely truncated or "
                           "partially corrupt";
  plenko_core::log::get("plenko_audio::decode")
      ->warn("{}: skipped {} undecodable packet(s) ({} decoded OK out of {} read){}",
             session.name(), session.skipped(), session.decoded(), session.read(), note);
}

}  // namespace

struct DecodeSession::State {
  std::string name;
  std::chrono::nanoseconds decode_time{};
  std::unique_ptr<Media> media;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::uint32_t rate = 0;
  bool rate_seen = false;  // the rate was taken from a decoded block
  std::uint32_t consecutive_errors = 0;
  std::uint32_t skipped = 0;
  std::uint32_t read = 0;
  std::uint32_t decoded = 0;
};

struct SessionAccess {
  static DecodeSession make(std::unique_ptr<DecodeSession::State> state) {
    return DecodeSession(std::move(state));
  }
  static DecodeSession::State& state(DecodeSession& s) { return *s.state_; }
};

DecodeSession::DecodeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodeSession::DecodeSession(DecodeSession&&) noexcept = default;
DecodeSession& DecodeSession::operator=(DecodeSession&&) noexcept = default;
DecodeSession::~DecodeSession() = default;
const std::string& DecodeSession::name() const {
  return state_->name;
}
std::uint32_t DecodeSession::rate() const {
  return state_->rate;
}
std::chrono::nanoseconds DecodeSession::decode_time() const {
  return state_->decode_time;
}
std::uint32_t DecodeSession::consecutive_errors() const {
  return state_->consecutive_errors;
}
std::uint32_t DecodeSession::skipped() const {
  return state_->skipped;
}
std::uint32_t DecodeSession::read() const {
  return state_->read;
}
std::uint32_t DecodeSession::decoded() const {
  return state_->decoded;
}

std::uint64_t seconds_to_frames(double seconds, std::uint32_t rate) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::numeric_limits<std::uint64_t>::max();
  const double frames = std::round(seconds * rate);
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

namespace {

enum class Decoded { Ok, Damaged };

bool is_damage(int err);

// Takes every block the decoder has ready. A damaged-data error is reported as such; any other
// error as text.
std::expected<Decoded, std::string> receive_blocks(DecodeSession::State& s,
                                                   std::vector<float>& out) {
  for (;;) {
    int err = avcodec_receive_frame(s.codec.get(), s.frame.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Decoded::Ok;
    // A packet that holds more than one block reports the later blocks' damage here.
    if (err < 0 && is_damage(err)) return Decoded::Damaged;
    if (err < 0)
      return std::unexpected(fmt::format("{}: decode failed: {}", s.name, av_error_text(err)));
    AVFrame* frame = s.frame.get();
    if (!s.rate_seen && frame->sample_rate > 0) {
      // What the decoder delivers wins over what the container said (HE-AAC doubles it).
      s.rate = static_cast<std::uint32_t>(frame->sample_rate);
      s.rate_seen = true;
    }
    const bool known = append_block(frame, out);
    av_frame_unref(frame);
    if (!known)
      return std::unexpected(fmt::format("{}: decode failed: unsupported sample format", s.name));
  }
}

// Sends one packet (or, with none, the end of the stream) and takes what it decodes to.
std::expected<Decoded, std::string> decode_packet(DecodeSession::State& s, const AVPacket* packet,
                                                  std::vector<float>& out) {
  int err = avcodec_send_packet(s.codec.get(), packet);
  if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) err = 0;
  if (err < 0 && is_damage(err)) return Decoded::Damaged;
  if (err < 0)
    return std::unexpected(fmt::format("{}: decode failed: {}", s.name, av_error_text(err)));
  return receive_blocks(s, out);
}

// Decoders report damaged input with many codes besides "invalid data"; only a lack of memory or
// a feature the decoder lacks is not a damaged packet.
bool is_damage(int err) {
  return err != AVERROR(ENOMEM) && err != AVERROR_PATCHWELCOME && err != AVERROR(ENOSYS) &&
         err != AVERROR_EXIT;
}

std::expected<bool, std::string> chunk_loop(DecodeSession::State& s, std::vector<float>& out,
                                            std::uint64_t max_frames, Clock::time_point start) {
  const std::size_t base = out.size();
  for (;;) {
    if (s.decode_time + (Clock::now() - start) > kDecodeTimeLimit) {
      return std::unexpected(fmt::format(
          "{}: decoding took longer than {}s without finishing — likely a corrupt/malformed "
          "file (excessive demuxer resync)",
          s.name, kDecodeTimeLimit.count()));
    }
    if (++s.read > kPacketReadLimit) {
      return std::unexpected(fmt::format(
          "{}: exceeded {} packets without reaching end of stream — likely a malformed file",
          s.name, kPacketReadLimit));
    }
    AVPacket* packet = s.packet.get();
    int err = av_read_frame(s.media->format, packet);
    if (err < 0) {
      if (!is_end_of_input(err))
        return std::unexpected(
            fmt::format("{}: packet read failed: {}", s.name, av_error_text(err)));
      // Blocks the decoder still holds belong to the end of the file.
      auto drained = decode_packet(s, nullptr, out);
      if (!drained) return std::unexpected(drained.error());
      return true;
    }
    if (packet->stream_index != s.media->track) {
      av_packet_unref(packet);
      continue;
    }
    auto result = decode_packet(s, packet, out);
    av_packet_unref(packet);
    if (!result) return std::unexpected(result.error());
    if (*result == Decoded::Ok) {
      s.consecutive_errors = 0;
      ++s.decoded;
    } else {
      ++s.skipped;
      if (++s.consecutive_errors > kConsecutiveErrorLimit) {
        return std::unexpected(
            fmt::format("{}: {} consecutive decode errors — likely a malformed file", s.name,
                        kConsecutiveErrorLimit));
      }
    }
    if ((out.size() - base) / 2 >= max_frames) return false;
  }
}

}  // namespace

namespace {

// Room for `frames` more frames and a packet beyond them up front: growing by doubling would copy
// the samples several times and touch fresh memory on each step. A buffer that grows again and
// again (a long autocue search) still grows geometrically.
void reserve_for(std::vector<float>& out, std::uint64_t frames) {
  constexpr std::uint64_t kPacketSlackFrames = 16384;
  constexpr std::uint64_t kReserveLimitFrames = 60ull * 192000;
  if (frames > kReserveLimitFrames) return;
  const std::size_t needed = out.size() + static_cast<std::size_t>(frames + kPacketSlackFrames) * 2;
  if (needed <= out.capacity()) return;
  out.reserve(out.capacity() == 0 ? needed : std::max(needed, out.capacity() + out.capacity() / 2));
}

}  // namespace

std::expected<bool, std::string> decode_session_chunk(DecodeSession& session,
                                                      std::vector<float>& out,
                                                      std::uint64_t max_frames) {
  if (max_frames == 0) return false;
  auto& s = SessionAccess::state(session);
  const auto start = Clock::now();
  std::expected<bool, std::string> result;
  try {
    reserve_for(out, max_frames);
    result = chunk_loop(s, out, max_frames, start);
  } catch (const std::bad_alloc&) {
    // A long file on a machine short of memory ends this decode, not the program.
    result = std::unexpected(fmt::format("{}: out of memory", s.name));
  }
  s.decode_time += Clock::now() - start;
  return result;
}

std::expected<Chunk, std::string> decode_session_next_chunk(DecodeSession& session,
                                                            double seconds) {
  Chunk chunk;
  auto ended =
      decode_session_chunk(session, chunk.samples, seconds_to_frames(seconds, session.rate()));
  if (!ended) return std::unexpected(ended.error());
  chunk.end_of_stream = *ended;
  if (chunk.end_of_stream) warn_skipped(session);
  return chunk;
}

namespace {

// A session at the start of an opened file, with its decoder ready.
std::expected<DecodeSession, std::string> start_session(const std::string& path,
                                                        std::unique_ptr<Media> media) {
  const AVCodecParameters* par = media->format->streams[media->track]->codecpar;
  auto state = std::make_unique<DecodeSession::State>();
  state->name = path;
  // Raw streams (AAC in ADTS above all) state their rate only in their frames; the first decoded
  // block settles it (see learn_rate).
  state->rate = static_cast<std::uint32_t>(std::max(par->sample_rate, 0));
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    return std::unexpected(fmt::format("unsupported codec in {}: no decoder for {}", path,
                                       avcodec_get_name(par->codec_id)));
  }
  state->codec.reset(avcodec_alloc_context3(codec));
  state->packet.reset(av_packet_alloc());
  state->frame.reset(av_frame_alloc());
  if (!state->codec || !state->packet || !state->frame)
    return std::unexpected(fmt::format("unsupported codec in {}: out of memory", path));
  int err = avcodec_parameters_to_context(state->codec.get(), par);
  if (err >= 0) {
    state->codec->pkt_timebase = media->format->streams[media->track]->time_base;
    // One decoder thread per file: a list may have 16 voices decoding at once.
    state->codec->thread_count = 1;
    err = avcodec_open2(state->codec.get(), codec, nullptr);
  }
  if (err < 0)
    return std::unexpected(fmt::format("unsupported codec in {}: {}", path, av_error_text(err)));
  state->media = std::move(media);
  return SessionAccess::make(std::move(state));
}

}  // namespace

// Decodes up to the first block: its rate is the one that counts (a container may state none, or
// half the real one for HE-AAC). Returns whether the stream already ended.
std::expected<bool, std::string> learn_rate(DecodeSession& session, std::vector<float>& out) {
  auto ended = decode_session_chunk(session, out, 1);
  if (!ended) return std::unexpected(ended.error());
  if (session.rate() == 0)
    return std::unexpected(fmt::format("{}: unknown sample rate", session.name()));
  return ended;
}

namespace {

// Frames a head goes to a sink in: a small buffer that stays in the cache and is reused, where
// the whole head at the file's rate would be megabytes of fresh memory used once.
constexpr std::uint64_t kPieceFrames = 4096;

// The head kept whole in `samples` (no sink, or the file is at `keep_rate`), or handed to the
// sink piece by piece. Either way the same packets are decoded: each piece ends on the first
// packet that completes it, the last one where the head is complete.
std::expected<PrefixDecode, std::string> decode_head(const std::string& path, double seconds,
                                                     std::uint32_t keep_rate, const PieceSink* sink,
                                                     std::vector<float>* room) {
  auto media = open_and_find_track(path, false);
  if (!media) return std::unexpected(media.error());
  auto session = start_session(path, std::move(*media));
  if (!session) return std::unexpected(session.error());

  PrefixDecode prefix;
  // The whole head's room at once, by the container's rate (the first block only confirms it);
  // a head that goes to the sink needs room for a piece.
  if (session->rate() > 0) {
    const bool kept = !sink || session->rate() == keep_rate;
    if (kept && room) {
      prefix.samples = std::move(*room);
      prefix.samples.clear();
    }
    try {
      reserve_for(prefix.samples,
                  kept ? seconds_to_frames(seconds, session->rate()) : kPieceFrames);
    } catch (const std::bad_alloc&) {
      return std::unexpected(fmt::format("{}: out of memory", path));
    }
  }
  auto ended = learn_rate(*session, prefix.samples);
  if (!ended) return std::unexpected(ended.error());
  const std::uint32_t rate = session->rate();
  const std::uint64_t wanted = seconds_to_frames(seconds, rate);
  std::uint64_t have = prefix.samples.size() / 2;
  if (!sink || rate == keep_rate) {
    // A container that states no rate (MP3 among them) left the room unused so far.
    if (room && room->capacity() > prefix.samples.capacity()) {
      room->assign(prefix.samples.begin(), prefix.samples.end());
      prefix.samples.swap(*room);
      std::vector<float>().swap(*room);
    }
    if (!*ended && have < wanted)
      ended = decode_session_chunk(*session, prefix.samples, wanted - have);
    if (!ended) return std::unexpected(ended.error());
    have = prefix.samples.size() / 2;
  } else {
    for (;;) {
      if (auto taken = (*sink)(prefix.samples, rate); !taken) return std::unexpected(taken.error());
      prefix.samples.clear();
      if (*ended || have >= wanted) break;
      ended = decode_session_chunk(*session, prefix.samples, std::min(kPieceFrames, wanted - have));
      if (!ended) return std::unexpected(ended.error());
      have += prefix.samples.size() / 2;
    }
    std::vector<float>().swap(prefix.samples);
  }
  prefix.rate = rate;
  if (*ended) {
    warn_skipped(*session);
    if (have == 0) return std::unexpected(fmt::format("{}: no audio samples decoded", path));
  } else {
    prefix.rest = std::move(*session);
  }
  return prefix;
}

}  // namespace

std::expected<PrefixDecode, std::string> decode_prefix(const std::string& path, double seconds) {
  return decode_head(path, seconds, 0, nullptr, nullptr);
}

std::expected<PrefixDecode, std::string> decode_prefix_to(const std::string& path, double seconds,
                                                          std::uint32_t keep_rate,
                                                          const PieceSink& sink,
                                                          std::vector<float>* room) {
  return decode_head(path, seconds, keep_rate, &sink, room);
}

namespace {

// Decodes the next second of the rest straight onto the head; drops the rest at its end.
std::expected<void, std::string> append_next_second(PrefixDecode& head) {
  auto ended = decode_session_chunk(*head.rest, head.samples, seconds_to_frames(1.0, head.rate));
  if (!ended) return std::unexpected(ended.error());
  if (*ended) {
    warn_skipped(*head.rest);
    head.rest.reset();
  }
  return {};
}

// Index of the first frame from `from` on whose left or right sample reaches the threshold.
std::optional<std::uint64_t> first_audible(const std::vector<float>& samples, std::uint64_t from,
                                           float threshold) {
  const std::uint64_t frames = samples.size() / 2;
  for (std::uint64_t i = from; i < frames; ++i) {
    // Written as >= so that a NaN is never audible.
    if (std::abs(samples[2 * i]) >= threshold || std::abs(samples[2 * i + 1]) >= threshold)
      return i;
  }
  return std::nullopt;
}

}  // namespace

std::expected<PrefixDecode, std::string> decode_prefix_cued(const std::string& path, bool autocue,
                                                            double prefix_seconds,
                                                            float autocue_level_db,
                                                            std::vector<float>* room) {
  auto head = decode_head(path, prefix_seconds, 0, nullptr, room);
  if (!head || !autocue) return head;

  const float threshold = std::pow(10.0f, autocue_level_db / 20.0f);
  const std::uint64_t scan_limit = kAutocueScanSeconds * head->rate;
  std::uint64_t from = 0;
  for (;;) {
    auto audible = first_audible(head->samples, from, threshold);
    if (audible && *audible == 0) return head;
    if (audible) {
      const std::uint64_t k = *audible;
      head->samples.erase(head->samples.begin(), head->samples.begin() + k * 2);
      if (prefix_seconds > 0 && std::isfinite(prefix_seconds)) {
        const std::uint64_t wanted = seconds_to_frames(prefix_seconds, head->rate);
        while (head->rest && head->samples.size() / 2 < wanted) {
          auto more = append_next_second(*head);
          if (!more) return std::unexpected(more.error());
        }
      }
      head->cue = k * 1000 / std::max<std::uint64_t>(head->rate, 1);
      return head;
    }
    from = head->samples.size() / 2;
    if (from >= scan_limit || !head->rest) {
      // Nothing audible where a cue could be: play the file from its start.
      head = PrefixDecode{};
      return decode_prefix(path, prefix_seconds);
    }
    auto more = append_next_second(*head);
    if (!more) return std::unexpected(more.error());
  }
}

std::expected<AudioProbe, std::string> probe_audio_info(const std::string& path) {
  auto media = open_and_find_track(path, true);
  if (!media) return std::unexpected(media.error());
  AudioProbe probe;
  probe.title = (*media)->tags.title;
  probe.artist = (*media)->tags.artist;
  auto session = start_session(path, std::move(*media));
  if (!session) return std::unexpected(session.error());

  // Container headers are not trusted with the length (raw AAC states a wrong one): the file is
  // decoded to its end, a few seconds at a time so that a long file never sits in memory whole.
  std::vector<float> chunk;
  auto ended = learn_rate(*session, chunk);
  if (!ended) return std::unexpected(ended.error());
  std::uint64_t frames = chunk.size() / 2;
  while (!*ended) {
    chunk.clear();
    ended = decode_session_chunk(*session, chunk, seconds_to_frames(10.0, session->rate()));
    if (!ended) return std::unexpected(ended.error());
    frames += chunk.size() / 2;
  }
  warn_skipped(*session);
  if (frames == 0) return std::unexpected(fmt::format("{}: no audio samples decoded", path));
  probe.duration = frames * 1000 / session->rate();
  return probe;
}

}  // namespace plenko_audio::decode
