/*
 * Maps sample formats to short names and byte widths, and supplies the PulseAudio host as the
 * default output.
 */
#include "plenko_audio/output.hpp"

#include "plenko_audio/output_pulse.hpp"

namespace plenko_audio::output {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U24:
      return "U24";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
    case SampleFormat::DsdU8:
      return "DsdU8";
    case SampleFormat::DsdU16:
      return "DsdU16";
    case SampleFormat::DsdU32:
      return "DsdU32";
  }
  // Reached only by a value not listed above; leaving out a default lets compilers warn about an
  // unhandled enumerator.
  return "?";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::U8:
      return 1;
    // I32 and F64 land here too, so check for 0 before dividing by the result.
    default:
      return 0;
  }
}

std::shared_ptr<Host> default_host() {
  // Each call opens a new connection and may block for seconds; if that fails, the host is still
  // non-null and unavailable_reason() gives the error.
  return make_pulse_host();
}

}  // namespace plenko_audio::output
