#pragma once
// The rigid-body engine behind one small interface: bodies (dynamic, or kinematic and moved by
// their velocities), colliders (capsules, rounded boxes, boxes and triangle meshes) with collision
// groups, joints with locked axes, limits and position motors, a fixed step, and the touching
// contact pairs of a collider. Handles are (slot index, generation) pairs: a handle whose slot was
// freed or reused is stale, and every operation on a stale handle does nothing or answers empty.
// The engine's own headers stay inside the implementation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/game/world/quat.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::physics {

// Where a body is in the world, or a collider or joint frame within its body: a translation and
// a rotation.
struct Placement {
  Vec3 translation;
  Quat rotation;
  bool operator==(const Placement&) const = default;
};

template <class Tag>
struct Handle {
  std::uint32_t index = 0xffffffffu;
  std::uint32_t generation = 0;
  bool operator==(const Handle&) const = default;
};
using BodyHandle = Handle<struct BodyTag>;
using ColliderHandle = Handle<struct ColliderTag>;
using JointHandle = Handle<struct JointTag>;

struct BodyDesc {
  bool kinematic = false;  // kinematic bodies move by their velocities and ignore forces
  Placement placement;
  Vec3 linear_velocity;
  Vec3 angular_velocity;
  float gravity_scale = 1;
  // Rates per second: without other forces a velocity decays as e^(-rate t).
  float linear_damping = 0;
  float angular_damping = 0;
  bool can_sleep = true;
  bool ccd = false;
};

struct Capsule {
  Vec3 a, b;  // end points of the axis in the collider's frame
  float radius = 0;
};
// A box of the inner half extents grown by a border radius on every side.
struct RoundedBox {
  Vec3 half_extents;
  float border = 0;
};
struct Box {
  Vec3 half_extents;
};
using Shape = std::variant<Capsule, RoundedBox, Box>;

struct Material {
  float density = 1;
  float friction = 0.5f;
  float restitution = 0;
  std::uint32_t membership = 1;  // collision groups the collider is in
  std::uint32_t filter = 0xffffffffu;  // groups it collides with; both sides must agree
  // Beside the groups: colliders of two different non-zero owners never collide (each ragdoll
  // meets only its own ground patch, not the patches of its neighbours over the same ground).
  std::uint32_t owner = 0;
};

struct MeshOptions {
  bool merge_duplicates = false;  // weld equal vertices and drop triangles that collapse
  bool fix_internal_edges = false;  // contacts on shared edges follow the neighbouring faces
};

// Rotation and translation axes of a joint frame: 0 to 2 translation x, y, z; 3 to 5 rotation.
inline constexpr int kAxes = 6;
struct AxisLimit {
  float lo = 0, hi = 0;
};
struct AxisMotor {
  float target = 0;  // position target (radians for rotations)
  float stiffness = 0;
  float damping = 0;
};
struct JointDesc {
  BodyHandle body1, body2;
  Placement frame1, frame2;  // the joint frame in each body's frame
  std::uint8_t locked = 0;  // bit i locks axis i
  std::array<std::optional<AxisLimit>, kAxes> limits{};
  std::array<std::optional<AxisMotor>, kAxes> motors{};
  bool contacts_enabled = true;  // contacts between the two bodies
};

// What the welding of the last mesh built with merge_duplicates did (for tests of its work).
struct MeshWeld {
  std::size_t corners = 0;      // triangle corners handed to the welding
  std::size_t vertices = 0;     // vertices of the library's mesh
  std::size_t comparisons = 0;  // distance tests the welding made
};

// Contact manifolds and pair algorithms the collision set-up holds ready in each engine: enough
// for a pedestrians' full heap of 12 ragdolls (about 105 manifolds). Past the pools the pairs come
// from the heap with the same results, so the pools stay small: every bubble holds two worlds,
// and 1,024 of each take 1.1 MB a world.
inline constexpr std::uint32_t kPooledPairs = 128;

