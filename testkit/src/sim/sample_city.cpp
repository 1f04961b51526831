/*
 * Opens a disc image, builds its file system and streamed world, and exposes the world's collision
 * as a game::FrameCollision. The pieces live together in one heap-allocated Impl, and streaming
 * runs once, inside open, around the origin.
 */
#include "brenvik/testkit/sim/sample_city.hpp"

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/sim/frame/stream_frame_collision.hpp"
#include "brenvik/sim/stream/stream_update.hpp"

namespace brenvik::testkit::sim {

struct SampleCity::Impl {
  assets::AssetFs fs;
  brenvik::sim::StreamedWorld world;
  brenvik::sim::StreamFrameCollision frame;

  // Members are built in declaration order, so world must stay declared before frame, which is
  // constructed from it. Here world names the member, while w has already been moved from.
  Impl(assets::AssetFs f, brenvik::sim::StreamedWorld w) : fs(std::move(f)), world(std::move(w)), frame(world) {}
};

SampleCity::SampleCity(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SampleCity::~SampleCity() = default;

// Each step needs the one before it, and the first failure is returned as the error.
core::Result<std::unique_ptr<SampleCity>> SampleCity::open(const std::filesystem::path& iso, float load_radius) {
  auto disc = assets::open_disc(iso);
  if (!disc) return std::unexpected(std::move(disc.error()));
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) return std::unexpected(std::move(fs.error()));
  auto world = brenvik::sim::new_streamed_world(*fs, load_radius);
  if (!world) return std::unexpected(std::move(world.error()));
  auto impl = std::make_unique<Impl>(std::move(*fs), std::move(*world));
  const brenvik::sim::FocusPoint centre{0, 0, 0};
  brenvik::sim::sim_stream_update(impl->world, std::span(&centre, 1));
  return std::unique_ptr<SampleCity>(new SampleCity(std::move(impl)));
}

const game::FrameCollision& SampleCity::frame() const { return impl_->frame; }
std::size_t SampleCity::loaded_groups() const { return impl_->world.loaded.size(); }

}  // namespace brenvik::testkit::sim
