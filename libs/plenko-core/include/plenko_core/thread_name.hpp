#pragma once
#include <string_view>

namespace plenko_core {

// Names the calling thread; Linux keeps only the first 15 bytes, so the name is cut there.
void set_thread_name(std::string_view name);

}  // namespace plenko_core
