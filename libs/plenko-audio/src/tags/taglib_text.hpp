#pragma once
// Conversions between TagLib's strings and byte vectors and ours (UTF-8 text, raw bytes).
#include <string>
#include <string_view>

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

namespace plenko_audio::taglib_text {

inline TagLib::String from_utf8(std::string_view text) {
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}
inline std::string to_utf8(const TagLib::String& text) {
  return text.to8Bit(true);
}
inline TagLib::ByteVector bytes(std::string_view data) {
  return TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size()));
}
inline std::string bytes(const TagLib::ByteVector& data) {
  return std::string(data.data(), data.size());
}

}  // namespace plenko_audio::taglib_text
