/*
 * Reads species names and tree records out of one byte buffer into a TreeSet. The buffer holds a
 * 32-bit species count, that many 32-byte names, then 32-byte records whose number the caller
 * passes in. The total size is checked before anything is allocated, and one bad name or record
 * fails the whole parse.
 */
#include "brenvik/assets/trees/trees.hpp"

#include <cmath>
#include <cstring>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {

using core::load_le;

core::Result<TreeSet> parse_trees(std::span<const std::uint8_t> data, std::uint32_t count) {
  if (data.size() < 4) return core::fail("trees: no species count");
  const std::uint32_t species = load_le<std::uint32_t>(data.data());
  // The sums are 64-bit, so 32-bit counts cannot wrap them; passing here bounds the allocations
  // and reads below. Extra bytes at the end are accepted.
  if (data.size() < 4 + 32 * std::uint64_t{species} + 32 * std::uint64_t{count})
    return core::fail("trees: {} bytes for {} species and {} trees", data.size(), species, count);

  TreeSet set;
  set.species.reserve(species);
  for (std::uint32_t i = 0; i < species; ++i) {
    const std::uint8_t* at = data.data() + 4 + 32 * std::size_t{i};
    const void* nul = std::memchr(at, 0, 32);
    // A name that fills all 32 bytes has no terminator.
    const std::string_view name(reinterpret_cast<const char*>(at), nul ? static_cast<const std::uint8_t*>(nul) - at : 32);
    if (!core::is_valid_utf8(name))
      return std::unexpected(core::Error("invalid utf-8 sequence").context("trees: a species name is not UTF-8"));
    set.species.emplace_back(name);
  }
  set.trees.resize(count);
  const std::uint8_t* records = data.data() + 4 + 32 * std::size_t{species};
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint8_t* at = records + 32 * std::size_t{j};
    TreeRecord& tree = set.trees[j];
    tree.position = {load_le<float>(at), load_le<float>(at + 4), load_le<float>(at + 8)};
    tree.params = {load_le<float>(at + 12), load_le<float>(at + 16)};
    tree.word = load_le<std::uint32_t>(at + 24);
    tree.species = load_le<std::uint16_t>(at + 28);
    bool finite = true;
    for (float f : tree.position) finite = finite && std::isfinite(f);
    for (float f : tree.params) finite = finite && std::isfinite(f);
    if (!finite || tree.species >= species) return core::fail("trees: record {} is bad", j);
  }
  return set;
}

}  // namespace brenvik::assets
