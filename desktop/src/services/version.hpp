#pragma once
// The program's own version and the number by which two version texts are compared.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velunda_plenko_lib::version {

// What the about box shows and what update checks compare against: the project's version,
// given by the build.
inline constexpr std::string_view kAppVersion = PLENKO_APP_VERSION;

// "a.b.c" gives a*10000 + b*100 + c (a part of 100 or more spills into the next position);
// "a.bbcc" with exactly four digits after the point gives a*10000 + bb*100 + cc. Parts are
// unsigned decimal numbers, each optionally led by one "+". Any other shape, and a key too
// large for 64 bits, has no key.
std::optional<std::uint64_t> version_key(std::string_view text);

}  // namespace velunda_plenko_lib::version
