// The per-tick pose work (nlerp and normalised inlined, clip sampling four joints at a time)
// against plain scalar forms of the same formulas kept here as the reference: every number must
// be bit-identical, signed zeros, overflowing and vanishing lengths included, and a NaN must
// stay a NaN (which of two NaN operands an addition or product passes on is the compiler's
// choice of operand order, so the sign and payload of a NaN are not compared).

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/anim/lib/sample.hpp"

namespace brenvik::anim::pose_math_equality {
namespace {

// Squares of big overflow to infinity and squares of tiny vanish to zero, so either can spoil a
// quaternion's length.
constexpr float quiet_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float big = std::numeric_limits<float>::max();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

// The plain forms: one joint at a time, out of line.
[[gnu::noinline]] Quat plain_normalised(Quat q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // The negated test catches NaN as well as zero, and the second catches overflow. 1e20 squared is
  // past the float range, so a quaternion with such a part becomes the identity, as does one made
  // only of parts near 1e-30, whose squares are 0.
  if (!(len > 0.0f) || !std::isfinite(len)) return Quat(1.0f, 0.0f, 0.0f, 0.0f);
  // One reciprocal and four products can differ in the last bit from four divisions, and the
  // comparison is of bits.
  const float inv = 1.0f / len;
  return Quat(q.w * inv, q.x * inv, q.y * inv, q.z * inv);
}

[[gnu::noinline]] Quat plain_nlerp(Quat a, Quat b, float t) {
  // Takes the shorter way round. A NaN dot compares false and leaves b as it is.
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) b = -b;
  // t is not clamped, and the sums must keep this form: a + (b - a) * t would round differently.
  const float s = 1.0f - t;
  return plain_normalised(Quat(a.w * s + b.w * t, a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t));
}

bool plain_finite(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

const Quat& plain_entry(const std::vector<Quat>& keys, std::uint32_t i) {
  // A track may hold fewer keys than the clip has frames; past its end the last key stands. On an
  // empty track size() - 1 would wrap round, so the caller skips those first.
  return keys[std::min<std::size_t>(i, keys.size() - 1)];
}

// The joint rotations sample_clip writes (its root translation is not part of this comparison).
void plain_sample_rotations(const Clip& clip, const Skeleton& skeleton, float time, bool wrap, RootMode mode,
                            float weight, Pose& pose) {
  const std::size_t n = skeleton.joints.size();
  if (pose.rotations.size() < n || pose.translations.size() < n) return;
  // The frame pair and the root come from the library's own helpers, so the comparison covers what
  // is done with the keys, not the choice of frames.
  const FramePair fp = clip_frame_pair(clip, time, wrap);
  const auto root = root_joint(skeleton);
  float heading = 0.0f;
  if (mode == RootMode::Full && !clip.root_extra.empty()) heading = clip.root_extra.front();  // constant tracks only
  for (std::size_t j = 0; j < clip.joints.size() && j < n; ++j) {
    const auto& keys = clip.joints[j].rotations;
    if (keys.empty()) continue;
    const Quat ka = plain_entry(keys, fp.a), kb = plain_entry(keys, fp.b);
    // One bad key leaves the joint as the pose had it, even when the fraction gives that key no
    // weight. Leaving here also means the pose's own rotation is not renormalised.
    if (!plain_finite(ka) || !plain_finite(kb)) continue;
    Quat q = plain_nlerp(ka, kb, fp.fraction);
    // Quaternion products do not commute, so the order counts: the rest rotation goes in front of
    // the key, and for the root the heading goes in front of the result.
    if (skeleton.joints[j].parent) q = skeleton.joints[j].rest_rotation * q;
    if (root && j == *root && heading != 0.0f) q = rotation_y(heading) * q;
    // A NaN weight fails the >= test and goes through plain_nlerp, where the NaN length gives the
    // identity. A weight of 0 goes there too, so the old rotation is renormalised, not simply
    // kept.
    pose.rotations[j] = weight >= 1.0f ? q : plain_nlerp(pose.rotations[j], q, weight);
  }
}

void plain_blend(Pose& pose, const Pose& other, float weight) {
  // fmax returns the number when its other operand is NaN, so a NaN weight counts as 0 here,
  // unlike in sampling. 1.5 becomes 1 and -0.5 becomes 0.
  const float w = std::fmin(std::fmax(weight, 0.0f), 1.0f);
  const std::size_t nr = std::min(pose.rotations.size(), other.rotations.size());
  for (std::size_t i = 0; i < nr; ++i) pose.rotations[i] = plain_nlerp(pose.rotations[i], other.rotations[i], w);
  const std::size_t nt = std::min(pose.translations.size(), other.translations.size());
  for (std::size_t i = 0; i < nt; ++i)
    pose.translations[i] = pose.translations[i] * (1.0f - w) + other.translations[i] * w;
}

// The bits of each component, every NaN as one value.
using Bits = std::array<std::uint32_t, 4>;
// Bits tell -0 from 0, which == would call equal, and the shared NaN value lets NaN match NaN,
// which == never does.
std::uint32_t bits(float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); }
Bits bits(Quat q) { return {bits(q.x), bits(q.y), bits(q.z), bits(q.w)}; }

::testing::AssertionResult same_bits(const std::vector<Quat>& got, const std::vector<Quat>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (bits(got[i]) != bits(want[i]))
      return ::testing::AssertionFailure() << "joint " << i << ": (" << got[i].x << "," << got[i].y << "," << got[i].z
                                           << "," << got[i].w << ") vs (" << want[i].x << "," << want[i].y << ","
                                           << want[i].z << "," << want[i].w << ")";
  return ::testing::AssertionSuccess();
}

// Components that make the formulas take their edge branches: signed zeros, lengths that
// vanish or overflow when squared, infinities and NaNs of either sign.
const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.7071f, 1e-30f, -1e-25f, tiny, 1e20f, -3e19f,
                         big, -big, infinity, -infinity, quiet_nan, -quiet_nan};

