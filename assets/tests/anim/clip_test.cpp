/*
 * Checks how single rotation keys are decoded and how whole animation clips are parsed from a byte
 * buffer. The parsing tests describe a clip with walk_spec, turn it into bytes with write_clip and
 * read it back with parse_clip, whose second argument must say whether the keys are floats or
 * packed. Damage is done to the finished bytes, by poke or by cutting the buffer, so the offsets
 * used there hold only for the frame count and events the clip was written with.
 */
#include "brenvik/assets/anim/clip.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/core/rng.hpp"
#include "brenvik/testkit/anim/clip_writer.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::ClipSpec;

// Overwrites part of a written clip in host byte order, with no bounds check: at + sizeof(T) must
// lie within the buffer. T is spelled out by the callers because its width decides how many
// neighbouring bytes change.
template <class T>
void poke(Bytes& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Compares components with their signs, so q and -q count as different here although they are the
// same rotation.
void expect_quat(const glm::quat& q, float x, float y, float z, float w, float tolerance = 1e-6f) {
  EXPECT_NEAR(q.x, x, tolerance);
  EXPECT_NEAR(q.y, y, tolerance);
  EXPECT_NEAR(q.z, z, tolerance);
  EXPECT_NEAR(q.w, w, tolerance);
}

// A key uses all 32 bits: one byte each for a, b and c from the bottom up, their signs in bits 24
// to 26, then the high magnitude bits, two for a (27, 28), two for b (29, 30) and one for c (31).
// Thus 0xFF | 3 << 27 is 255 + 768 = 1023, full scale for a. A clear sign bit comes out negative
// because the decoder negates the vector part.
TEST(PackedRotation, DecodesTheKeyTable) {
  struct Case {
    std::uint32_t key;
    float x, y, z, w;
  };
  const Case cases[] = {
      {0u, 0, 0, 0, 1},
      {0xFFu | 3u << 27, -1, 0, 0, 0},               // a = 1023
      {0xFFu | 3u << 27 | 1u << 24, 1, 0, 0, 0},     // its sign bit flips a before the negation
      {0xFFu << 8 | 3u << 29, 0, -1, 0, 0},          // b = 1023
      {0xFFu << 8 | 3u << 29 | 1u << 25, 0, 1, 0, 0},
      {0xFFu << 16 | 1u << 31, 0, 0, -1, 0},         // c = 511
      {0xFFu << 16 | 1u << 31 | 1u << 26, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    expect_quat(decode_packed_rotation(c.key), c.x, c.y, c.z, c.w);
  }
  // 0x1FF / 1023 = 0.4995 for a and b, with c = 0: w = sqrt(1 - a^2 - b^2).
  const float a = 511.0f / 1023.0f;
  const float w = std::sqrt(1.0f - 2 * a * a);
  expect_quat(decode_packed_rotation(0xFFu | 1u << 27 | 0xFFu << 8 | 1u << 29), -a, -a, 0, w, 1e-5f);
}

TEST(PackedRotation, KeysBeyondTheUnitSphereStillGiveUnitQuaternions) {
  const std::uint32_t all = 0xFFFFFFu | 3u << 27 | 3u << 29 | 1u << 31;  // a = b = c = 1
  // The root is taken of the absolute value, so an impossible key gives no NaN, but the four parts
  // are then too long and have to be normalised.
  const glm::quat q = decode_packed_rotation(all);
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
  // |1 - 3| = 2 gives w = sqrt(2); the result is (-1, -1, -1, sqrt 2) / sqrt 5.
  const float n = std::sqrt(5.0f);
  expect_quat(q, -1 / n, -1 / n, -1 / n, std::sqrt(2.0f) / n, 1e-6f);
}

// Zero, nearly zero, NaN and infinite keys become the identity, since none can be normalised.
// Other keys need not have unit length: (0, 3, 0, 4) is divided by 5 and its vector part negated,
// giving (0, -0.6, 0, 0.8).
TEST(FloatRotation, NegatesTheVectorPartAndRefusesDegenerateKeys) {
  expect_quat(decode_float_rotation(0, 0, 0, 0), 0, 0, 0, 1);
  expect_quat(decode_float_rotation(1e-7f, 0, 0, 0), 0, 0, 0, 1);
  expect_quat(decode_float_rotation(NAN, 0, 0, 1), 0, 0, 0, 1);
  expect_quat(decode_float_rotation(INFINITY, 0, 0, 1), 0, 0, 0, 1);
  expect_quat(decode_float_rotation(2, 0, 0, 0), -1, 0, 0, 0);
  expect_quat(decode_float_rotation(0, 3, 0, 4), 0, -0.6f, 0, 0.8f);
}

TEST(PackedRotation, TheQuantiserInvertsTheDecoder) {
  auto rng = core::XorShift64Star::seeded(7);
  for (int i = 0; i < 500; ++i) {
    testkit::Quat q;
    float length = 0;
    for (float& v : q) {
      v = static_cast<float>(rng.below(2001)) / 1000.0f - 1.0f;
      length += v * v;
    }
    // This is still the squared length. Very short vectors are skipped because dividing by their
    // length would give a poor direction, or NaN for zero.
    if (length < 1e-3f) continue;
    for (float& v : q) v /= std::sqrt(length);
    const glm::quat d = decode_packed_rotation(testkit::quantise_rotation(q));
    // q and -q are one rotation; the 9- and 10-bit magnitudes leave a small error.
    const float dot = d.x * q[0] + d.y * q[1] + d.z * q[2] + d.w * q[3];
    // The sign of the dot product is ignored because a key has no bit for the sign of w and the
    // decoder's square root is never negative: a q with negative w can only come back as -q.
    EXPECT_GT(std::fabs(dot), 0.999f) << i;
  }
}

// Fills the root tracks for both key forms, so a test can see which ones parse_clip leaves empty.
// Values depend on the frame number, which makes a misplaced record visible. Joint 0 stays at the
// identity and joint 1 holds a quarter turn about x.
ClipSpec walk_spec(bool float_keys, std::uint32_t frames) {
  ClipSpec spec;
  spec.name = "walk_loop";
  spec.flags = 1;
  spec.fps = 30;
  spec.frames = frames;
  spec.float_keys = float_keys;
  const float h = std::sqrt(0.5f);
  for (std::uint32_t f = 0; f < frames; ++f) {
    spec.root_translation.push_back({float(f), 2.0f * f, -1.0f});
    spec.root_extra.push_back(0.25f * f);
    spec.root_vectors.push_back({1, 2, 3, float(f)});
  }
  spec.joints = {std::vector<testkit::Quat>(frames, {0, 0, 0, 1}), std::vector<testkit::Quat>(frames, {h, 0, 0, h})};
  spec.joint_words = {-7};
  spec.events = {{"LeftFootFall", {0.1f, 0.5f}, {1, 0}, 9}};
  return spec;
}

TEST(ParseClip, ReadsAWrittenPackedClip) {
  const Bytes bytes = write_clip(walk_spec(false, 4));
  const auto clip = parse_clip(bytes, false);
  ASSERT_TRUE(clip) << clip.error().full();
  EXPECT_EQ(clip->name, "walk_loop");
  EXPECT_EQ(clip->fps, 30u);
  EXPECT_EQ(clip->frames, 4u);
  EXPECT_EQ(clip->flags, 1);
  EXPECT_TRUE(clip_loops(*clip));
  EXPECT_FALSE(clip->float_keys);
  ASSERT_EQ(clip->root_translation.size(), 4u);
  EXPECT_EQ(clip->root_translation[3], glm::vec3(3, 6, -1));
  EXPECT_EQ(clip->root_extra, (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
  // The spec did supply root_vectors; a packed clip has no place for them, just as a float clip
  // drops root_extra.
  EXPECT_TRUE(clip->root_vectors.empty());
  EXPECT_EQ(clip_heading_track(*clip).size(), 4u);
  ASSERT_EQ(clip->joints.size(), 2u);
  // The spec gives a single joint word and it belongs to joint 1; the root joint reads as 0.
  EXPECT_EQ(clip->joints[0].word, 0);
  EXPECT_EQ(clip->joints[1].word, -7);
  ASSERT_EQ(clip->joints[1].rotations.size(), 4u);
  const float h = std::sqrt(0.5f);
  // Packing needs the wider tolerance: h * 1023 = 723.4 is stored as 723, which decodes to 0.70674
  // instead of 0.70711, and w, derived from it, becomes 0.70747.
  expect_quat(clip->joints[1].rotations[2], h, 0, 0, h, 2e-3f);
  expect_quat(clip->joints[0].rotations[0], 0, 0, 0, 1);
  ASSERT_EQ(clip->events.size(), 1u);
  EXPECT_EQ(clip->events[0].record.word, 9);
  EXPECT_EQ(clip->events[0].record.key_count, 2);
  EXPECT_EQ(clip->events[0].record.payload_size, 16);
  // The payload is four floats, 16 bytes: first the two times, then the two values.
  EXPECT_EQ(clip_event_floats(clip->events[0]), (std::vector<float>{0.1f, 0.5f, 1, 0}));
  EXPECT_EQ(clip->byte_size, bytes.size());
}

TEST(ParseClip, ReadsAWrittenFloatClip) {
  const Bytes bytes = write_clip(walk_spec(true, 3));
  const auto clip = parse_clip(bytes, true);
  ASSERT_TRUE(clip) << clip.error().full();
  EXPECT_TRUE(clip->float_keys);
  EXPECT_EQ(clip->root_translation[2], glm::vec3(2, 4, -1));
  EXPECT_TRUE(clip->root_extra.empty());
  ASSERT_EQ(clip->root_vectors.size(), 3u);
  EXPECT_EQ(clip->root_vectors[2], glm::vec4(1, 2, 3, 2));
  EXPECT_EQ(clip_root_quaternions(*clip).size(), 3u);
  const float h = std::sqrt(0.5f);
  expect_quat(clip->joints[1].rotations[1], h, 0, 0, h);
  // Header 48, one event record 32, joint 0: 32 + 48 * 3, joint 1: 16 + 16 * 3, payload 16.
  EXPECT_EQ(clip->byte_size, 48u + 32 + 176 + 64 + 16);
  EXPECT_EQ(clip->byte_size, bytes.size());
}

TEST(ParseClip, PackedBlocksKeepSpareBytesAfterTheirKeys) {
  struct Case {
    std::uint32_t frames;
    std::uint64_t size;  // header, joint 0 block, joint 1 block
  };
  // F = 4: joint 0 is 32 + 64 + 16 = 112 bytes, plus 16 spare; joint 1 is 16 + 16, plus 16.
  // F = 3: joint 0 is 32 + 48 + 12 = 92, rounded down to 80, plus 16; joint 1 is 28 -> 32.
  // F = 1: joint 0 is 52 -> 48 + 16; joint 1 is 20 -> 16 + 16.
  const Case cases[] = {{4, 48 + 128 + 48}, {3, 48 + 96 + 32}, {1, 48 + 64 + 32}};
  for (const Case& c : cases) {
    ClipSpec spec = walk_spec(false, c.frames);
    // Without events the joint blocks start right after the 48-byte header, and the size holds
    // nothing but header and blocks.
    spec.events.clear();
    const Bytes bytes = write_clip(spec);
    const auto clip = parse_clip(bytes, false);
    ASSERT_TRUE(clip) << clip.error().full();
    EXPECT_EQ(clip->byte_size, c.size) << c.frames;
  }
}

TEST(ParseClip, NegativeEventCountsAndPayloadSizesReadNothing) {
  ClipSpec spec = walk_spec(false, 2);
  spec.events.clear();
  Bytes bytes = write_clip(spec);
  poke<std::int16_t>(bytes, testkit::ClipHeader::event_count, -3);
  const auto clip = parse_clip(bytes, false);
  ASSERT_TRUE(clip) << clip.error().full();
  EXPECT_TRUE(clip->events.empty());
  EXPECT_EQ(clip->joints[1].word, -7);  // the joint blocks still start at 48
  EXPECT_EQ(clip->byte_size, bytes.size());

  spec.events = {{"Empty", {}, {}, 0}};
  bytes = write_clip(spec);
  // The event record follows the header at 48 and its payload size sits 4 bytes in. The raw -8 is
  // kept in the record but must not move the read position, or byte_size would end up 8 short.
  poke<std::int32_t>(bytes, 48 + 4, -8);
  const auto with_event = parse_clip(bytes, false);
  ASSERT_TRUE(with_event) << with_event.error().full();
  ASSERT_EQ(with_event->events.size(), 1u);
  EXPECT_TRUE(with_event->events[0].payload.empty());
  EXPECT_EQ(with_event->events[0].record.payload_size, -8);
  EXPECT_EQ(with_event->byte_size, bytes.size());
}

TEST(ParseClip, RefusesDamagedClips) {
  struct Case {
    const char* name;
    bool float_keys;
    void (*damage)(Bytes&);
    const char* message;
  };
  // Offsets assume two frames and no events. Packed joint 0 then takes 32 + 32 + 8 = 72 bytes,
  // rounded down to 64, plus 16, so it spans 48 to 128 and joint 1 fills the rest up to 160. The
  // resizes after the first cut one byte before the end of the part named: 128 + 16 + 7 leaves
  // joint 1 with 7 of its 8 key bytes.
  const Case cases[] = {
      {"short header", false, [](Bytes& b) { b.resize(47); }, "clip header truncated"},
      {"no frames", false, [](Bytes& b) { poke<std::uint32_t>(b, 12, 0); }, "clip with 0 frames"},
      {"frames before joints", false,
       [](Bytes& b) {
         // Both counts are bad here, which pins the order of the checks: frames are refused before
         // joints.
         poke<std::uint32_t>(b, 12, 100000);
         poke<std::int16_t>(b, 20, 65);
       },
       "clip with 100000 frames"},
      {"65 joints", false, [](Bytes& b) { poke<std::int16_t>(b, 20, 65); }, "clip with 65 joints"},
      {"negative joints", false, [](Bytes& b) { poke<std::int16_t>(b, 20, -2); }, "clip with 0 joints"},
      {"third joint header", false, [](Bytes& b) { poke<std::int16_t>(b, 20, 3); }, "joint 2 header out of range"},
      {"root records", false, [](Bytes& b) { b.resize(48 + 32 + 16 * 2 - 1); }, "root translation overruns"},
      {"packed keys", false, [](Bytes& b) { b.resize(48 + 32 + 16 * 2 + 7); }, "rotation keys overrun"},
      {"joint 1 keys", false, [](Bytes& b) { b.resize(128 + 16 + 7); }, "rotation keys overrun"},
      {"float root", true, [](Bytes& b) { b.resize(48 + 32 + 48 * 2 - 1); }, "float root overruns"},
      {"float joint", true, [](Bytes& b) { b.resize(48 + 32 + 48 * 2 + 16 + 31); }, "float joint overruns"},
      {"event payload", false,
       [](Bytes& b) {
         poke<std::int16_t>(b, 6, 1);   // an event record over joint 0's first 32 bytes
         poke<std::int16_t>(b, 20, 1);  // one joint, whose block then ends the buffer
         poke<std::int32_t>(b, 52, 1);
       },
       "event payload overruns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec = walk_spec(c.float_keys, 2);
    spec.events.clear();
    Bytes bytes = write_clip(spec);
    c.damage(bytes);
    const auto clip = parse_clip(bytes, c.float_keys);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().message(), c.message);
  }
}

TEST(ReadVec4, ReadsFourFloatsAtAnOffset) {
  testkit::ByteWriter w;
  // The leading byte puts the floats at offset 1, so the read must work without alignment.
  w.u8(0).f32(1).f32(-2).f32(3.5f).f32(4);
  EXPECT_EQ(read_vec4(w.bytes(), 1), glm::vec4(1, -2, 3.5f, 4));
}

}  // namespace
}  // namespace brenvik::assets
