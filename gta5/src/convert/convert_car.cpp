// The whole conversion of one car, stage after stage over its CarConverter.
#include "convert/stages.hpp"

namespace brenvik::gta5 {

core::Result<ConvertSummary> convert_car(CarConverter& c) {
  const LoadedCar car = BRENVIK_TRY(load_car(c));
  PartMap parts;
  add_to_part_map(parts, BRENVIK_TRY(collect_part_triangles(c, first_models(*car.fragment.drawable), car.shader_table,
                                                            kIdentity, std::nullopt)));
  BRENVIK_CHECK(add_wheels(c, car, parts));
  drop_far_triangles(c, parts);
  tyre_fallback(parts);
  const CarExtent extent = BRENVIK_TRY(measure_extent(parts));

  const Assembly assembly = assemble_parts(c, parts, extent);
  parts.clear();
  const auto [triangles, lod1_triangles] = build_lod_nodes(c, assembly);
  // The game's import refuses a car without its four tyres in the main level: such a car is a
  // failure here, not a converted car that the import rejects later.
  BRENVIK_CHECK(check_four_tyres(c.nodes));
  append_markers(c, assembly, extent);

  ConvertSummary summary;
  summary.notes = std::move(c.notes);
  c.notes.clear();
  summary.triangles = triangles;
  summary.lod1_triangles = lod1_triangles;
  summary.size = {extent.max_y - extent.min_y, 2 * extent.half_width, extent.top - extent.ground};
  return summary;
}

}  // namespace brenvik::gta5
