/*
 * Writes the two text files that make a build folder a mod: a fixed mod.ron, and a patch for the
 * car grid derived from the disc's own copy. For the patch, the disc's bytes are decoded to UTF-8,
 * cut into quoted strings, parsed into a map from district to car names, and rendered as text.
 * Parsing and rendering work on strings alone; only the two write functions touch the disk, and
 * neither needs the other to have run.
 */
#include "brenvik/gta5/pack/pack_mod.hpp"

#include <algorithm>
#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "unicode_case.hpp"

namespace brenvik::gta5 {
namespace {

constexpr std::string_view kModRon =
    "// Personal use only: the models come from a third-party GTA V car pack\n"
    "// (Mega Realistic Car Pack 4.0, assembled from many authors' mods) and must\n"
    "// not be redistributed. Built by the mod manager from the user's own download.\n"
    "(\n"
    "    id: \"gta5-realistic-cars\",\n"
    "    name: \"GTA V realistic car pack\",\n"
    "    version: \"0.1.0\",\n"
    "    api_version: \"0.44.0\",\n"
    "    description: Some(\"Replaces the cars with models from the GTA V Mega Realistic Car Pack 4.0 and adds the "
    "rest of the pack to traffic. Buses, the black cab, the ambulance and the work vehicles stay original.\"),\n"
    ")\n";

// A Latin-1 byte is the code point of the same number, so 0xE9 becomes 0xC3 0xA9. The cast to
// unsigned char keeps bytes from 0x80 up from turning negative.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) core::append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

bool ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b". The pieces are views, so the text must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the tail is pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == at) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

core::Result<void> system_result(const std::error_code& ec) {
  if (ec) return core::fail(ec.message());
  return {};
}

}  // namespace

// Takes strings of the form number,district=cars and skips others without an error:
// "3,Soho=tvr,7,mr2" gives Soho the list TVR, MR2, TVR, MR2.
DistrictMap cargrid_districts(std::string_view latin1) {
  const std::string text = latin1_to_utf8(latin1);
  const std::vector<std::string_view> pieces = split(text, '"');
  DistrictMap districts;
  // Splitting at the quotes leaves the quoted contents at the odd positions.
  for (std::size_t i = 1; i < pieces.size(); i += 2) {
    const std::string_view piece = pieces[i];
    const std::size_t comma = piece.find(',');
    if (comma == std::string_view::npos) continue;
    const std::string_view rest = piece.substr(comma + 1);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) continue;
    if (!ascii_digits(core::trim(piece.substr(0, comma)))) continue;
    std::vector<std::string> cars;
    for (const std::string_view entry : split(rest.substr(equals + 1), ',')) {
      const std::string_view name = core::trim(entry);
      if (name.empty() || ascii_digits(name)) continue;
      cars.push_back(unicode_uppercase(name));
    }
    if (cars.empty()) continue;
    // Fixed before the loop, because the list grows while it is being copied onto its own end.
    const std::size_t own = cars.size();
    for (std::size_t k = 0; k < own; ++k) cars.push_back(cars[k]);
    // A later string for the same district replaces the earlier one.
    districts.insert_or_assign(std::string(core::trim(rest.substr(0, equals))), std::move(cars));
  }
  return districts;
}

std::string cargrid_patch_text(const DistrictMap& districts) {
  std::string text =
      "// Every district's own cars twice more: the extra pack cars (one entry\n"
      "// each, at most one at a time) stay a small share of the traffic.\n"
      "(\n";
  // An empty map closes on the same line: a lone comma after "add: {" would not read back.
  if (districts.empty()) return text + "    add: {},\n)\n";
  text += "    add: {\n";
  bool first = true;
  for (const auto& [district, cars] : districts) {
    // The comma goes before every district but the first; the closing text supplies the last one.
    if (!first) text += ",\n";
    first = false;
    std::string list;
    for (const std::string& car : cars) list += (list.empty() ? "" : ", ") + quote_string(car);
    text += "        " + quote_string(district) + ": [" + list + "]";
  }
  return text + ",\n    },\n)\n";
}

core::Result<void> write_pack_mod_ron(const std::filesystem::path& build_folder) {
  return core::write_file_atomic(build_folder / "mod.ron", kModRon);
}

core::Result<void> write_cargrid_patch(const assets::Disc& disc, const std::filesystem::path& build_folder) {
  const auto bytes = BRENVIK_TRY_CTX(assets::read_disc_file(disc, "cars/grid/cargrid.txt"), "cars/grid/cargrid.txt");
  const std::string text =
      cargrid_patch_text(cargrid_districts({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  const std::filesystem::path folder = build_folder / "data" / "ee" / "cars" / "grid";
  std::error_code ec;
  // The error_code overload reports failure as a value instead of throwing; folders that already
  // exist are no error.
  std::filesystem::create_directories(folder, ec);
  BRENVIK_CHECK(system_result(ec));
  return core::write_file_atomic(folder / "cargrid.txt.patch.ron", text);
}

}  // namespace brenvik::gta5
