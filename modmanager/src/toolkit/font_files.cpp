// The font files, embedded by the assembler (a megabyte as a C array is slow to compile). The
// paths come from the build: the Debian packages fonts-cabin, fonts-dejavu-core and
// fonts-droid-fallback.

#include "fonts.hpp"

// Places each font's bytes in read-only data between a start label and an `_end` label, which the
// functions below turn into spans without copying. The zero byte comes after `_end`, so it is
// never counted as font data. `.previous` returns to the section the compiler was filling; without
// it, what follows would land in `.rodata`.
#define BRENVIK_EMBED(symbol, file)                                              \
  __asm__(".section .rodata\n.balign 16\n.global " #symbol "\n" #symbol ":\n" \
          ".incbin \"" file "\"\n.global " #symbol "_end\n" #symbol "_end:\n.byte 0\n.previous\n")

// The path macro must expand to a string literal, because it is joined to the neighbouring pieces
// of the assembler text.
BRENVIK_EMBED(brenvik_font_cabin_semibold, BRENVIK_CABIN_SEMIBOLD_FILE);
BRENVIK_EMBED(brenvik_font_cabin_bold, BRENVIK_CABIN_BOLD_FILE);
BRENVIK_EMBED(brenvik_font_dejavu_sans, BRENVIK_DEJAVU_SANS_FILE);
BRENVIK_EMBED(brenvik_font_dejavu_sans_bold, BRENVIK_DEJAVU_SANS_BOLD_FILE);
BRENVIK_EMBED(brenvik_font_droid_fallback, BRENVIK_DROID_FALLBACK_FILE);

extern "C" {
// C linkage keeps these names unmangled, so that they match the assembler's labels.
extern const unsigned char brenvik_font_cabin_semibold[], brenvik_font_cabin_semibold_end[];
extern const unsigned char brenvik_font_cabin_bold[], brenvik_font_cabin_bold_end[];
extern const unsigned char brenvik_font_dejavu_sans[], brenvik_font_dejavu_sans_end[];
extern const unsigned char brenvik_font_dejavu_sans_bold[], brenvik_font_dejavu_sans_bold_end[];
extern const unsigned char brenvik_font_droid_fallback[], brenvik_font_droid_fallback_end[];
}

namespace brenvik::modmanager::toolkit::detail {

// The end is exclusive: for a 1000-byte file `_end` is start + 1000, giving a span of size 1000.
std::span<const unsigned char> cabin_semibold_file() {
  return {brenvik_font_cabin_semibold, brenvik_font_cabin_semibold_end};
}
std::span<const unsigned char> cabin_bold_file() { return {brenvik_font_cabin_bold, brenvik_font_cabin_bold_end}; }
std::span<const unsigned char> dejavu_sans_file() { return {brenvik_font_dejavu_sans, brenvik_font_dejavu_sans_end}; }
std::span<const unsigned char> dejavu_sans_bold_file() {
  return {brenvik_font_dejavu_sans_bold, brenvik_font_dejavu_sans_bold_end};
}
std::span<const unsigned char> droid_fallback_file() {
  return {brenvik_font_droid_fallback, brenvik_font_droid_fallback_end};
}

}  // namespace brenvik::modmanager::toolkit::detail
