/*
 * Changes the case of UTF-8 text: pure ASCII goes straight to the core helpers, anything else
 * passes through an ICU string and back, under the root locale so that the machine's language
 * settings cannot alter the result.
 */
#include "unicode_case.hpp"

#include "brenvik/core/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace brenvik::gta5 {

namespace {

bool is_ascii(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  if (is_ascii(text)) return core::ascii_lowercase(text);
  std::string out;
  from_utf8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string unicode_uppercase(std::string_view text) {
  if (is_ascii(text)) return core::ascii_uppercase(text);
  std::string out;
  from_utf8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace brenvik::gta5
