#pragma once
// The key tables of the table patch records and the build stamp: which keys each record
// recognises, in declared order, and what becomes of any other key. A key is matched exactly,
// letter case included, and handed to the record's reader as its index in declared order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"
#include "brenvik/core/ron/read.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
using core::Result;

struct KeyTable {
  std::string_view record;
  std::span<const std::string_view> keys;
  ron::UnknownFields unknown;  // refused with the notation's unknown-key error, or skipped
};

enum class CarsPatchKey : std::uint8_t { remove, set, add };
enum class NewRowKey : std::uint8_t { file, like, set };
enum class GridPatchKey : std::uint8_t { remove, add };
enum class StampKey : std::uint8_t { fingerprint, vehicles, left_hand_drive };

inline constexpr std::array<std::string_view, 3> cars_patch_key_names{"remove", "set", "add"};
inline constexpr std::array<std::string_view, 3> new_row_key_names{"file", "like", "set"};
inline constexpr std::array<std::string_view, 2> grid_patch_key_names{"remove", "add"};
inline constexpr std::array<std::string_view, 3> stamp_key_names{"fingerprint", "vehicles", "left_hand_drive"};

inline constexpr KeyTable cars_patch_keys{"CarsPatch", cars_patch_key_names, ron::UnknownFields::refuse};
inline constexpr KeyTable new_row_keys{"NewRow", new_row_key_names, ron::UnknownFields::refuse};
inline constexpr KeyTable grid_patch_keys{"GridPatch", grid_patch_key_names, ron::UnknownFields::refuse};
inline constexpr KeyTable stamp_keys{"Stamp", stamp_key_names, ron::UnknownFields::skip};

// Reads one record by its key table: the optional record name and the parenthesis, then each
// key once, in any order, calling `value(parser, index)` to read the key's value. An unknown key
// is refused (the error names it and lists the table's keys) or skipped with its value, as the
// table says; a repeated key is refused; `required` holds one bit per key index that must be
// given, checked in declared order at the closing parenthesis.
Result<void> read_keyed_record(ron::Parser& p, const KeyTable& table,
                               const std::function<Result<void>(ron::Parser&, std::size_t)>& value,
                               std::uint32_t required = 0);

}  // namespace brenvik::mods
