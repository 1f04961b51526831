#include "character_data.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"

namespace brenvik::tools {
namespace {

using testkit::ClipSpec;
using testkit::Quat;

// A rotation of `angle` radians about the x axis (the legs' and arms' swing).
Quat about_x(float angle) { return {std::sin(angle / 2), 0, 0, std::cos(angle / 2)}; }

std::size_t joint_index(const char* name) {
  const auto& joints = testkit::humanoid_joints();
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (std::string_view(joints[i].name) == name) return i;
  return 0;
}

// A looping gait: legs and arms swing in opposite phase, the root moving `stride_cm` a frame
// along +z and bobbing `bob_cm` over and under its rest height twice a cycle, lowest as a foot
// falls (a root entry holds the frame's movement in x and z and the height over rest in y); each
// foot falls (on, then off half a cycle later) once a cycle.
ClipSpec gait(const char* name, std::uint32_t frames, float swing, float stride_cm, float bob_cm) {
  ClipSpec clip;
  clip.name = name;
  clip.flags = 1;
  clip.fps = 30;
  clip.frames = frames;
  clip.joints.assign(testkit::humanoid_joints().size(), std::vector<Quat>(frames, {0, 0, 0, 1}));
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float phase = 2 * std::numbers::pi_v<float> * static_cast<float>(f) / static_cast<float>(frames);
    const float s = swing * std::sin(phase);
    clip.joints[joint_index("lhip")][f] = about_x(s);
    clip.joints[joint_index("rhip")][f] = about_x(-s);
    clip.joints[joint_index("lshoulder")][f] = about_x(-0.6f * s);
    clip.joints[joint_index("rshoulder")][f] = about_x(0.6f * s);
    clip.root_translation.push_back({0, -bob_cm * std::cos(2 * phase), stride_cm});
    clip.root_extra.push_back(0);
  }
  const float cycle = static_cast<float>(frames) / 30.0f;
  clip.events = {{"LeftFootFall", {0.0f, cycle / 2}, {1, 0}}, {"RightFootFall", {0.0f, cycle / 2}, {0, 1}}};
  return clip;
}

ClipSpec idle() {
  ClipSpec clip;
  clip.name = "idle_stand";
  clip.flags = 1;
  clip.fps = 30;
  clip.frames = 60;
  clip.joints.assign(testkit::humanoid_joints().size(), std::vector<Quat>(60, {0, 0, 0, 1}));
  for (std::uint32_t f = 0; f < 60; ++f)
    clip.joints[joint_index("chest")][f] = about_x(0.03f * std::sin(2 * std::numbers::pi_v<float> * f / 60.0f));
  return clip;
}

// Getting into a car (the character steps 80 cm to its left into the seat, evenly over the
// frames after the first) or out of it (80 cm back to the right): the door opens, the character
// is in or out, the door closes.
ClipSpec car_move(const char* name, bool entry) {
  ClipSpec clip;
  clip.name = name;
  clip.fps = 30;
  clip.frames = 45;
  clip.joints.assign(testkit::humanoid_joints().size(), std::vector<Quat>(45, {0, 0, 0, 1}));
  for (std::uint32_t f = 0; f < 45; ++f) {
    const float t = static_cast<float>(f) / 44.0f;
    const float step = f == 0 ? 0.0f : 80.0f / 44.0f;
    clip.root_translation.push_back({entry ? -step : step, 0, 0});
    clip.root_extra.push_back(0);
    clip.joints[joint_index("lhip")][f] = about_x(-1.2f * std::sin(std::numbers::pi_v<float> * t));
  }
  clip.events = {{"OpenLeftDoor", {0.2f}, {1}},
                 {entry ? "InCar" : "OutCar", {0.9f}, {1}},
                 {"CloseLeftDoor", {1.3f}, {1}}};
  return clip;
}

}  // namespace

void add_characters(SampleDisc& disc) {
  disc.ee.add_file("cast\\genericmale.bnt", testkit::write_actor(testkit::humanoid_actor("GENERICMALE_BODY_HI")));
  disc.ee.add_file("cast\\genericfemale.bnt",
                   testkit::write_actor(testkit::humanoid_actor("GENERICFEMALE_BODY_HI", 0.93f)));
  using testkit::alias_entry;
  using testkit::clip_entry;
  disc.ee.add_file("cast\\mocap.bin",
                   testkit::write_mocap({
                       {0, 0,
                        {clip_entry(sample_walk_clip, gait("walk_loop", 32, 0.5f, 4.5f, 2.0f)),
                         clip_entry(sample_run_clip, gait("run_loop", 20, 0.9f, 14.0f, 3.0f)),
                         clip_entry(sample_idle_clip, idle())}},
                       {0, 1,
                        {clip_entry(sample_car_entry_clip, car_move("car_in_left", true)),
                         clip_entry(sample_car_exit_clip, car_move("car_out_left", false)),
                         alias_entry(sample_car_entry_alias, sample_car_entry_clip)}},
                       {8, 0, {testkit::face_entry(9000)}},
                   }));
}

}  // namespace brenvik::tools
