// Per-joint cost of the per-tick pose work on a 21-joint character: sampling a clip, blending two
// poses and building model matrices, beside a plain copy of the same pose (the ratio is the figure).
// Each benchmark reports "per_joint", the time per joint.

#include <benchmark/benchmark.h>

#include <cmath>

#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/assets/anim/clip.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/clip_writer.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::anim;

Skeleton humanoid() {
  ModelJointList list;
  for (const auto& j : testkit::humanoid_joints()) {
    assets::ActorJoint joint;
    joint.name = j.name;
    // Only joints with a non-negative parent index get one; a root keeps the optional empty, since
    // casting a negative index to unsigned would name a joint far outside the list.
    if (j.parent >= 0) joint.parent = static_cast<std::uint32_t>(j.parent);
    joint.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, j.x, j.y, j.z, 1};
    list.joints.push_back(joint);
  }
  return skeleton_from_matrices(list);
}

// A looping 60-frame clip animating every joint.
assets::Clip walk_clip(std::size_t joints) {
  testkit::ClipSpec spec;
  spec.frames = 60;
  spec.flags = 1;
  spec.float_keys = true;
  spec.joints.assign(joints, {});
  for (std::size_t f = 0; f < 60; ++f) {
    const float a = 0.02f * static_cast<float>(f);
    // Every key has unit length because sin² + cos² = 1. At frame 30 a is 0.6, so the key is about
    // (0.565, 0, 0, 0.825).
    for (auto& joint : spec.joints) joint.push_back({std::sin(a), 0, 0, std::cos(a)});
    spec.root_translation.push_back({0, std::sin(a), 0});
  }
  return *assets::parse_clip(testkit::write_clip(spec), true);
}

void per_joint(benchmark::State& state, std::size_t joints) {
  // The invariant rate multiplies the joint count by the iterations and divides by the elapsed
  // time, and the inversion turns that into time per joint. With 21 joints and 210 ns per
  // iteration the counter shows 10 ns.
  state.counters["per_joint"] = benchmark::Counter(static_cast<double>(joints),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void PlainCopy(benchmark::State& state) {
  const Skeleton s = humanoid();
  const Pose source = rest_pose(s);
  Pose pose = source;
  for (auto _ : state) {
    clone_pose(pose, source);
    // Exposing the pointer and then clobbering memory makes the copied values count as observed,
    // so the optimiser can't drop the loop body.
    benchmark::DoNotOptimize(pose.rotations.data());
    benchmark::ClobberMemory();
  }
  per_joint(state, s.joints.size());
}

void SampleClip(benchmark::State& state) {
  const Skeleton s = humanoid();
  const assets::Clip clip = walk_clip(s.joints.size());
  Pose pose = rest_pose(s);
  float t = 0.0f;
  for (auto _ : state) {
    sample_clip(clip, s, t, true, RootMode::HeightOnly, 1.0f, pose);
    // Moving the time on by 1/120 s varies the frame pair and fraction between iterations;
    // wrapping keeps the growing time inside the clip.
    t += 1.0f / 120.0f;
    benchmark::DoNotOptimize(pose.rotations.data());
    benchmark::ClobberMemory();
  }
  per_joint(state, s.joints.size());
}

void BlendPoses(benchmark::State& state) {
  const Skeleton s = humanoid();
  const assets::Clip clip = walk_clip(s.joints.size());
  Pose pose = rest_pose(s), other = rest_pose(s);
  // Sampled once, outside the timed loop. The clip's root x and z are zero, so the full root mode
  // adds height and heading but no travel.
  sample_clip(clip, s, 0.5f, true, RootMode::Full, 1.0f, other);
  for (auto _ : state) {
    // Each iteration starts from the previous result, so the translation gap to the other pose
    // shrinks to 0.7 of itself per pass.
    blend_poses(pose, other, 0.3f);
    benchmark::DoNotOptimize(pose.rotations.data());
    benchmark::ClobberMemory();
  }
  per_joint(state, s.joints.size());
}

void ModelMatrices(benchmark::State& state) {
  const Skeleton s = humanoid();
  const Pose pose = rest_pose(s);
  // Declared outside the loop so that the storage can be reused between iterations.
  std::vector<Mat4> m;
  for (auto _ : state) {
    model_space_matrices(pose, s, Mat4(1.0f), m);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  per_joint(state, s.joints.size());
}

BENCHMARK(PlainCopy);
BENCHMARK(SampleClip);
BENCHMARK(BlendPoses);
BENCHMARK(ModelMatrices);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
