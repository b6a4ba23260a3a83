#pragma once
// The output layer on the machine's sound server (PulseAudio or PipeWire through libpulse).
#include <memory>

#include "plenko_audio/output.hpp"

namespace plenko_audio::output {

// The PulseAudio host: device ids are "pa:" followed by the sink name, names are the sinks'
// descriptions, the default device is the server's default sink.
std::shared_ptr<Host> make_pulse_host();

}  // namespace plenko_audio::output
