/*
 * Holds the car plan as constant tables and answers questions about paint from them. Two tables
 * list the cars, one for replacements and one for additions, and name their paints by word; a
 * third turns those words into colours, and a fourth picks a palette of further paints for an
 * added car. The tables are tied together by text alone, so a misspelt paint or palette key still
 * compiles and falls through to a default at run time. Nothing here changes after compilation, so
 * the functions can be called in any order and from any thread.
 */
#include "brenvik/gta5/pack/plan.hpp"

#include <algorithm>
#include <utility>

namespace brenvik::gta5 {
namespace {

// The first column is the lower-case name of the car being replaced and occurs once per row, while
// a model in the second may serve several rows: rumpo stands in for four cars, told apart partly
// by paint. The third column must be a name from kPaints. The last may be empty, even where
// another row with the same model fills it, as with burrito3 for prison and for fedex. The array
// size is part of the type: a row beyond it does not compile, so adding a car means raising the
// number as well.
constexpr std::array<ReplacementCar, 78> kReplacements = {{
    {"alfa", "ingot", "red", "BMW 3 TOURING"},
    {"bmw5", "sultan", "silver", "BMW M5"},
    {"bentley", "cognoscenti", "black", "BENTLEY FLYING SPUR"},
    {"charlie", "cog55", "grey", "BENTLEY CONTINENTAL"},
    {"voyager", "rocoto", "silver", "RANGE ROVER EVOQUE"},
    {"saxo", "brioso", "yellow", {}},
    {"fire", "firetruk", "red", "FIRE ENGINE"},
    {"punto", "issi2", "blue", "FIAT 500"},
    {"xr3i", "futo", "white", "TOYOTA AE86"},
    {"pig", "sheriff2", "white", "SHERIFF TAHOE"},
    {"ltransit", "burrito3", "white", "FORD TRANSIT"},
    {"mtransit", "rumpo", "white", "MERCEDES SPRINTER"},
    {"stransit", "rumpo", "white", "MERCEDES SPRINTER"},
    {"btold", "rumpo", "black", "MERCEDES SPRINTER"},
    {"mail", "rumpo", "mailred", "MERCEDES SPRINTER"},
    {"fedex", "burrito3", "white", "FORD TRANSIT"},
    {"clink", "burrito3", "white", "FORD TRANSIT"},
    {"accord", "asea", "silver", "HONDA ACCORD"},
    {"lexus", "schwarzer", "black", "MERCEDES CLS"},
    {"xj12", "windsor2", "navy", "ROLLS-ROYCE DAWN"},
    {"xj12mod", "windsor2", "green", "ROLLS-ROYCE DAWN"},
    {"parked2", "windsor2", "grey", {}},
    {"jeep", "mesa", "green", "JEEP WRANGLER"},
    {"jensenm3", "nightshade", "maroon", {}},
    {"jensensv8", "nightshade", "green", {}},
    {"esprit", "phoenix", "red", {}},
    {"merc280", "primo", "beige", "MERCEDES E-CLASS W124"},
    {"merc560", "primo2", "black", {}},
    {"parked1", "primo2", "grey", {}},
    {"merca", "dilettante", "silver", "TOYOTA PRIUS"},
    {"mercs", "schafter4", "black", "MERCEDES S-CLASS"},
    {"vr4", "kuruma", "orange", "MITSUBISHI LANCER EVO"},
    {"skyline", "lynx", "blue", "JAGUAR F-TYPE"},
    {"sky", "lynx", "white", "JAGUAR F-TYPE"},
    {"micra", "panto", "yellow", "SMART FORTWO"},
    {"peogout", "brawler", "orange", "LAND ROVER DEFENDER"},
    {"badboy", "omnis", "blue", "LANCIA STRATOS"},
    {"prison", "burrito3", "white", {}},
    {"prison2", "burrito3", "white", {}},
    {"range", "dubsta", "green", "MERCEDES G-CLASS"},
    {"range_tr", "huntley", "navy", "RANGE ROVER SPORT"},
    {"rover", "tornado", "cream", {}},
    {"roverp7", "tampa", "maroon", {}},
    {"saab", "zion", "grey", "AUDI S5"},
    {"frank", "zion", "silver", "AUDI S5"},
    {"saab93", "schafter5", "navy", "MERCEDES E-CLASS"},
    {"corola", "asea", "grey", "HONDA ACCORD"},
    {"space", "asea", "green", "HONDA ACCORD"},
    {"mr2", "sultanrs", "red", "SUBARU WRX STI"},
    {"tvr", "mamba", "green", "AC COBRA"},
    {"astravan", "stratum", "white", "AUDI A6 AVANT"},
    {"golfmod", "surge", "silver", "TESLA MODEL S"},
    {"golf", "blista", "blue", "VOLKSWAGEN GOLF"},
    {"laguna", "jackal", "grey", {}},
    {"parklag", "jackal", "navy", {}},
    {"cvectra", "police2", "white", "POLICE CHARGER"},
    {"unmarked", "police2", "black", "UNMARKED CHARGER"},
    {"cfiesta", "sheriff", "white", "SHERIFF CHARGER"},
    {"ctransit", "police3", "white", "POLICE INTERCEPTOR"},
    {"hiace", "burrito3", "white", "FORD TRANSIT"},
    {"lexus_ls", "felon", "silver", "LEXUS GS"},
    {"lex_tr", "felon", "grey", "LEXUS GS"},
    {"jake", "felon", "black", "LEXUS GS"},
    {"lexussc", "massacro2", "red", {}},
    {"johnny", "buffalo3", "blue", "DODGE CHARGER"},
    {"sd1gang", "ruiner", "black", "PONTIAC FIREBIRD"},
    {"elite", "ztype", "silver", "BUGATTI TYPE 57"},
    {"m250", "prototipo", "white", {}},
    {"sirion", "dilettante", "silver", "TOYOTA PRIUS"},
    {"civic", "blista2", "red", "HONDA CIVIC"},
    {"espace", "serrano", "grey", "MERCEDES GLA"},
    {"mz2", "bestiagts", "navy", "MERCEDES SLS"},
    {"saab9x", "seven70", "white", "ASTON MARTIN ONE-77"},
    {"r75gang", "schafter3", "grey", "MERCEDES C-CLASS"},
    {"r75", "schafter3", "silver", "MERCEDES C-CLASS"},
    {"zt", "washington", "green", "LINCOLN TOWN CAR"},
    {"venom", "osiris", "blue", "PAGANI HUAYRA"},
    {"capri", "chino", "brown", {}},
}};

// Here the first column is the pack model itself, once per row, followed by its main paint and the
// upper-case key that kLikePalettes is searched for. A model may also stand in kReplacements:
// stratum does, in white there and in blue here. LORRY and SDBUS have no palette row, so phantom,
// flatbed and pbus keep their single paint. As above, the array size has to follow the number of
// rows.
constexpr std::array<ExtraCar, 56> kExtraCars = {{
    {"adder", "blue", "TVR", "BUGATTI VEYRON", "Rich"},
    {"nero", "red", "TVR", "BUGATTI CHIRON", "Rich"},
    {"t20", "orange", "TVR", "MCLAREN P1", "Soho"},
    {"reaper", "white", "TVR", "LAMBORGHINI HURACAN", "City"},
    {"zentorno", "black", "TVR", "LAMBORGHINI SESTO ELEMENTO", "Rich"},
    {"fmj", "silver", "TVR", "KOENIGSEGG AGERA", "Sport"},
    {"infernus", "red", "TVR", "LAMBORGHINI MURCIELAGO", "Soho"},
    {"pfister811", "grey", "TVR", "PORSCHE 918", "City"},
    {"ninef", "silver", "TVR", "AUDI R8", "Rich"},
    {"carbonizzare", "red", "TVR", "FERRARI CALIFORNIA", "Soho"},
    {"banshee2", "orange", "TVR", "DODGE VIPER", "Sport"},
    {"bullet", "white", "TVR", "FORD GT", "Generic"},
    {"superd", "black", "MERCS", "ROLLS-ROYCE PHANTOM", "Rich"},
    {"windsor", "silver", "MERCS", "ROLLS-ROYCE WRAITH", "Rich"},
    {"cogcabrio", "blue", "BENTLEY", "BENTLEY CONTINENTAL GTC", "Rich"},
    {"cognoscenti2", "black", "BENTLEY", "BENTLEY MULSANNE", "Business"},
    {"exemplar", "grey", "BMW5", "AUDI A7", "City"},
    {"tampa2", "red", "TVR", "FORD MUSTANG", "Soho"},
    {"le7b", "white", "TVR", "PAGANI ZONDA", "Sport"},
    {"sheava", "blue", "TVR", "FERRARI LAFERRARI", "Rich"},
    {"tyrus", "green", "TVR", "MCLAREN F1 GTR", "Sport"},
    {"coquette3", "red", "TVR", "CHEVROLET CORVETTE C2", "Soho"},
    {"comet2", "silver", "TVR", "PORSCHE 911", "Generic"},
    {"verlierer2", "grey", "TVR", "ASTON MARTIN VANTAGE", "PoorSouth"},
    {"monroe", "red", "TVR", "LAMBORGHINI MIURA", "Rich"},
    {"casco", "beige", "TVR", "JAGUAR E-TYPE", "Soho"},
    {"stingergt", "red", "TVR", "FERRARI 250 GTO", "Sport"},
    {"feltzer3", "silver", "TVR", "MERCEDES 300 SL", "Rich"},
    {"banshee", "blue", "MR2", "DODGE VIPER RT", "Generic"},
    {"blista3", "yellow", "MR2", "FIAT 500 ABARTH", "Generic"},
    {"gresley", "black", "RANGE_TR", "JEEP GRAND CHEROKEE", "Rich"},
    {"habanero", "white", "RANGE_TR", "LEXUS RX", "Generic"},
    {"granger", "black", "RANGE_TR", "CHEVROLET SUBURBAN", "Delivery"},
    {"fq2", "grey", "RANGE_TR", "INFINITI FX", "Generic"},
    {"xls", "white", "RANGE_TR", "BMW X5", "Rich"},
    {"mesa3", "green", "JEEP", "JEEP WRANGLER RUBICON", "PoorNorth"},
    {"stratum", "blue", "BMW5", "AUDI A6 AVANT", "Generic"},
    {"buccaneer", "maroon", "JENSENM3", {}, "PoorSouth"},
    {"dukes", "orange", "JENSENM3", "DODGE CHARGER RT", "YardiesNorth"},
    {"dukes2", "black", "JENSENM3", "DODGE CHARGER DAYTONA", "YardiesSouth"},
    {"faction", "red", "JENSENM3", "CHEVROLET MONTE CARLO", "bethnalNorth"},
    {"manana", "cream", "ROVER", {}, "PoorNorth"},
    {"stalion2", "blue", "JENSENM3", "FORD MUSTANG BOSS", "bethnalSouth"},
    {"tornado2", "beige", "ROVER", "CHEVROLET BEL AIR", "PoorSouth"},
    {"voodoo", "maroon", "ROVER", "CHEVROLET IMPALA", "YardiesNorth"},
    {"regina", "white", "ROVER", "BUICK ESTATE", "PoorNorth"},
    {"slamvan", "black", "PICKUP", "CHEVROLET C10", "PoorSouth"},
    {"sandking2", "red", "PICKUP", "FORD F-350", "Delivery"},
    {"kuruma2", "silver", "VR4", "MITSUBISHI LANCER EVO ARMOURED", "Triads"},
    {"tropos", "white", "VR4", "LANCIA 037", "Triads"},
    {"warrener", "grey", "SKYLINE", "DATSUN 510", "Triads"},
    {"zion2", "blue", "MR2", "AUDI S5 CABRIOLET", "Triads"},
    {"jester2", "navy", "TVR", "TOYOTA SUPRA", "Triads"},
    {"phantom", "red", "LORRY", "PETERBILT", "Delivery"},
    {"flatbed", "white", "LORRY", "FLATBED TRUCK", "Delivery"},
    {"pbus", "white", "SDBUS", "SCHOOL BUS", "PostOffice"},
}};

// A paint word and its red, green and blue parts, each from 0 to 1.
struct Paint {
  std::string_view name;
  std::array<float, 3> rgb;
};
// Every paint word used in the car tables and the palettes has a row here. The mail van has its
// own mailred, brighter than red at 0.72 against 0.58. If the size were set higher than the number
// of rows, the spare rows would have an empty name and zero colour, and a search for an empty name
// would find one of them.
constexpr std::array<Paint, 15> kPaints = {{
    {"silver", {0.66f, 0.67f, 0.68f}}, {"black", {0.04f, 0.04f, 0.045f}}, {"white", {0.88f, 0.88f, 0.86f}},
    {"blue", {0.08f, 0.16f, 0.42f}},   {"navy", {0.04f, 0.06f, 0.16f}},   {"red", {0.58f, 0.05f, 0.04f}},
    {"green", {0.06f, 0.24f, 0.12f}},  {"grey", {0.32f, 0.33f, 0.35f}},   {"maroon", {0.32f, 0.05f, 0.07f}},
    {"beige", {0.66f, 0.6f, 0.46f}},   {"yellow", {0.86f, 0.72f, 0.12f}}, {"orange", {0.8f, 0.36f, 0.06f}},
    {"brown", {0.3f, 0.18f, 0.1f}},    {"cream", {0.84f, 0.8f, 0.66f}},   {"mailred", {0.72f, 0.04f, 0.03f}},
}};

// The palettes are lists of kPaints names without repeats. Their order is the order in which
// extra_car_paints hands the paints out, and nothing checks the words against kPaints, so a new
// one needs a row there too.
constexpr std::array<std::string_view, 8> kSportsPalette = {"red", "yellow", "black", "white", "blue", "silver", "orange", "green"};
constexpr std::array<std::string_view, 6> kLuxuryPalette = {"black", "silver", "navy", "grey", "white", "maroon"};
constexpr std::array<std::string_view, 8> kSaloonPalette = {"silver", "black", "white", "blue", "grey", "red", "green", "navy"};
constexpr std::array<std::string_view, 7> kClassicPalette = {"red", "cream", "green", "blue", "maroon", "black", "beige"};

// Maps the third column of kExtraCars to a palette. Spans let palettes of six, seven and eight
// names share one element type; they point at the arrays above, which live as long as the program.
// The keys are compared exactly, so "tvr" would not find the TVR row.
constexpr std::array<std::pair<std::string_view, std::span<const std::string_view>>, 12> kLikePalettes = {{
    {"TVR", kSportsPalette},     {"MR2", kSportsPalette},      {"VR4", kSportsPalette},  {"SKYLINE", kSportsPalette},
    {"MERCS", kLuxuryPalette},   {"BENTLEY", kLuxuryPalette},  {"BMW5", kSaloonPalette}, {"RANGE_TR", kSaloonPalette},
    {"JEEP", kSaloonPalette},    {"PICKUP", kSaloonPalette},   {"JENSENM3", kClassicPalette}, {"ROVER", kClassicPalette},
}};

// Gives a pointer into the constant table, which stays valid, or null for an unknown word. The
// match is exact, including case.
const Paint* find_paint(std::string_view name) {
  const auto it = std::find_if(kPaints.begin(), kPaints.end(), [&](const Paint& p) { return p.name == name; });
  return it != kPaints.end() ? &*it : nullptr;
}

}  // namespace

// Both spans view the constant tables directly, in row order, so callers may keep them without
// copying.
std::span<const ReplacementCar> replacement_plan() { return kReplacements; }
std::span<const ExtraCar> extra_car_plan() { return kExtraCars; }

// An unknown word is not an error: it gives a light grey near silver, (0.6, 0.61, 0.62), so a
// caller that must notice a bad name has to check for it separately.
std::array<float, 3> paint_colour(std::string_view paint) {
  const Paint* p = find_paint(paint);
  return p ? p->rgb : std::array<float, 3>{0.6f, 0.61f, 0.62f};
}

// Lists the main paint first, then the palette's other paints in palette order. A red MR2 gives
// red, yellow, black, white, blue, silver, orange and green, eight in all; a beige TVR gives nine,
// since beige is not in the sports palette. The result holds views, and the first may be the
// caller's own text, which therefore has to outlive the list.
std::vector<std::string_view> extra_car_paints(std::string_view paint, std::string_view like) {
  // Starting with one entry means the result is never empty, whatever the arguments.
  std::vector<std::string_view> out = {find_paint(paint) ? paint : "silver"};
  const auto row = std::find_if(kLikePalettes.begin(), kLikePalettes.end(), [&](const auto& r) { return r.first == like; });
  // A key without a palette leaves just the main paint, as for LORRY.
  if (row == kLikePalettes.end()) return out;
  for (const std::string_view name : row->second)
    if (name != paint) out.push_back(name);
  return out;
}

}  // namespace brenvik::gta5
