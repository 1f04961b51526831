/*
 * Builds glTF documents in memory around a test character, gives them an animation and checks the
 * clips that the importer makes of it. Most tests describe their channels as plain structs, which
 * with_animation turns into samplers and accessors; the others edit the JSON document afterwards
 * to reach forms the helper does not write. The import helper then serialises the result to a
 * .glb, reads it and converts it, so an error may come from the reader or from the importer. The
 * checks cover names, durations, key values, warnings and the limit on keys.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace brenvik::assets {
namespace {

using testkit::GltfWriter;
using testkit::Json;

// The test character without its clip, plus one animation of the given channels.
struct Channel {
  int node;
  std::string path;
  std::string interpolation;
  std::vector<float> times;
  // A flat run of components: six floats are two keys of a VEC3, and a CUBICSPLINE channel needs
  // three elements for each key.
  std::vector<float> values;
  std::string_view type = "VEC3";
};

// The described animation comes after unnamed_before empty ones, so its index in the document
// equals that count. Without a name the field is left out altogether, which makes the importer
// derive one from the index.
GltfWriter with_animation(const std::vector<Channel>& channels, std::optional<std::string> name = std::nullopt,
                          int unnamed_before = 0) {
  GltfWriter w = testkit::gltf_test_character({.clip = false, .textured = false});
  for (int i = 0; i < unnamed_before; ++i) w.add("animations", Json{{"samplers", Json::array()}, {"channels", Json::array()}});
  Json samplers = Json::array(), list = Json::array();
  for (const auto& c : channels) {
    const int in = w.floats(c.times, "SCALAR"), out = w.floats(c.values, c.type);
    samplers.push_back({{"input", in}, {"output", out}, {"interpolation", c.interpolation}});
    // Each channel gets a sampler of its own, the one just pushed, so the index is taken after the
    // push.
    list.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", c.node}, {"path", c.path}}}});
  }
  Json animation{{"samplers", samplers}, {"channels", list}};
  if (name) animation["name"] = *name;
  w.add("animations", animation);
  return w;
}

// Passes on the error of whichever step failed. The bytes stay in a local variable, so they
// outlive both the reading and the conversion.
Result<ImportedModel> import(const GltfWriter& w) {
  const auto glb = w.glb();
  auto file = read_gltf_bytes(glb);
  if (!file) return std::unexpected(file.error());
  auto r = import_gltf_model(*file);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

TEST(GltfClips, NamesDurationsAndChannelValues) {
  auto m = import(with_animation({{0, "translation", "LINEAR", {0, 2}, {0, 0, 0, 1, 2, 3}},
                                  {1, "rotation", "LINEAR", {0, 1, 3.5f}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC4"},
                                  {2, "scale", "STEP", {0}, {2, 2, 2}}},
                                 std::nullopt, 2));
  ASSERT_TRUE(m) << m.error().full();
  ASSERT_EQ(m->clips.size(), 3u);
  EXPECT_EQ(m->clips[0].name, "animation0");
  EXPECT_EQ(m->clips[2].name, "animation2");
  EXPECT_EQ(m->clips[0].duration, 0.0f);
  const auto& clip = m->clips[2];
  // The channels end at 2, 3.5 and 0 seconds, and the clip lasts as long as the longest of them.
  EXPECT_EQ(clip.duration, 3.5f);
  ASSERT_EQ(clip.channels.size(), 3u);
  // Three-component values are stored in a vec4 with the last component zero.
  EXPECT_EQ(clip.channels[0].values[1], glm::vec4(1, 2, 3, 0));
  EXPECT_EQ(clip.channels[2].property, ChannelProperty::Scale);
  EXPECT_EQ(clip.channels[2].interpolation, Interpolation::Step);
}

TEST(GltfClips, ChannelsOutsideTheSceneAreDropped) {
  GltfWriter w = with_animation({});
  // The node is added to the document but not linked from a scene or a parent, so a channel aimed
  // at it moves nothing in the model.
  const int outside = w.node({{"name", "outside"}});
  const int t = w.floats(std::vector<float>{0, 1}, "SCALAR"), v = w.floats(std::vector<float>{0, 0, 0, 1, 1, 1}, "VEC3");
  auto& anim = w.doc()["animations"][0];
  anim["samplers"].push_back({{"input", t}, {"output", v}});
  anim["channels"].push_back({{"sampler", 0}, {"target", {{"node", outside}, {"path", "translation"}}}});
  auto m = import(w);
  ASSERT_TRUE(m) << m.error().full();
  EXPECT_TRUE(m->clips[0].channels.empty());
  // The dropped channel's keys run to 1 second, yet they do not count towards the duration.
  EXPECT_EQ(m->clips[0].duration, 0.0f);
}

TEST(GltfClips, CubicSplineAndKeyChecks) {
  // Named for their number of VEC3 elements: 36 floats make twelve, 12 floats make four. A cubic
  // spline stores an in-tangent, a value and an out-tangent for each key, so four keys need twelve
  // elements and four are too few.
  const std::vector<float> twelve(36, 0.5f), four(12, 0.5f);
  auto ok = import(with_animation({{0, "translation", "CUBICSPLINE", {0, 1, 2, 3}, twelve}}, "run"));
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->clips[0].channels[0].interpolation, Interpolation::CubicSpline);
  EXPECT_EQ(ok->clips[0].channels[0].values.size(), 12u);
  struct Case {
    std::vector<Channel> channels;
    const char* message;
  };
  // A channel without keys is refused as a mismatch even though its counts agree at zero. NaN
  // compares false with any number, so the order check has to reject what is not in order rather
  // than look for a decrease.
  const Case cases[] = {
      {{{0, "translation", "CUBICSPLINE", {0, 1, 2, 3}, four}}, "clip run: keys and values do not match"},
      {{{0, "translation", "LINEAR", {}, {}}}, "clip run: keys and values do not match"},
      {{{0, "translation", "LINEAR", {0, 1, 0.5f}, std::vector<float>(9, 0)}}, "clip run: key times not ascending"},
      {{{0, "translation", "LINEAR", {0, NAN}, std::vector<float>(6, 0)}}, "clip run: key times not ascending"},
  };
  for (const auto& c : cases) {
    auto m = import(with_animation(c.channels, "run"));
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().message(), c.message);
  }
  // Two keys at the same time are accepted: times may repeat but not go back.
  auto equal_times = import(with_animation({{0, "translation", "LINEAR", {0, 0.5f, 0.5f, 1}, std::vector<float>(12, 0)}}, "run"));
  EXPECT_TRUE(equal_times) << equal_times.error().full();
}

TEST(GltfClips, MorphWeightsWarnEvenWhenTheirDataIsZeros) {
  GltfWriter w = with_animation({{0, "weights", "LINEAR", {0, 1}, {0, 1}, "SCALAR"}}, "blink");
  auto m = import(w);
  ASSERT_TRUE(m) << m.error().full();
  // The whole list is compared, so a second warning would fail the test as well.
  EXPECT_EQ(m->warnings, (std::vector<std::string>{"clip blink: morph target weights skipped"}));
  EXPECT_TRUE(m->clips[0].channels.empty());
  // Key times and weights without a buffer view are zeros, which glTF 2.0 allows.
  GltfWriter zeros = with_animation({{0, "weights", "LINEAR", {0, 1}, {0, 1}, "SCALAR"}}, "blink");
  const auto& sampler = zeros.doc()["animations"][0]["samplers"][0];
  for (const char* end : {"input", "output"}) zeros.doc()["accessors"][sampler[end].get<int>()].erase("bufferView");
  auto read = import(zeros);
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->warnings, (std::vector<std::string>{"clip blink: morph target weights skipped"}));
}

TEST(GltfClips, ChannelsSharingZeroAccessorsAreBoundedTogether) {
  // One pair of accessors without buffer views (zeros no byte of the file backs), shared by many
  // channels: each would hold its own copy of the largest such accessors. The keys of one import
  // are bounded, counted before the accessors are read.
  GltfWriter w = with_animation({{0, "rotation", "LINEAR", {0}, {0, 0, 0, 1}, "VEC4"}}, "spin");
  auto& animation = w.doc()["animations"][0];
  const auto& sampler = animation["samplers"][0];
  for (const char* end : {"input", "output"}) {
    Json& accessor = w.doc()["accessors"][sampler[end].get<int>()];
    accessor.erase("bufferView");
    accessor.erase("min");
    accessor.erase("max");
    accessor["count"] = kMaxGltfElementsWithoutView;
  }
  auto one = import(w);
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ(one->clips[0].channels[0].values.size(), kMaxGltfElementsWithoutView);
  // Key times and values both count, so one channel takes twice the number of elements of one
  // accessor.
  const std::size_t per_channel = 2 * kMaxGltfElementsWithoutView;
  // A copy, since pushing into the array may move its elements and leave a reference dangling.
  const Json channel = animation["channels"][0];
  // Adds as many channels as fit in the limit on top of the one already there, which is the
  // smallest total above it. With a limit of 10 and 4 for each channel, two are added and the
  // three hold 12.
  for (std::size_t c = 1; c <= kMaxImportKeys / per_channel; ++c) animation["channels"].push_back(channel);
  auto many = import(w);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), fmt::format("clip spin: the model's clips hold more than {} keys", kMaxImportKeys));
}

TEST(GltfClips, SparseOutputsReadAsGltfDefinesThem) {
  // Translations over two keys: zeros, with the second key's value given sparsely.
  GltfWriter w = with_animation({{0, "translation", "LINEAR", {0, 1}, {9, 9, 9, 9, 9, 9}}});
  const int output = w.doc()["animations"][0]["samplers"][0]["output"].get<int>();
  const std::vector<float> value = {1, 2, 3};
  const std::vector<std::uint8_t> index = {1};
  Json& accessor = w.doc()["accessors"][output];
  accessor.erase("bufferView");
  accessor.erase("min");
  accessor.erase("max");
  // Index 1, stored as an unsigned byte, replaces the second element with the 12 bytes of three
  // floats.
  accessor["sparse"] = Json{{"count", 1},
                            {"indices", {{"bufferView", w.view(index)}, {"componentType", 5121}}},
                            {"values", {{"bufferView", w.view(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), 12))}}}};
  auto m = import(w);
  ASSERT_TRUE(m) << m.error().full();
  ASSERT_EQ(m->clips[0].channels.size(), 1u);
  EXPECT_EQ(m->clips[0].channels[0].values, (std::vector<glm::vec4>{{0, 0, 0, 0}, {1, 2, 3, 0}}));
}

TEST(GltfClips, NormalisedIntegerRotations) {
  GltfWriter w = with_animation({});
  const int t = w.floats(std::vector<float>{0}, "SCALAR");
  // 0x81 is the byte pattern of -127, and 127 / 127 gives 1. The result is not a unit quaternion
  // and is expected back as it stands.
  const int v = w.integers(std::vector<std::uint32_t>{0, 0, 127, 0x81}, "VEC4", 5120, true);  // signed bytes
  auto& anim = w.doc()["animations"][0];
  anim["samplers"].push_back({{"input", t}, {"output", v}});
  anim["channels"].push_back({{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}});
  auto m = import(w);
  ASSERT_TRUE(m) << m.error().full();
  EXPECT_EQ(m->clips[0].channels[0].values[0], glm::vec4(0, 0, 1, -1));  // -127 / 127 = -1
}

}  // namespace
}  // namespace brenvik::assets
