/*
 * Loads the traffic network and the double-precision car clusters through the asset file system.
 * The network is requested through get_or_load and comes back as a shared read-only pointer, while
 * the clusters are read and parsed on each call.
 */
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/network.hpp"

namespace brenvik::assets {

namespace {
constexpr std::string_view traffic_network_path = "traffic/trafficnetwork.dat";
}  // namespace

core::Result<std::shared_ptr<const TrafficNetwork>> memo_traffic_network(const AssetFs& fs) {
  return get_or_load<TrafficNetwork>(fs, traffic_network_path, [](const AssetFs& assets) -> core::Result<TrafficNetwork> {
    const auto bytes = BRENVIK_TRY(read_patched_file(assets, traffic_network_path));
    return parse_traffic_network(bytes);
  });
}

core::Result<std::optional<std::vector<PreciseCarCluster>>> read_car_clusters_compressed(const AssetFs& fs) {
  const auto bytes = BRENVIK_TRY(read_patched_file(fs, "traffic/carclusters.bin"));
  // An empty optional means the file was read but is not in the versioned form.
  return parse_precise_car_clusters(bytes);
}

}  // namespace brenvik::assets
