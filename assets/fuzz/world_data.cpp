// World data files can come from mods: any bytes must give a record or an error, never a crash,
// a read out of bounds or an allocation the file cannot account for. The first byte picks the
// reader; the rest is the file. Parsed records must keep their own invariants.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/assets/world/groups.hpp"

namespace {

using namespace brenvik::assets;

// Every query over a validated network stays inside its lists.
void query_network(const TrafficNetwork& net) {
  for (std::uint32_t n = 0; n < net.nodes.size(); ++n) (void)node_links(net, n);
  for (std::uint32_t l = 0; l < net.links.size(); ++l) {
    (void)link_points(net, l);
    (void)link_tiles(net, l);
    for (const std::uint32_t exit : link_exits(net, l))
      if (exit >= net.links.size()) std::abort();
    (void)link_exits_open(net, l);
  }
}

void traffic(std::span<const std::uint8_t> bytes) {
  if (auto net = parse_traffic_network(bytes)) query_network(*net);
  auto source = parse_trn2_traffic(bytes);
  if (!source || !validate_traffic_network(source->network)) return;
  for (const double half_size : {0.0, 50.0, 1e9}) {
    const TrafficWindow window = traffic_source_window(*source, 0, 0, half_size);
    if (!validate_traffic_network(window.network)) std::abort();
    query_network(window.network);
  }
}

void groups(std::span<const std::uint8_t> bytes) {
  auto index = parse_groups_dat(bytes);
  if (!index) return;
  for (std::uint32_t i = 0; i <= index->groups.size(); ++i) (void)tile_origin_cm(*index, i, 7, -3);
}

void car_grid(std::span<const std::uint8_t> bytes) {
  auto grid = parse_cargrid(bytes);
  if (!grid) return;
  if (grid->cells.size() != grid->width * grid->height) std::abort();
  for (const auto& cluster : grid->clusters) (void)cluster_car_models(*grid, cluster.number);
  for (const float x : {-1e9f, -4500.0f, 0.0f, 4499.9f, 1e9f})
    for (const float z : {-1e9f, -2250.0f, 0.0f, 1e9f}) (void)grid_cluster_at(*grid, x, 0.0f, z);
}

void car_table(std::span<const std::uint8_t> bytes) {
  if (auto table = parse_cars_csv(bytes))
    for (const auto& row : *table) (void)parse_paint_code(row);
}

void car_clusters(std::span<const std::uint8_t> bytes) {
  (void)parse_car_clusters(bytes);
  (void)parse_precise_car_clusters(bytes);
}

void zstd(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_if_zstd(bytes, std::size_t{1} << 20);
  if (decoded && decoded->size() > (std::size_t{1} << 20)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: traffic(bytes); break;
    case 1: groups(bytes); break;
    case 2: car_grid(bytes); break;
    case 3: car_table(bytes); break;
    case 4: car_clusters(bytes); break;
    default: zstd(bytes); break;
  }
  return 0;
}
