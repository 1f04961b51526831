#include "mocap_clips.hpp"

#include <cmath>
#include <numbers>
#include <string_view>

#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"

namespace brenvik::tools {
namespace {

using testkit::ClipSpec;
using testkit::Quat;

constexpr float pi = std::numbers::pi_v<float>;

// Rotations of `angle` radians about the x axis (the legs' and arms' swing) and the z axis (the
// arms' raise).
Quat about_x(float angle) { return {std::sin(angle / 2), 0, 0, std::cos(angle / 2)}; }
Quat about_z(float angle) { return {0, 0, std::sin(angle / 2), std::cos(angle / 2)}; }

std::size_t joint_index(const char* name) {
  const auto& joints = testkit::humanoid_joints();
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (std::string_view(joints[i].name) == name) return i;
  return 0;
}

// A clip of every humanoid joint at rest, with a still root.
ClipSpec still(const char* name, std::uint32_t frames, bool loops) {
  ClipSpec clip;
  clip.name = name;
  clip.flags = loops ? 1 : 0;
  clip.fps = 30;
  clip.frames = frames;
  clip.joints.assign(testkit::humanoid_joints().size(), std::vector<Quat>(frames, {0, 0, 0, 1}));
  clip.root_translation.assign(frames, {0, 0, 0});
  clip.root_extra.assign(frames, 0);
  return clip;
}

// The fraction of the clip at frame f: 0 at the first frame, 1 at the last.
float progress(std::uint32_t f, std::uint32_t frames) {
  return frames > 1 ? static_cast<float>(f) / static_cast<float>(frames - 1) : 0.0f;
}

// A looping gait: legs and arms swing in opposite phase, the root moving `stride_cm` a frame
// along +z and bobbing `bob_cm` over and under its rest height twice a cycle, lowest as a foot
// falls (a root entry holds the frame's movement in x and z and the height over rest in y); each
// foot falls (on, then off half a cycle later) once a cycle.
ClipSpec gait(const char* name, std::uint32_t frames, float swing, float stride_cm, float bob_cm) {
  ClipSpec clip = still(name, frames, true);
  clip.root_translation.clear();
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float phase = 2 * pi * static_cast<float>(f) / static_cast<float>(frames);
    const float s = swing * std::sin(phase);
    clip.joints[joint_index("lhip")][f] = about_x(s);
    clip.joints[joint_index("rhip")][f] = about_x(-s);
    clip.joints[joint_index("lshoulder")][f] = about_x(-0.6f * s);
    clip.joints[joint_index("rshoulder")][f] = about_x(0.6f * s);
    clip.root_translation.push_back({0, -bob_cm * std::cos(2 * phase), stride_cm});
  }
  const float cycle = static_cast<float>(frames) / 30.0f;
  clip.events = {{"LeftFootFall", {0.0f, cycle / 2}, {1, 0}}, {"RightFootFall", {0.0f, cycle / 2}, {0, 1}}};
  return clip;
}

// A standing loop whose `joint` sways `amount` radians about x once a cycle.
ClipSpec idle(const char* name, const char* joint, float amount) {
  ClipSpec clip = still(name, 60, true);
  for (std::uint32_t f = 0; f < 60; ++f)
    clip.joints[joint_index(joint)][f] = about_x(amount * std::sin(2 * pi * static_cast<float>(f) / 60.0f));
  return clip;
}

// Both arms raised over the head, held.
ClipSpec hands_up() {
  ClipSpec clip = still("hands_up", 30, true);
  clip.joints[joint_index("lshoulder")].assign(30, about_z(1.4f));
  clip.joints[joint_index("rshoulder")].assign(30, about_z(-1.4f));
  return clip;
}

// A dive to one side: the root leaps 1.5 m sideways and drops to the ground, the body tipping over.
ClipSpec dive(const char* name, bool left) {
  ClipSpec clip = still(name, 30, false);
  const float side = left ? 1.0f : -1.0f;
  for (std::uint32_t f = 0; f < 30; ++f) {
    const float t = progress(f, 30);
    clip.root_translation[f] = {f == 0 ? 0.0f : side * 150.0f / 29.0f, -70.0f * t, 0};
    clip.joints[0][f] = about_z(side * 1.2f * t);
  }
  return clip;
}

// Falling over backwards (knocked down, or dying in one of four ways): the body tips back to
// lying as the root sinks to the ground.
ClipSpec fall(const char* name, std::uint32_t frames, float tip) {
  ClipSpec clip = still(name, frames, false);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float t = progress(f, frames);
    clip.root_translation[f] = {0, -80.0f * t, 0};
    clip.joints[0][f] = about_x(-tip * t);
    clip.joints[joint_index("lknee")][f] = about_x(0.4f * std::sin(pi * t));
    clip.joints[joint_index("rknee")][f] = about_x(0.3f * std::sin(pi * t));
  }
  return clip;
}

// Lying on the back, breathing.
ClipSpec down() {
  ClipSpec clip = still("down_loop", 40, true);
  for (std::uint32_t f = 0; f < 40; ++f) {
    clip.root_translation[f] = {0, -85.0f, 0};
    clip.joints[0][f] = about_x(-pi / 2);
    clip.joints[joint_index("chest")][f] = about_x(0.02f * std::sin(2 * pi * static_cast<float>(f) / 40.0f));
  }
  return clip;
}

