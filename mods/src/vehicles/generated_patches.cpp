/*
 * Writes the text of two patches, one for the car table and one for the car grid. patch_row turns
 * a vehicle definition into column values, which CarsPatchText formats as an entry that changes a
 * car or adds one, while add_to_grid gathers file names under district keys. Names and values are
 * quoted only when the text is written. Entries pile up in call order, and text() leaves them in
 * place.
 */
#include "brenvik/mods/vehicles/generated_patches.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

std::string f32_text(float value) { return core::format_float(value, core::FloatForm::display); }

std::string row_entries(const PatchRow& row) {
  std::string out;
  for (const auto& [column, value] : row) {
    if (!out.empty()) out += ", ";
    out += core::quote(column) + ": " + core::quote(value);
  }
  return out;
}

// Commas and line breaks would split the table's row.
std::string table_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == ',' || c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string car_file_name(std::string_view folder_name) { return core::ascii_uppercase(folder_name); }

// Only values that the definition gives become columns; an absent one gets no entry at all.
PatchRow patch_row(const VehicleDef& def) {
  PatchRow row;
  auto put = [&](const char* column, const std::optional<float>& value) {
    if (value) row[column] = f32_text(*value);
  };
  put("weight", def.mass);
  put("hp", def.power);
  put("max_rev", def.max_rev);
  // One setting fills both columns, so the two cannot drift apart.
  put("rpm", def.max_rev);
  put("speed", def.top_speed);
  put("brake", def.brakes);
  put("cog", def.cog);
  put("suspension", def.suspension);
  put("damper", def.damper);
  put("turning", def.steering);
  if (def.grip) {
    // A grip of 1.0 gives a width of 280, and each 0.1 more adds 220, so 1.1 gives 500.
    const float width = (*def.grip + (-1.0f)) * 2200.0f + 280.0f;
    row["w_width"] = f32_text(width);
  }
  put("dmg_in", def.damage);
  if (def.name) row["name"] = table_text(*def.name);
  if (def.drive) {
    // Indexed by the numeric value of `drive`, so the letters must keep the order of that enum.
    static constexpr const char* letters[] = {"F", "R", "A"};
    row["traction"] = letters[static_cast<int>(*def.drive)];
  }
  if (def.traffic && def.traffic->max_active) row["max_active"] = std::to_string(*def.traffic->max_active);
  return row;
}

void add_to_grid(GridAdditions& grid, const std::string& file, const Traffic& traffic) {
  // Weight is expressed by repetition: 3 lists the file three times under each key. Zero counts as
  // 1 and anything above 8 as 8.
  const std::uint32_t copies = traffic.weight == 0 ? 1 : traffic.weight > 8 ? 8 : traffic.weight;
  auto add = [&](const std::string& key) { grid[key].insert(grid[key].end(), copies, file); };
  // A vehicle without districts goes under the key "*" alone.
  if (traffic.districts.empty()) add("*");
  for (const std::string& district : traffic.districts) add(district);
}

void CarsPatchText::replace(const std::string& file, const PatchRow& row) {
  set_ += fmt::format("        {}: {{ {} }},\n", core::quote(file), row_entries(row));
}

void CarsPatchText::add(const std::string& file, const std::string& like, const PatchRow& row) {
  add_ += fmt::format("        (file: {}, like: {}, set: {{ {} }}),\n", core::quote(file), core::quote(like),
                      row_entries(row));
}

std::string CarsPatchText::text() const {
  return "(\n    set: {\n" + set_ + "    },\n    add: [\n" + add_ + "    ],\n)\n";
}

std::string cargrid_patch_text(const GridAdditions& grid) {
  std::string entries;
  for (const auto& [key, files] : grid) {
    if (!entries.empty()) entries += ", ";
    entries += core::quote(key) + ": [";
    for (std::size_t i = 0; i < files.size(); ++i) entries += (i ? ", " : "") + core::quote(files[i]);
    entries += "]";
  }
  return "(add: { " + entries + " })\n";
}

}  // namespace brenvik::mods
