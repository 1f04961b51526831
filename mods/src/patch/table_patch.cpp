/*
 * Parses the patch texts for the car table and the car grid. The record readers first reset their
 * output, then read_keyed_record calls them back with a key index that picks the member to fill. A
 * cell has no keys: the kind of its next token decides whether it becomes an integer, a floating
 * number or a string.
 */
#include "brenvik/mods/patch/table_patch.hpp"

#include <limits>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/mods/patch/keys.hpp"

namespace brenvik::mods {

Result<void> read(ron::Parser& p, Cell& out) {
  // Taken before the token is looked at, so that the error below points at the start of the value.
  const ron::Position at = BRENVIK_TRY(p.position());
  switch (BRENVIK_TRY(p.peek())) {
    case ron::Token::integer: {
      // The mark lets a failed integer read start over as a floating number: 9223372036854775807
      // stays an integer, while 9223372036854775808 is one too large and goes on to read_f64.
      const auto mark = p.mark();
      if (auto integer = p.read_signed(std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max())) {
        out.value = *integer;
        return {};
      }
      // Too large for 64 bits: the number kind takes it.
      p.reset(mark);
      [[fallthrough]];
    }
    case ron::Token::floating:
      out.value = BRENVIK_TRY(p.read_f64());
      return {};
    case ron::Token::string:
      out.value = BRENVIK_TRY(p.read_string());
      return {};
    default:
      return std::unexpected(p.error_at(at, "data did not match any variant of untagged enum Cell"));
  }
}

Result<void> read(ron::Parser& p, NewRow& out) {
  // Without the reset, a key missing from the text would leave the member's former value in place.
  out = {};
  // Each key's enum value is its bit position, the same numbering that read_keyed_record uses for
  // its index. The key `set` is not in the mask and may be missing.
  constexpr std::uint32_t file_and_like = (1u << static_cast<int>(NewRowKey::file)) |
                                          (1u << static_cast<int>(NewRowKey::like));
  return read_keyed_record(
      p, new_row_keys,
      [&](ron::Parser& parser, std::size_t key) -> Result<void> {
        switch (static_cast<NewRowKey>(key)) {
          case NewRowKey::file: return ron::read(parser, out.file);
          case NewRowKey::like: return ron::read(parser, out.like);
          case NewRowKey::set: return ron::read(parser, out.set);
        }
        return {};
      },
      file_and_like);
}

Result<void> read(ron::Parser& p, CarsPatch& out) {
  out = {};
  // No mask is passed, so the default argument in the declaration settles which keys are required.
  return read_keyed_record(p, cars_patch_keys, [&](ron::Parser& parser, std::size_t key) -> Result<void> {
    switch (static_cast<CarsPatchKey>(key)) {
      case CarsPatchKey::remove: return ron::read(parser, out.remove);
      case CarsPatchKey::set: return ron::read(parser, out.set);
      case CarsPatchKey::add: return ron::read(parser, out.add);
    }
    return {};
  });
}

Result<void> read(ron::Parser& p, GridPatch& out) {
  out = {};
  return read_keyed_record(p, grid_patch_keys, [&](ron::Parser& parser, std::size_t key) -> Result<void> {
    switch (static_cast<GridPatchKey>(key)) {
      case GridPatchKey::remove: return ron::read(parser, out.remove);
      case GridPatchKey::add: return ron::read(parser, out.add);
    }
    return {};
  });
}

Result<CarsPatch> parse_cars_patch(std::string_view text) { return ron::parse<CarsPatch>(text); }

Result<GridPatch> parse_grid_patch(std::string_view text) { return ron::parse<GridPatch>(text); }

}  // namespace brenvik::mods
