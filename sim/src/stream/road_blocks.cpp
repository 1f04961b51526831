#include "brenvik/sim/stream/road_blocks.hpp"

#include <string>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& stream_log() {
  static const core::log::Logger logger("brenvik_sim::stream");
  return logger;
}

}  // namespace

core::Result<TileFile> read_world_tile(const assets::AssetFs& assets, std::uint32_t group) {
  const std::string path = "bigfiles/" + std::to_string(group) + ".big";
  core::Bytes bytes = BRENVIK_TRY(assets::read_patched_file(assets, path));
  auto decoded = assets::decode_if_zstd(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error().context(path)));
  // Moving the vector keeps its buffer, so a view of it stays valid; the compressed file is not
  // kept beside its content.
  if (decoded->is_owned()) bytes = {};
  return TileFile{std::move(bytes), std::move(*decoded)};
}

std::vector<RoadBlockGroup> read_tile_road_blocks(const assets::AssetFs& assets, std::int32_t tile) {
  const std::string path = "bigfiles/" + std::to_string(tile) + ".big";
  auto fail = [&](const core::Error& error) {
    // The empty list stands for the tile, but a broken file should not pass without a word.
    stream_log().warn("road blocks: {}: {:#}", path, error);
    return std::vector<RoadBlockGroup>{};
  };
  if (tile < 0) return fail(core::Error("no such tile"));
  auto bytes = read_world_tile(assets, static_cast<std::uint32_t>(tile));
  if (!bytes) return fail(bytes.error());
  auto runs = assets::parse_road_blocks(bytes->bytes());
  if (!runs) return fail(runs.error());
  std::vector<RoadBlockGroup> out;
  for (auto& run : *runs)
    if (auto group = collect_tile_road_blocks(run.end_value, std::move(run.blocks))) out.push_back(std::move(*group));
  return out;
}

std::optional<RoadBlockGroup> collect_tile_road_blocks(std::uint32_t id, std::vector<assets::TileRoadBlock> records) {
  float sx = 0, sy = 0, sz = 0;
  std::uint32_t filled = 0;
  for (const auto& r : records) {
    if (!r.filled) continue;
    sx += r.x * 0.01f;
    sy += r.y * 0.01f;
    sz += r.z * 0.01f;
    ++filled;
  }
  if (filled == 0) return std::nullopt;
  const auto n = static_cast<float>(filled);
  return RoadBlockGroup{std::move(records), id, {sx / n, sy / n, sz / n}};
}

}  // namespace brenvik::sim