// Getting up from lying on the back: the reverse of a fall, over two seconds.
ClipSpec get_up() {
  ClipSpec clip = still("get_up", 61, false);
  for (std::uint32_t f = 0; f < 61; ++f) {
    const float t = progress(f, 61);
    clip.root_translation[f] = {0, -85.0f * (1 - t), 0};
    clip.joints[0][f] = about_x(-pi / 2 * (1 - t));
    clip.joints[joint_index("lknee")][f] = about_x(1.2f * std::sin(pi * t));
    clip.joints[joint_index("rknee")][f] = about_x(1.2f * std::sin(pi * t));
  }
  return clip;
}

// Getting into a car (the character steps 80 cm to its `side` into the seat, evenly over the
// frames after the first) or out of it (80 cm back): the door opens, the character is in or
// out, the door closes.
ClipSpec car_move(const char* name, bool entry, bool left = true, std::uint32_t frames = 45) {
  ClipSpec clip = still(name, frames, false);
  const float toward_seat = left ? -1.0f : 1.0f;
  const float last = static_cast<float>(frames - 1);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float t = progress(f, frames);
    const float step = f == 0 ? 0.0f : 80.0f / last;
    clip.root_translation[f] = {(entry ? toward_seat : -toward_seat) * step, 0, 0};
    clip.joints[joint_index(left ? "lhip" : "rhip")][f] = about_x(-1.2f * std::sin(pi * t));
  }
  const char* open = left ? "OpenLeftDoor" : "OpenRightDoor";
  const char* close = left ? "CloseLeftDoor" : "CloseRightDoor";
  const float scale = last / 44.0f;  // the event times of a 45-frame move
  clip.events = {{open, {0.2f * scale}, {1}},
                 {entry ? "InCar" : "OutCar", {0.9f * scale}, {1}},
                 {close, {1.3f * scale}, {1}}};
  return clip;
}

// Standing beside a car with the arms lowered toward the door: the pose the pedestrian rigs
// take as their reference (their hit capsules come from it).
ClipSpec car_pose() {
  ClipSpec clip = still("car_stand", 30, true);
  clip.joints[joint_index("lshoulder")].assign(30, about_z(-1.1f));
  clip.joints[joint_index("rshoulder")].assign(30, about_z(1.1f));
  clip.joints[joint_index("lelbow")].assign(30, about_x(-0.3f));
  clip.joints[joint_index("relbow")].assign(30, about_x(-0.3f));
  return clip;
}

// An arrest: the arms forward (`officer`) or behind the back, held over `frames`.
ClipSpec arrest(const char* name, std::uint32_t frames, bool officer) {
  ClipSpec clip = still(name, frames, false);
  const float arm = officer ? -1.3f : 0.6f;
  clip.joints[joint_index("lshoulder")].assign(frames, about_x(arm));
  clip.joints[joint_index("rshoulder")].assign(frames, about_x(arm));
  return clip;
}

}  // namespace

testkit::Bytes sample_mocap() {
  using testkit::alias_entry;
  using testkit::clip_entry;
  return testkit::write_mocap({
      {0, 0,
       {clip_entry(sample_walk_clip, gait("walk_loop", 32, 0.5f, 4.5f, 2.0f)),
        clip_entry(sample_run_clip, gait("run_loop", 20, 0.9f, 14.0f, 3.0f)),
        clip_entry(sample_idle_clip, idle("idle_stand", "chest", 0.03f)),
        clip_entry(sample_idle_look_clip, idle("idle_look", "neck", 0.3f)),
        clip_entry(sample_idle_yawn_clip, idle("idle_yawn", "head", -0.4f)),
        clip_entry(sample_idle_fist_clip, idle("idle_fist", "lelbow", 0.8f)),
        clip_entry(sample_dive_right_clip, dive("dive_right", false)),
        clip_entry(sample_dive_left_clip, dive("dive_left", true)),
        clip_entry(sample_hands_up_clip, hands_up()),
        clip_entry(sample_fall_clip, fall("fall_back", 25, pi / 2)),
        clip_entry(sample_down_clip, down()),
        clip_entry(sample_get_up_clip, get_up())}},
      {0, 1,
       {clip_entry(sample_car_entry_clip, car_move("car_in_left", true)),
        clip_entry(sample_car_exit_clip, car_move("car_out_left", false)),
        alias_entry(sample_car_entry_alias, sample_car_entry_clip),
        clip_entry(1985, car_move("car_in_right", true, false)),
        clip_entry(sample_car_pose_clip, car_pose()),
        clip_entry(2006, car_move("car_out_right", false, false)),
        clip_entry(752, car_move("dragged_out_left", false, true, 60)),
        clip_entry(751, car_move("thrown_out_left", false, true, 36)),
        clip_entry(2060, arrest("arrest_officer_left", 61, true)),
        clip_entry(2062, arrest("arrest_officer_right", 61, true)),
        clip_entry(2075, arrest("arrested_kneel", 199, false)),
        clip_entry(2076, arrest("arrested_stand", 166, false))}},
      {0, 2,
       {clip_entry(759, fall("death_back", 40, pi / 2)), clip_entry(760, fall("death_front", 40, -pi / 2)),
        clip_entry(769, fall("death_slump", 30, pi / 3)), clip_entry(770, fall("death_spin", 50, pi / 2))}},
      {8, 0, {testkit::face_entry(9000)}},
  });
}

}  // namespace brenvik::tools