// Every draw advances the one generator, so adding, removing or reordering draws changes the later
// cases of a seeded run. The standard fixes the engine's sequence but not the distribution's, so
// the numbers may differ between standard libraries.
struct Draw {
  std::mt19937 rng;
  float component(bool specials) {
    if (specials && rng() % 4 == 0) return special[rng() % std::size(special)];
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  }
  Quat quat(bool specials) {
    // Declarators are evaluated from left to right. As constructor arguments the draws could come
    // in any order, and the case would depend on the compiler.
    const float x = component(specials), y = component(specials), z = component(specials), w = component(specials);
    return Quat(w, x, y, z);
  }
  float weight() {
    // Half of the weights come from this table, which also goes outside 0 to 1; the others lie
    // within that range.
    const float w[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f, quiet_nan};
    return rng() % 2 ? w[rng() % std::size(w)] : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  }
};

TEST(PoseMathEquality, NlerpAndNormalisedMatchThePlainFormsOnEdgeCases) {
  for (const float a : special)
    for (const float b : special) {
      const Quat qa(a, 0.25f, -b, a), qb(b, a, 0.5f, -0.0f);
      EXPECT_EQ(bits(normalised(qa)), bits(plain_normalised(qa))) << a << " " << b;
      for (const float t : {0.0f, 0.3f, 1.0f, -0.0f, quiet_nan, infinity})
        EXPECT_EQ(bits(nlerp(qa, qb, t)), bits(plain_nlerp(qa, qb, t))) << a << " " << b << " " << t;
    }
}

TEST(PoseMathEquality, BlendMatchesThePlainFormOnASeededRun) {
  Draw draw{std::mt19937(56)};
  for (int run = 0; run < 2000; ++run) {
    Pose pose, other;
    // The two sizes are drawn apart, 0 to 29 each, so empty poses and poses of unequal length come
    // up.
    for (unsigned i = 0, n = draw.rng() % 30; i < n; ++i) {
      pose.rotations.push_back(draw.quat(true));
      pose.translations.push_back(Vec3(draw.component(false)));
    }
    for (unsigned i = 0, n = draw.rng() % 30; i < n; ++i) {
      other.rotations.push_back(draw.quat(true));
      other.translations.push_back(Vec3(draw.component(false)));
    }
    const float w = draw.weight();
    Pose plain = pose;
    blend_poses(pose, other, w);
    plain_blend(plain, other, w);
    ASSERT_TRUE(same_bits(pose.rotations, plain.rotations)) << "run " << run;
  }
}

