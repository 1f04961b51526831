#pragma once
// A component-model value on the host side. Its meaning comes from the type it is lifted from or
// lowered to: scalars keep their bits in `bits` (booleans 0 or 1, floats as bit patterns,
// characters as code points), strings their UTF-8 text, lists of u8 their bytes in `text`
// (copied whole, not a value a byte), other lists, records and tuples their elements, and
// variants, enums, options and results their case index in `bits` with the payload, where there
// is one, as the single element of `items`. Flags keep their bit set.

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::server_mods::wasm {

struct ComponentValue {
  std::uint64_t bits = 0;
  std::string text;
  std::vector<ComponentValue> items;

  static ComponentValue scalar(std::uint64_t bits) { return {bits, {}, {}}; }
  static ComponentValue boolean(bool b) { return scalar(b ? 1 : 0); }
  static ComponentValue f32(float v) { return scalar(std::bit_cast<std::uint32_t>(v)); }
  static ComponentValue f64(double v) { return scalar(std::bit_cast<std::uint64_t>(v)); }
  static ComponentValue string(std::string s) { return {0, std::move(s), {}}; }
  static ComponentValue aggregate(std::vector<ComponentValue> items) { return {0, {}, std::move(items)}; }
  // The same of the values given, moved in (a braced list copies each, nested items and all).
  template <class... Items>
  static ComponentValue aggregate_of(Items&&... items) {
    ComponentValue out;
    out.items.reserve(sizeof...(items));
    (out.items.push_back(std::forward<Items>(items)), ...);
    return out;
  }
  static ComponentValue case_of(std::uint32_t index) { return scalar(index); }
  static ComponentValue case_of(std::uint32_t index, ComponentValue payload) {
    return {index, {}, {std::move(payload)}};
  }
  static ComponentValue none() { return case_of(0); }
  static ComponentValue some(ComponentValue v) { return case_of(1, std::move(v)); }
  static ComponentValue ok() { return case_of(0); }
  static ComponentValue err(std::string message) { return case_of(1, string(std::move(message))); }

  float as_f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }
  double as_f64() const { return std::bit_cast<double>(bits); }
  std::uint32_t as_u32() const { return static_cast<std::uint32_t>(bits); }
  bool has_payload() const { return !items.empty(); }
  const ComponentValue& payload() const { return items.front(); }

  bool operator==(const ComponentValue&) const = default;
};

}  // namespace brenvik::server_mods::wasm
