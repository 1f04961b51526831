#pragma once
// Full Unicode case mappings (the root locale's), for the names the car pack data compares.

#include <string>
#include <string_view>

namespace brenvik::gta5 {

// The text must be valid UTF-8; invalid sequences come back as U+FFFD.
std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

}  // namespace brenvik::gta5
