#pragma once
// The sample city's streamed world around its centre, read from a disc image that
// make-sample-disc wrote, with the frame collision over it: the world the vehicle benchmarks
// drive on.

#include <filesystem>
#include <memory>

#include "brenvik/core/error.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::testkit::sim {

class SampleCity {
 public:
  static core::Result<std::unique_ptr<SampleCity>> open(const std::filesystem::path& iso, float load_radius = 600);
  ~SampleCity();

  const game::FrameCollision& frame() const;
  std::size_t loaded_groups() const;

 private:
  struct Impl;
  explicit SampleCity(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvik::testkit::sim
