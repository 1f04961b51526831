/*
 * Converts a Stamp to and from its record text. Reading and writing both use the StampKey values
 * as indexes, so the enum, `stamp_keys` and `stamp_key_names` must keep the same order.
 */
#include "brenvik/mods/patch/stamp.hpp"

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/write.hpp"
#include "brenvik/core/ron/writer.hpp"
#include "brenvik/mods/patch/keys.hpp"

namespace brenvik::mods {
namespace {

constexpr std::uint32_t bit(StampKey key) { return 1u << static_cast<unsigned>(key); }

}  // namespace

// The key left_hand_drive is not in the required mask, so a stamp without it is accepted and that
// member keeps the value `out` came with.
Result<void> read(ron::Parser& p, Stamp& out) {
  return read_keyed_record(
      p, stamp_keys,
      [&out](ron::Parser& parser, std::size_t index) -> Result<void> {
        switch (static_cast<StampKey>(index)) {
          case StampKey::fingerprint: return ron::read(parser, out.fingerprint);
          case StampKey::vehicles: return ron::read(parser, out.vehicles);
          case StampKey::left_hand_drive: return ron::read(parser, out.left_hand_drive);
        }
        // Reached only when the index matches none of the keys above.
        return {};
      },
      bit(StampKey::fingerprint) | bit(StampKey::vehicles));
}

Result<Stamp> parse_stamp(std::string_view text) { return ron::parse<Stamp>(text); }

Result<std::string> write_stamp(const Stamp& stamp) {
  // Lines end in CR LF on every platform, as the layout names the line break itself.
  ron::Writer w(ron::Layout::pretty_lines("\r\n"));
  w.begin_record("Stamp");
  ron::write_field(w, stamp_key_names[static_cast<std::size_t>(StampKey::fingerprint)], stamp.fingerprint);
  ron::write_field(w, stamp_key_names[static_cast<std::size_t>(StampKey::vehicles)], stamp.vehicles);
  ron::write_field(w, stamp_key_names[static_cast<std::size_t>(StampKey::left_hand_drive)], stamp.left_hand_drive);
  w.end_record();
  return w.finish();
}

}  // namespace brenvik::mods
