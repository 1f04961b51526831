#include <algorithm>
#include <system_error>
#include <thread>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "police_road_blocks.hpp"
#include "world_log.hpp"
#include "world_threads.hpp"

namespace brenvik::multisim {
namespace {

core::Result<assets::CarTable> read_car_table(const assets::AssetFs& assets) {
  auto bytes = assets::read_patched_file(assets, "cars/cars.csv");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return assets::parse_cars_csv(*bytes);
}

// For a tile grid that can be rebuilt at another origin: the floating frames, unless the road
// network is in its plain form. Regions are cut only from the network's other form; a bubble
// without one drives the whole network in world coordinates, which matches its frame only at
// (0, 0), so such a city runs in one frame. A network that cannot be read leaves the frames
// floating without roads (no bubble gets traffic or pedestrians from it either).
std::unique_ptr<FloatingFrames> floating_frames_of(const assets::AssetFs& assets, const WorldOptions& options) {
  auto source = assets::memo_trn2_traffic_source(assets);
  if (source && !*source) return nullptr;
  auto floating = std::make_unique<FloatingFrames>();
  if (source) {
    floating->road_source = std::move(*source);
  } else {
    world_log().warn("multisim: no road network: {:#}", source.error());
  }
  if (auto parked = assets::read_car_clusters_compressed(assets)) {
    floating->parked_cars = std::move(*parked);
  } else {
    world_log().debug("multisim: no parked cars: {:#}", parked.error());
  }
  floating->build_at_once = options.load_at_once;
  return floating;
}

// Without floating frames and with the police on: the road blocks, loaded at once or on their
// own thread.
RoadBlockSource road_blocks_of(const assets::AssetFs& assets, const WorldOptions& options,
                               const ThreadStart& start_thread) {
  if (options.load_at_once) return road_block_source::Ready{std::make_shared<const RoadBlockList>(load_police_road_blocks(assets))};
  auto [sender, receiver] = road_block_channel();
  // The job owns the sending end and its own copy of the asset handles; the world keeps no handle
  // to the thread.
  auto job = std::make_shared<RoadBlockJob>(RoadBlockJob{std::move(sender), assets});
  const auto started = start_thread("multisim-roadblocks", [job] { road_block_thread(std::move(job->sender), job->assets); });
  if (!started) {
    world_log().warn("multisim: no police road blocks: {}", started.error().message());
    return road_block_source::Off{};
  }
  return road_block_source::Loading{std::move(receiver)};
}

std::vector<CarColorCount> car_colors_of(const assets::CarTable& table) {
  std::vector<CarColorCount> colors;
  colors.reserve(table.size());
  for (const assets::CarRow& row : table)
    colors.push_back({core::ascii_lowercase(row.file), static_cast<std::uint32_t>(std::max(row.color, 1))});
  return colors;
}

std::shared_ptr<const sim::CarClips> officer_car_clips_of(const assets::AssetFs& assets) {
  auto mocap = assets::memo_mocap_clips(assets);
  if (!mocap) {
    world_log().warn("multisim: no car clips for the officers: {:#}", mocap.error());
    return std::make_shared<const sim::CarClips>();
  }
  return std::make_shared<const sim::CarClips>(sim::build_car_clips(**mocap));
}

}  // namespace

core::Result<void> start_named_thread(std::string_view name, std::function<void()> job) {
  try {
    std::thread thread([name = std::string(name), job = std::move(job)] {
      core::set_thread_name(name);
      job();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    return core::fail("{}", e.what());
  }
}

core::Result<MultisimWorld> build_multisim_world(assets::AssetFs assets, const WorldOptions& options,
                                                 const ThreadStart& start_thread) {
  auto car_table = read_car_table(assets);
  if (!car_table) return std::unexpected(std::move(car_table.error()));
  auto streamed = sim::new_streamed_world(assets, options.stream_radius);
  if (!streamed) return std::unexpected(std::move(streamed.error()));

  MultisimWorld world;
  world.options = options;
  // The grid records its origin exactly when groups.dat is in its compressed form: only such a
  // grid can be rebuilt at another origin, so only then can the frames float.
  if (streamed->origin) world.floating = floating_frames_of(assets, options);
  if (world.floating) {
    // Region workers run on the world's own threads, joined when it goes.
    world.floating->workers.start = [threads = world.threads.get()](std::function<void()> job) {
      return threads->start("region-roads", std::move(job));
    };
    world.template_world = std::make_unique<sim::StreamedWorld>(std::move(*streamed));
  } else {
    world.streams.push_back(FrameStream{0, 0, std::move(*streamed)});
  }
  // With floating frames the police take their road blocks from the frame streams.
  if (!world.floating && options.police_on) world.road_blocks = road_blocks_of(assets, options, start_thread ? start_thread : world.start_thread);
  world.car_colors = car_colors_of(*car_table);
  world.officer_car_clips = officer_car_clips_of(assets);
  world.asset_cache = std::make_shared<AssetCache>(assets, *car_table, options.mod_vehicles, options.mark_drive_side);
  world.car_table = std::make_shared<const assets::CarTable>(std::move(*car_table));
  world.grouping.radius = options.bubble_radius;
  world.grouping.margin = options.bubble_margin;
  world.executor = &game::traffic::frame_pool_executor();
  world.assets = std::move(assets);
  return world;
}

}  // namespace brenvik::multisim