class Engine {
 public:
  // The engine's defaults; the step is 1/60 s and gravity zero until set. `pooled_pairs` sizes
  // the collision pools (at least 1), which changes no result.
  explicit Engine(std::uint32_t pooled_pairs = kPooledPairs);
  ~Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;

  // Passes of the constraint solver over the joints and contacts per step (the library's default
  // is 10); at least 1.
  void set_solver_iterations(int iterations);
  int solver_iterations() const;
  // How far ahead a moving body's box in the pair search reaches, as a fraction of its half size
  // along its motion (0, the default: only a thin margin). A body whose box leaves the reach is
  // filed again and tested against every other box; a longer reach files falling bodies less
  // often at the price of looser pairs. Not negative; a value that is not a number is 0.
  void set_pair_prediction(float fraction);
  float pair_prediction() const;
  void set_timestep(float seconds);
  float timestep() const;
  void set_gravity(const Vec3& gravity);
  Vec3 gravity() const;

  // Non-finite components of the description are taken as zero (identity rotation).
  BodyHandle add_body(const BodyDesc& desc);
  // Attaches a collider to a body (or, without one, fixes it in the world) at a local placement.
  ColliderHandle add_collider(std::optional<BodyHandle> body, const Shape& shape, const Material& material,
                              const Placement& local = {});
  // A fixed triangle mesh (its vertices in world positions), or the reason it cannot be built.
  core::Result<ColliderHandle> add_mesh_collider(const std::vector<Vec3>& vertices,
                                                 const std::vector<std::array<std::uint32_t, 3>>& triangles,
                                                 const MeshOptions& options, const Material& material);
  MeshWeld last_mesh_weld() const;
  // Both bodies must be live; the joint wakes them.
  std::optional<JointHandle> add_joint(const JointDesc& desc);
  // Switches the motor of one axis on with a new target, stiffness and damping.
  void set_joint_motor(JointHandle joint, int axis, const AxisMotor& motor);

  // With its colliders and joints, waking what they touched.
  void remove_body(BodyHandle body);
  void remove_collider(ColliderHandle collider);
  void remove_joint(JointHandle joint);

  bool contains(BodyHandle body) const;
  bool contains(ColliderHandle collider) const;
  bool contains(JointHandle joint) const;
  std::size_t body_count() const;
  std::vector<BodyHandle> bodies() const;
  std::vector<ColliderHandle> colliders_of(BodyHandle body) const;
  std::optional<std::pair<BodyHandle, BodyHandle>> joint_bodies(JointHandle joint) const;

  std::optional<Placement> body_placement(BodyHandle body) const;
  Vec3 linear_velocity(BodyHandle body) const;
  Vec3 angular_velocity(BodyHandle body) const;
  float inverse_mass(BodyHandle body) const;
  bool is_sleeping(BodyHandle body) const;
  // The setters ignore non-finite values.
  void set_linear_velocity(BodyHandle body, const Vec3& v, bool wake);
  void set_angular_velocity(BodyHandle body, const Vec3& w, bool wake);
  void apply_impulse_at(BodyHandle body, const Vec3& impulse, const Vec3& point);
  void wake(BodyHandle body);
  // Moves the body (current and next placement) without waking it.
  void set_translation(BodyHandle body, const Vec3& translation);
  // Moves a collider fixed in the world.
  void set_collider_translation(ColliderHandle collider, const Vec3& translation);
  std::optional<Vec3> collider_translation(ColliderHandle collider) const;

  // One fixed step. A dynamic body that came out of it with a non-finite placement or velocity is put
  // back where it was before the step, at rest; the result lists such bodies.
  std::vector<BodyHandle> step();
  // Seconds spent inside the engine's own pipeline by all steps so far (for benchmarks).
  double engine_seconds() const;

  // The colliders that touch this one (at least one contact point), each once.
  std::vector<ColliderHandle> touching(ColliderHandle collider) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace brenvik::game::physics
