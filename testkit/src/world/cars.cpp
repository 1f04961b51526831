/*
 * Produces car test data in several forms: CSV rows, the car grid text, and car cluster binaries
 * in a plain and a versioned layout. The two binary layouts carry the same PlacedCar fields but
 * store the code and position at different widths.
 */
#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::testkit::world {

// Fills all 28 columns with defaults first, then puts the name and file into columns 0 and 1.
CarsCsvRow car_row(std::string_view name, std::string_view file) {
  CarsCsvRow row;
  const char* defaults[28] = {"",    "",     "120", "6500", "160", "YES", "R",   "1200", "4",    "WATER",
                              "2",   "5800", "0.4", "0.8",  "0.2", "0.5", "0.3", "4",    "1",    "0.25",
                              "1.0", "1.0",  "0",   "CIVIC", "0.7", "90",  "3",   "r.g.b"};
  for (std::size_t i = 0; i < 28; ++i) row.fields[i] = defaults[i];
  row[0] = std::string(name);
  row[1] = std::string(file);
  return row;
}

std::string cars_csv(const std::vector<CarsCsvRow>& rows, std::string_view line_end) {
  std::string text(cars_csv_header);
  text += line_end;
  for (const auto& row : rows) {
    for (const auto& field : row.fields) {
      text += field;
      // Every field, the last included, is followed by a comma, so END becomes a column of its
      // own.
      text += ',';
    }
    text += "END";
    text += line_end;
  }
  return text;
}

// Line order is fixed: the size, the cells, the cluster definitions, then the optional end line.
// When quoted is set, the quotes surround the whole line, not each value.
std::string cargrid_text(const CarGridSpec& spec) {
  const std::string quote = spec.quoted ? "\"" : "";
  auto line = [&](const std::string& piece) { return quote + piece + quote + "\r\n"; };
  std::string text = line(std::to_string(spec.width) + "," + std::to_string(spec.height));
  for (const auto& [cluster, aux] : spec.cells) text += line(std::to_string(cluster) + "," + std::to_string(aux));
  for (const auto& cluster : spec.clusters) {
    std::string definition = std::to_string(cluster.number) + "," + cluster.name + "=";
    // Entries are joined by commas, so number 3, name A and entries x and y give 3,A=x,y.
    for (std::size_t i = 0; i < cluster.entries.size(); ++i) definition += (i ? "," : "") + cluster.entries[i];
    text += line(definition);
  }
  if (spec.end_marker) text += line("0,END");
  return text;
}

Bytes carclusters_plain(const std::vector<PlacedCar>& cars) {
  ByteWriter w;
  // The explicit length 8 keeps the trailing zero byte, which a length taken from the literal
  // would drop.
  w.raw(std::string_view("carclus\0", 8)).u32(0).u32(static_cast<std::uint32_t>(cars.size()));
  for (const auto& car : cars) {
    // The code keeps only its low 16 bits and positions shrink to float; carclusters_body stores
    // both at 32 and 64 bits.
    w.fixed_text(car.name, 10).u16(static_cast<std::uint16_t>(car.code));
    w.f32(static_cast<float>(car.x)).f32(static_cast<float>(car.y)).f32(static_cast<float>(car.z));
    w.u32(car.value0).f32(car.value1).u32(car.value2).u32(car.value3);
  }
  return w.take();
}

Bytes carclusters_body(const std::vector<PlacedCar>& cars, std::uint32_t version) {
  ByteWriter w;
  w.u32(version).u32(static_cast<std::uint32_t>(cars.size()));
  for (const auto& car : cars) {
    w.fixed_text(car.name, 12).u32(car.code).f64(car.x).f64(car.y).f64(car.z);
    w.u32(car.value0).f32(car.value1).u32(car.value2).u32(car.value3);
  }
  return w.take();
}

Bytes carclusters_versioned(const std::vector<PlacedCar>& cars, Payload payload) {
  return versioned_file(carclu2_magic, carclusters_body(cars), payload);
}

}  // namespace brenvik::testkit::world
