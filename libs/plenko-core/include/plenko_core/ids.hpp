#pragma once
#include <string>

namespace plenko_core::ids {

// A random version 4 UUID in lower-case text, from the system's cryptographic generator.
std::string new_uuid();

}  // namespace plenko_core::ids