// A skeleton of `n` joints with the given rest rotations; joint `root` has no parent, the others
// hang off the joint before them (joint 0 off the last when the root is elsewhere).
Skeleton skeleton_of(const std::vector<Quat>& rest, std::size_t root) {
  Skeleton s;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    SkeletonJoint j;
    j.name = "j" + std::to_string(i);
    if (i != root) j.parent = static_cast<std::uint32_t>(i == 0 ? rest.size() - 1 : i - 1);
    j.rest_rotation = rest[i];
    s.joints.push_back(j);
    // This is plain index order: with root 3 of 9, joint 0 hangs off joint 8 and is still listed
    // first. plain_sample_rotations goes by index and does not read the order.
    s.order.push_back(static_cast<std::uint32_t>(i));
  }
  return s;
}

// The defaults describe plain sampling at full weight with the root at joint 0, so a row of the
// table spells out only what it changes, up to its last differing field.
struct SampleCase {
  const char* name;
  std::vector<std::vector<Quat>> tracks;  // per joint, its keys
  std::vector<Quat> rest;                 // per skeleton joint
  std::size_t root = 0;
  float heading = 0.0f;
  float weight = 1.0f;
  RootMode mode = RootMode::HeightOnly;
};

Clip clip_of(const std::vector<std::vector<Quat>>& tracks, float heading) {
  Clip clip;
  clip.fps = 30;
  clip.frames = 3;
  clip.flags = 1;
  for (const auto& keys : tracks) clip.joints.push_back({keys, 0});
  clip.root_translation.assign(3, Vec3(0.0f));
  if (heading != 0.0f) clip.root_extra.assign(3, heading);
  return clip;
}

TEST(PoseMathEquality, SamplingMatchesThePlainFormOnATableOfCases) {
  // The dot of id and back is about -0.32, so interpolating between them needs the sign flip.
  const Quat id = identity_quat(), turn = rotation_x(0.8f), back = -rotation_z(2.5f);
  const Quat zero(0.0f, 0.0f, 0.0f, 0.0f), negative_zero(-0.0f, -0.0f, 0.0f, -0.0f);
  const Quat huge(1e20f, 0.0f, 3e19f, 0.0f), with_nan(quiet_nan, 0.0f, 0.0f, 1.0f);
  const Quat with_neg_nan(0.0f, -quiet_nan, 0.0f, 0.0f);
  // Nine joints make two full groups of four and one left over.
  const std::vector<Quat> rests(9, rotation_z(0.3f));
  const SampleCase cases[] = {
      {"opposite keys take the short way", {{id, back, turn}, {back, id}}, {id, turn}},
      {"keyless, single-key and short tracks", {{}, {turn}, {id, turn}, {}, {back, back, back}}, rests},
      {"non-finite keys leave their joint", {{with_nan, id}, {id, Quat(infinity, 0, 0, 0)}, {turn, turn}}, rests},
      {"keys that vanish or overflow when squared", {{zero, zero}, {huge, huge}, {negative_zero, zero}}, rests},
      {"rest rotations with NaNs, zeros and overflow",
       {{turn, back}, {turn, back}, {turn, back}, {turn, back}, {turn, back}, {turn, back}},
       {id, with_nan, with_neg_nan, negative_zero, huge, zero}},
      {"more tracks than joints", std::vector<std::vector<Quat>>(7, {turn, back}), {id, turn, back}},
      {"a root other than joint 0", std::vector<std::vector<Quat>>(6, {back, turn}), rests, 3},
      {"heading on the root", std::vector<std::vector<Quat>>(5, {back, turn}), rests, 2, 0.7f, 1.0f, RootMode::Full},
      {"heading ignored outside full mode", std::vector<std::vector<Quat>>(5, {back, turn}), rests, 0, 0.7f, 1.0f,
       RootMode::Off},
      {"weights below one blend from the pose", std::vector<std::vector<Quat>>(9, {back, turn}), rests, 0, 0.0f, 0.4f},
      {"a NaN weight blends", std::vector<std::vector<Quat>>(9, {back, turn}), rests, 0, 0.0f, quiet_nan},
      {"a zero weight", std::vector<std::vector<Quat>>(9, {turn, back}), rests, 0, 0.0f, 0.0f},
  };
  for (const SampleCase& c : cases) {
    const Skeleton s = skeleton_of(c.rest, c.root);
    const Clip clip = clip_of(c.tracks, c.heading);
    // Three frames at 30 fps last 0.1 s, so these times fall on a frame, between frames, between
    // the last frame and the wrap, before the start, and on no time at all.
    for (const float time : {0.0f, 0.02f, 0.05f, 0.09f, -1.0f, quiet_nan}) {
      Pose pose;
      for (std::size_t i = 0; i < s.joints.size(); ++i) {
        // A joint that sampling has to skip must keep these values. Renormalising the even ones
        // would turn their NaN into the identity and show up.
        pose.rotations.push_back(i % 2 ? back : Quat(quiet_nan, -0.0f, 0.0f, 1.0f));
        pose.translations.push_back(Vec3(0.0f));
      }
      Pose plain = pose;
      sample_clip(clip, s, time, true, c.mode, c.weight, pose);
      plain_sample_rotations(clip, s, time, true, c.mode, c.weight, plain);
      EXPECT_TRUE(same_bits(pose.rotations, plain.rotations)) << c.name << " at " << time;
    }
  }
}

