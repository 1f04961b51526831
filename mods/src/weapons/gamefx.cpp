/*
 * Holds the fixed table of effect names and finds an entry by a name that a mod wrote. gamefx_name
 * compares the name with each entry in table order, both with and without the part before the
 * colon, and returns the table's own spelling. The table is constant, so both functions can be
 * called without locking.
 */
#include "brenvik/mods/weapons/gamefx.hpp"

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/names.hpp"

namespace brenvik::mods {
namespace {

// The order and the repeats are part of the table: group:LASER stands at several positions, so a
// name does not lead back to a single index. The array's length comes from gamefx_count; an entry
// too many does not compile, but one too few would leave an empty name at the end.
constexpr std::array<std::string_view, gamefx_count> table{
    "group:STAoillampFLAME",
    "source:CARtyresmoke",
    "source:CARexhaust",
    "group:CARradsmokeK",
    "group:CARsparks",
    "group:CARglass_F",
    "group:CARglass_S",
    "group:CARfrag",
    "source:CARengfire1",
    "group:CARengfire",
    "group:GUNflashP",
    "group:GUNflashM",
    "group:GUNimpact1",
    "group:GUNimpact2",
    "group:NPCfireLIMB",
    "group:NPCfire",
    "group:STApaletW",
    "group:STApaletP",
    "group:STAoildrum",
    "source:STAexplode",
    "group:BLOsquib",
    "group:STAextingush",
    "group:STAoxysetLEAK",
    "group:STAoxysetBANG",
    "group:STAgndFIRE",
    "group:STAoillampFLAME",
    "group:STArestFIRE3226",
    "group:CUTspitBLOOD",
    "group:CUTcigarEX",
    "group:CUTcigarIDLE",
    "group:CUTfagEX",
    "group:CUTfagIDLE",
    "group:CUTcoffee",
    "group:DYNoillampFIRE",
    "group:DYNglasscase1",
    "group:DYNglasscase2",
    "group:STAmansionSMOKE",
    "group:DYNtvBANG",
    "group:DYNvaseBREAK",
    "group:LASER",
    "group:TEARGAS",
    "group:WEATHERrain",
    "group:DYNboilerLEAK",
    "group:FIREBALL01",
    "source:GENglass",
    "source:DYNboilerFLAME",
    "group:STAoxysetBANGs",
    "group:STAoxysetBANGm",
    "group:STAoxysetBANGl",
    "group:DYNammocase1",
    "group:DYNammocase2",
    "group:DYNbusstopGLASS",
    "group:DYNglasstable",
    "group:DYNtvBANG",
    "group:STAcrackSMOKE",
    "group:CARburnsmoke1",
    "group:DYNboilerVAPOUR",
    "group:DYNammo",
    "group:CARburnsmoke2",
    "group:CARwindowSf",
    "group:CARwindowSrs",
    "group:CARwindowSls",
    "group:CARwindowSr",
    "group:DYNmolotov1",
    "group:DYNmolotov2",
    "group:STAfountain1",
    "group:STArestEXT",
    "group:STAfountain1",
    "group:LASER",
    "group:LASER",
    "group:LASER",
    "group:LASER",
    "group:STAdusty",
    "group:STAdustyS",
    "group:CARtyre1",
    "group:CARwheel",
    "group:CARradsmokeW2",
    "group:STAcraneDUST",
    "source:CARgravelDUST",
    "source:DYNricochet",
    "group:DYNdrinkFIRE",
    "group:STAgndFIREns",
    "group:DYNglasspanel",
    "group:CARburnsmoke3",
    "group:DYNammocase3",
    "group:STAferExplode",
    "source:STAgndSMOKE",
    "group:SIMdust",
    "source:DYNpig",
    "group:DYNfertBARREL",
    "group:STAfountain3",
    "group:STAwaterLEAK",
    "group:DYNtvBANG",
    "group:DYNtvBANG",
    "group:DYNrestGLASS1",
    "group:DYNrestGLASS2",
    "group:DYNrestGLASS3",
    "group:DYNmissile",
    "source:STAexplode",
    "source:STAexplode1",
    "group:STAoxysetBANGm",
    "group:DYNvaseBREAK",
    "group:CIGidle",
    "group:NPCspit",
};

}  // namespace

// Hands out a reference to the constant table, which lives as long as the program, so callers may
// keep it or views of its entries.
const std::array<std::string_view, gamefx_count>& gamefx_table() { return table; }

// The result views the table and not the argument, so it stays valid after the caller's string is
// gone. Where entries repeat, the first match is returned, which has the same text.
core::Result<std::string_view> gamefx_name(std::string_view name) {
  // Only valid UTF-8 is trimmed. Other bytes are compared as they came, and the error below
  // decodes them lossily so that the message stays readable.
  const std::string_view trimmed = core::is_valid_utf8(name) ? core::trim(name) : name;
  for (const std::string_view entry : table) {
    // For group:CARsparks the colon is at 5, so the rest from 6 is CARsparks, and carsparks finds
    // it too. An entry without a colon would be compared whole, since npos + 1 wraps to 0.
    const std::string_view after_colon = entry.substr(entry.find(':') + 1);
    if (core::equals_ignoring_ascii_case(entry, trimmed) || core::equals_ignoring_ascii_case(after_colon, trimmed))
      return entry;
  }
  return core::fail("no GAMEfx group {}", core::quote(core::decode_utf8_lossy(trimmed)));
}

}  // namespace brenvik::mods
