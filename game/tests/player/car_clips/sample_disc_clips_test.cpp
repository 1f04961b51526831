// The root tracks of the sample disc's clips for getting into and out of a car.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/game/player/car_clips/car_clip_track.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::game {
namespace {

// The pointer leads into `clips`, so it is good only as long as they are. An entry with the right
// id but another kind of content is passed over, and null means no clip was found.
const assets::Clip* find_clip(const assets::MocapClips& clips, std::uint32_t id) {
  for (const auto& group : clips)
    for (const auto& entry : group.entries)
      if (const auto* clip = std::get_if<assets::Clip>(&entry.content); clip && entry.id == id) return clip;
  return nullptr;
}

const assets::MocapClips& sample_clips() {
  static testkit::TempDir dir;
  // The disc is made and parsed once, on the first call, and later tests share the result. `dir`
  // is declared first, so it outlives the clips at exit.
  static const std::shared_ptr<const assets::MocapClips> clips = [] {
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (dir / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // `std::system` gives a wait status, not an exit code, so it has to be decoded. EXPECT is used
    // because ASSERT returns void, which a lambda returning a pointer cannot do.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto disc = assets::open_disc(dir / "sample.iso");
    EXPECT_TRUE(disc) << disc.error().full();
    auto fs = assets::build_asset_fs(std::move(*disc), {});
    EXPECT_TRUE(fs) << fs.error().full();
    auto parsed = assets::memo_mocap_clips(*fs);
    EXPECT_TRUE(parsed) << parsed.error().full();
    return *parsed;
  }();
  return *clips;
}

TEST(SampleDiscCarClips, EntryStepsIntoTheSeatWithTheDoorMarkers) {
  const assets::Clip* clip = find_clip(sample_clips(), 1977);
  ASSERT_NE(clip, nullptr);
  const CarClipTrack track = clip_root_track(1977, *clip);
  ASSERT_EQ(track.samples.size(), 45u);
  // 45 samples enclose 44 intervals of a thirtieth of a second. Half the duration is therefore 22
  // intervals, where the root is halfway to -0.8.
  EXPECT_FLOAT_EQ(track.duration, 44.0f / 30.0f);
  EXPECT_EQ(track.samples[0], glm::vec4(0.0f));
  EXPECT_NEAR(track.samples.back().x, -0.8f, 1e-5f);
  for (const auto& s : track.samples) EXPECT_EQ(s.y, 0.0f);  // stepping across at rest height
  EXPECT_NEAR(sample_root_track(track, track.duration / 2).x, -0.4f, 1e-5f);
  // The markers are compared in their stored order, which is not by time: 1.3 comes before 0.9.
  const std::vector<CarClipMarker> markers = {{0.2f, 0, 1}, {1.3f, 1, 1}, {0.9f, 2, 2}};
  EXPECT_EQ(track.markers, markers);
}

TEST(SampleDiscCarClips, ExitStepsOutAndEndsWithTheCharacterOut) {
  const assets::Clip* clip = find_clip(sample_clips(), 1970);
  ASSERT_NE(clip, nullptr);
  const CarClipTrack track = clip_root_track(1970, *clip);
  EXPECT_NEAR(track.samples.back().x, 0.8f, 1e-5f);
  EXPECT_EQ(track.samples.back().w, 0.0f);
  const std::vector<CarClipMarker> markers = {{0.2f, 0, 1}, {1.3f, 1, 1}, {0.9f, 3, 3}};
  EXPECT_EQ(track.markers, markers);
}

}  // namespace
}  // namespace brenvik::game