TEST(PoseMathEquality, SamplingMatchesThePlainFormOnASeededRun) {
  Draw draw{std::mt19937(5601)};
  for (int run = 0; run < 3000; ++run) {
    // Special values come in one run of three. They often end in the identity, so the other runs
    // keep ordinary arithmetic covered.
    const bool specials = run % 3 == 0;
    std::vector<Quat> rest;
    // Up to 75 joints: sampling works in chunks of joints, and a skeleton may span several.
    for (unsigned i = 0, n = draw.rng() % 76; i < n; ++i) rest.push_back(draw.quat(specials));
    // Without the check an empty skeleton would take a remainder by zero.
    const std::size_t root = rest.empty() ? 0 : draw.rng() % rest.size();
    // Up to 79 tracks are drawn against up to 75 joints, so either can outnumber the other.
    std::vector<std::vector<Quat>> tracks(draw.rng() % 80);
    for (auto& keys : tracks)
      for (unsigned k = 0, n = draw.rng() % 5 == 0 ? 0 : 1 + draw.rng() % 4; k < n; ++k)
        keys.push_back(draw.quat(specials));
    const float heading = draw.rng() % 3 == 0 ? draw.component(false) : 0.0f;
    const Skeleton s = skeleton_of(rest, root);
    Clip clip = clip_of(tracks, heading);
    // One to five frames replace the three of clip_of, while tracks hold at most four keys, so
    // holding the last key gets exercised.
    clip.frames = 1 + draw.rng() % 5;
    clip.flags = static_cast<std::uint16_t>(draw.rng() % 2);
    const RootMode mode = static_cast<RootMode>(draw.rng() % 3);
    const bool wrap = draw.rng() % 2;
    // The longest clip here lasts 5/30 s, about 0.17, so times fall before its start and past its
    // end, with wrapping and without.
    const float time = std::uniform_real_distribution<float>(-0.1f, 0.4f)(draw.rng);
    const float weight = draw.weight();
    Pose pose;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      pose.rotations.push_back(draw.quat(specials));
      pose.translations.push_back(Vec3(0.0f));
    }
    Pose plain = pose;
    sample_clip(clip, s, time, wrap, mode, weight, pose);
    plain_sample_rotations(clip, s, time, wrap, mode, weight, plain);
    ASSERT_TRUE(same_bits(pose.rotations, plain.rotations)) << "run " << run;
  }
}

}  // namespace
}  // namespace brenvik::anim::pose_math_equality
