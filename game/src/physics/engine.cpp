/*
 * Wraps a Bullet dynamics world behind handles made of a slot index and a generation. Bodies,
 * colliders and joints sit in three slot vectors in Engine::State, and calls that take a handle
 * resolve it through find, so a stale one changes nothing or yields an empty value. A collider
 * given a body becomes a child of that body's compound shape, while one without becomes a fixed
 * collision object of its own. Bullet objects carry their slot in their user indices, which leads
 * contacts back to colliders. The step moves kinematic bodies, runs Bullet once and resets bodies
 * that came out non-finite.
 */
#include "brenvik/game/physics/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include "brenvik/game/physics/weld.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::physics {
namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(const Quat& q) { return finite(q.x) && finite(q.y) && finite(q.z) && finite(q.w); }
bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }
bool finite(const btTransform& t) {
  const btQuaternion q = t.getRotation();
  return finite(t.getOrigin()) && std::isfinite(q.x()) && std::isfinite(q.y()) && std::isfinite(q.z()) &&
         std::isfinite(q.w());
}

// Replaces just the bad components: (NaN, 2, 3) becomes (0, 2, 3).
Vec3 sanitized(const Vec3& v) { return {finite(v.x) ? v.x : 0, finite(v.y) ? v.y : 0, finite(v.z) ? v.z : 0}; }

btVector3 bt(const Vec3& v) { return {v.x, v.y, v.z}; }
Vec3 vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// One bad component discards the whole rotation, since the other three mean nothing without it. A
// quaternion of almost no length becomes the identity before normalize, which would otherwise
// divide by zero.
btTransform bt(const Placement& p) {
  Quat q = finite(p.rotation) ? p.rotation : Quat{};
  btQuaternion r(q.x, q.y, q.z, q.w);
  if (!(r.length2() > 1e-12f)) r = btQuaternion::getIdentity();
  r.normalize();
  return btTransform(r, bt(sanitized(p.translation)));
}
// The physics library keeps (1 - d)^t of a velocity after t seconds, d clamped to [0, 1]; a body's
// damping is a rate c per second (the velocity decays as e^(-c t)), so d = 1 - e^(-c). Passed
// straight through, a rate of 1 or more would stop every motion at each step.
float retained_loss(float rate) { return finite(rate) && rate > 0 ? 1 - std::exp(-rate) : 0; }

Placement placement(const btTransform& t) {
  const btQuaternion q = t.getRotation();
  return {vec(t.getOrigin()), {q.x(), q.y(), q.z(), q.w()}};
}

// Contacts on the triangle meshes with internal-edge information follow the neighbouring faces.
bool adjust_internal_edges(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int part0, int index0,
                           const btCollisionObjectWrapper* b, int part1, int index1) {
  // The triangle's side has to be passed first, with its own part and index, so the arguments swap
  // with the side the triangle is on. Bullet calls this for objects flagged
  // CF_CUSTOM_MATERIAL_CALLBACK, which add_mesh_collider sets on meshes that have edge
  // information.
  if (b->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE)
    btAdjustInternalEdgeContacts(cp, b, a, part1, index1);
  else if (a->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE)
    btAdjustInternalEdgeContacts(cp, a, b, part0, index0);
  return false;
}

// The groups' test of the broadphase, then the owners': two different non-zero owners never pair.
struct OwnerFilter : btOverlapFilterCallback {
  // An installed callback replaces Bullet's own group and mask test, so that test is repeated
  // here. Owners 3 and 5 do not pair, while 3 and 3 or 3 and 0 do. The owner is read from user
  // index 3 when a pair is considered, so it must be set before the object enters the world.
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) || !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
      return false;
    const int owner_a = static_cast<const btCollisionObject*>(a->m_clientObject)->getUserIndex3();
    const int owner_b = static_cast<const btCollisionObject*>(b->m_clientObject)->getUserIndex3();
    return owner_a == 0 || owner_b == 0 || owner_a == owner_b;
  }
};

// gContactAddedCallback is one global shared by every engine in the process, and the once flag
// keeps engines built on different threads from writing it at the same time.
void install_contact_callback() {
  static std::once_flag once;
  std::call_once(once, [] { gContactAddedCallback = adjust_internal_edges; });
}

}  // namespace

// The slots live outside the anonymous namespace because Engine::State, which has linkage, holds them.
struct BodySlot {
  // Goes up each time the slot is taken and survives its release, so a handle from an earlier use
  // no longer matches.
  std::uint32_t generation = 0;
  bool live = false;
  bool kinematic = false;
  // Bullet keeps bare pointers to the shape and the body. Holding both on the heap keeps those
  // addresses fixed when the slot vector grows and moves its slots.
  std::unique_ptr<btCompoundShape> shape;
  std::unique_ptr<btRigidBody> body;
  std::vector<ColliderHandle> colliders;  // in child order of the compound shape
  std::vector<JointHandle> joints;
  float gravity_scale = 1;
  float mass = 0;
  // The pose at the start of the current step, which step falls back to when the result is not
  // finite.
  btTransform before_step;
};

struct ColliderSlot {
  std::uint32_t generation = 0;
  bool live = false;
  // A live collider has either this or `fixed`, and the other methods choose their path by which
  // one is set.
  std::optional<BodyHandle> body;
  // The mesh shape reads its triangles from here and its edge data from the map below through bare
  // pointers, so both must live as long as the shape.
  std::unique_ptr<btTriangleMesh> mesh;  // for a mesh shape
  std::unique_ptr<btTriangleInfoMap> edges;  // internal-edge information of a mesh
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btCollisionObject> fixed;  // for a collider without a body
  Material material;
  float volume = 0;
};

struct JointSlot {
  std::uint32_t generation = 0;
  bool live = false;
  BodyHandle body1, body2;
  std::unique_ptr<btGeneric6DofSpring2Constraint> constraint;
};

namespace {

// Clears the slot but keeps its generation, for take_slot to advance. The caller must already have
// detached the shape from the world or from its compound, because the assignment destroys the
// Bullet objects.
void free_collider(ColliderSlot& c) {
  const std::uint32_t generation = c.generation;
  c = ColliderSlot{};
  c.generation = generation;
}

// A released slot keeps its generation, so the live flag is tested as well: after slot 3 is
// released at generation 2, handle {3, 2} fails on live, and once the slot is reused at generation
// 3 it fails on the generation. The pointer goes into the vector, so a later take_slot on the same
// vector can invalidate it.
template <class Slot, class H>
Slot* find(std::vector<Slot>& slots, H h) {
  if (h.index >= slots.size()) return nullptr;
  Slot& s = slots[h.index];
  return s.live && s.generation == h.generation ? &s : nullptr;
}
template <class Slot, class H>
const Slot* find(const std::vector<Slot>& slots, H h) {
  if (h.index >= slots.size()) return nullptr;
  const Slot& s = slots[h.index];
  return s.live && s.generation == h.generation ? &s : nullptr;
}

// The lowest free slot, else a new one; its generation moves on so old handles go stale.
template <class Slot>
std::uint32_t take_slot(std::vector<Slot>& slots) {
  for (std::uint32_t i = 0; i < slots.size(); ++i)
    if (!slots[i].live) {
      const std::uint32_t generation = slots[i].generation + 1;
      slots[i] = Slot{};
      slots[i].generation = generation;
      slots[i].live = true;
      return i;
    }
  // Generations start at 1, so a handle with generation 0 does not match a new slot.
  slots.emplace_back();
  slots.back().generation = 1;
  slots.back().live = true;
  return static_cast<std::uint32_t>(slots.size() - 1);
}

// Works on the raw sizes, where make_shape replaces non-finite ones by 0. A NaN volume therefore
// reaches update_mass, which falls back to a mass of 1.
float shape_volume(const Shape& shape) {
  constexpr float pi = std::numbers::pi_v<float>;
  if (const auto* c = std::get_if<Capsule>(&shape)) {
    const float dx = c->b.x - c->a.x, dy = c->b.y - c->a.y, dz = c->b.z - c->a.z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A cylinder between the two end points plus one sphere for both caps: radius 0.5 and length 1
    // give about 0.785 + 0.524 = 1.309.
    return pi * c->radius * c->radius * length + 4.0f / 3.0f * pi * c->radius * c->radius * c->radius;
  }
  if (const auto* r = std::get_if<RoundedBox>(&shape)) {
    const auto& h = r->half_extents;
    // The volume of the outer box, without taking off the rounded edges: half extents of 1 with a
    // border of 0.5 give 8 * 1.5 * 1.5 * 1.5 = 27.
    return 8 * (h.x + r->border) * (h.y + r->border) * (h.z + r->border);
  }
  const auto& h = std::get<Box>(shape).half_extents;
  return 8 * h.x * h.y * h.z;
}

// The shape and its offset inside the collider (a capsule lies along y in the engine).
std::pair<std::unique_ptr<btCollisionShape>, btTransform> make_shape(const Shape& shape) {
  if (const auto* c = std::get_if<Capsule>(&shape)) {
    const btVector3 a = bt(sanitized(c->a)), b = bt(sanitized(c->b));
    const btVector3 axis = b - a;
    const float length = axis.length();
    btQuaternion turn = btQuaternion::getIdentity();
    // With its end points together the capsule has no direction to turn to and acts as a sphere,
    // so the turn stays the identity and the division by length is skipped.
    if (length > 1e-6f) {
      btVector3 up(0, 1, 0), along = axis / length;
      // Straight down is opposite to up, where no single shortest arc exists, so a half turn about
      // x is used.
      turn = up.dot(along) < -0.999999f ? btQuaternion(1, 0, 0, 0) : shortestArcQuatNormalize2(up, along);
    }
    auto capsule = std::make_unique<btCapsuleShape>(finite(c->radius) ? c->radius : 0, length);
    // Bullet centres a capsule on its origin, and its height runs between the centres of the caps.
    // End points (0, 0, 0) and (0, 2, 0) give a height of 2 and an offset of (0, 1, 0).
    return {std::move(capsule), btTransform(turn, (a + b) * 0.5f)};
  }
  if (const auto* r = std::get_if<RoundedBox>(&shape)) {
    // A box of the full extents with the border as its collision margin rounds its edges.
    const Vec3 h = sanitized(r->half_extents);
    const float border = finite(r->border) ? r->border : 0;
    auto box = std::make_unique<btBoxShape>(btVector3(h.x + border, h.y + border, h.z + border));
    // Bullet counts the margin inside the box's extents and shrinks the core when the margin
    // changes, so the outer size stays half extent plus border.
    box->setMargin(border);
    return {std::move(box), btTransform::getIdentity()};
  }
  const Vec3 h = sanitized(std::get<Box>(shape).half_extents);
  return {std::make_unique<btBoxShape>(btVector3(h.x, h.y, h.z)), btTransform::getIdentity()};
}

// The collision configuration's pools of contact manifolds and pair algorithms. Past them the
// dispatcher allocates from the heap, with the same results.
btDefaultCollisionConstructionInfo collision_pools(std::uint32_t pooled_pairs) {
  btDefaultCollisionConstructionInfo info;
  // A pool needs at least one element, and the upper bound of 2^20 keeps the conversion to int in
  // range.
  const int size = static_cast<int>(std::clamp<std::uint32_t>(pooled_pairs, 1, 1u << 20));
  info.m_defaultMaxPersistentManifoldPoolSize = size;
  info.m_defaultMaxCollisionAlgorithmPoolSize = size;
  return info;
}

}  // namespace

struct Engine::State {
  explicit State(std::uint32_t pooled_pairs) : configuration(collision_pools(pooled_pairs)) {}

  // The world keeps pointers to the four objects declared before it, so they must be built first
  // and destroyed last. The filter and the slot vectors come after the world and are destroyed
  // before it, which is why ~Engine empties the world by hand.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  OwnerFilter owner_filter;
  std::vector<BodySlot> bodies;
  std::vector<ColliderSlot> colliders;
  std::vector<JointSlot> joints;
  float timestep = 1.0f / 60.0f;
  Vec3 gravity;
  double engine_seconds = 0;
  MeshWeld last_weld;

  // The collision object of a collider and its child index in a body's compound shape (-1 for a
  // fixed collider).
  std::pair<const btCollisionObject*, int> object_of(ColliderHandle h) const {
    // A stale handle gives a null object. For a collider on a body the result is the whole body's
    // object, so the caller needs the child index to tell its colliders apart.
    const ColliderSlot* c = find(colliders, h);
    if (!c) return {nullptr, -1};
    if (c->fixed) return {c->fixed.get(), -1};
    const BodySlot* b = find(bodies, *c->body);
    for (std::size_t i = 0; i < b->colliders.size(); ++i)
      if (b->colliders[i] == h) return {b->body.get(), static_cast<int>(i)};
    return {nullptr, -1};
  }

  std::size_t collider_count(const btCollisionObject* object) const {
    return bodies.at(static_cast<std::size_t>(object->getUserIndex())).colliders.size();
  }

  std::optional<ColliderHandle> collider_at(const btCollisionObject* object, int child) const {
    const int slot = object->getUserIndex();
    // User index 2 says which vector user index 1 points into: 1 for a fixed collider, 0 for a
    // body.
    if (object->getUserIndex2() == 1) {
      const ColliderSlot& c = colliders.at(static_cast<std::size_t>(slot));
      return ColliderHandle{static_cast<std::uint32_t>(slot), c.generation};
    }
    const BodySlot& b = bodies.at(static_cast<std::size_t>(slot));
    if (b.colliders.empty()) return std::nullopt;
    // A contact index that is no valid child counts as the first collider.
    if (child < 0 || static_cast<std::size_t>(child) >= b.colliders.size()) child = 0;
    return b.colliders[static_cast<std::size_t>(child)];
  }

  // Mass and inertia from the colliders' densities; the body's origin is its centre of mass.
  void update_mass(BodySlot& b) {
    float mass = 0;
    for (const auto& h : b.colliders) {
      const ColliderSlot& c = *find(colliders, h);
      mass += c.material.density * c.volume;
    }
    // The negated test also catches NaN. Densities of 1000 with volumes of 0.002 and 0.003 give a
    // mass of 5, while a body with no colliders or with zero density gets 1, since a mass of 0
    // would make Bullet treat it as immovable.
    if (!(mass > 0) || !std::isfinite(mass)) mass = 1;
    b.mass = mass;
    btVector3 inertia(1, 1, 1);
    // An empty compound has no extent to compute inertia from, so the unit inertia stays.
    if (b.shape->getNumChildShapes() > 0) b.shape->calculateLocalInertia(mass, inertia);
    if (b.kinematic) {
      b.body->setMassProps(0, btVector3(0, 0, 0));
    } else {
      b.body->setMassProps(mass, inertia);
    }
    b.body->updateInertiaTensor();
  }

  void add_to_world(BodySlot& b) {
    // The first collider's material speaks for the whole body in filtering, owner, friction and
    // restitution; the others count by their density alone. The body must be out of the world when
    // this is called, because Bullet takes the group and mask as it adds a body. update_mass has
    // to run first, since the world sorts bodies into static and moving by their mass at that
    // point.
    std::uint32_t membership = 1, filter = 0xffffffffu, owner = 0;
    if (!b.colliders.empty()) {
      const ColliderSlot& c = *find(colliders, b.colliders.front());
      membership = c.material.membership;
      filter = c.material.filter;
      owner = c.material.owner;
      b.body->setFriction(c.material.friction);
      b.body->setRestitution(c.material.restitution);
    }
    b.body->setUserIndex3(static_cast<int>(owner));
    world.addRigidBody(b.body.get(), static_cast<int>(membership), static_cast<int>(filter));
    // Bodies are flagged to ignore the world's gravity, so each gets its own: a gravity of -10
    // with a scale of 0.5 gives -5. Bullet stores it as a force, using the mass set before.
    b.body->setGravity(bt(gravity) * b.gravity_scale);
  }

  // Wakes whatever shares a contact manifold with the object, so that a sleeping body does not
  // hang in the air when its support goes. It must run before the object leaves the world, because
  // removal drops those manifolds.
  void wake_touching(const btCollisionObject* object) {
    const int n = dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
      const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      const btCollisionObject* other = m->getBody0() == object ? m->getBody1()
                                       : m->getBody1() == object ? m->getBody0()
                                                                 : nullptr;
      if (other) const_cast<btCollisionObject*>(other)->activate(true);
    }
  }
};

// The world keeps the address of the owner filter. The state lives on the heap, so that address
// still holds after the Engine itself is moved.
Engine::Engine(std::uint32_t pooled_pairs) : state_(std::make_unique<State>(pooled_pairs)) {
  install_contact_callback();
  state_->world.setGravity(btVector3(0, 0, 0));
  state_->world.getPairCache()->setOverlapFilterCallback(&state_->owner_filter);
}
// A moved-from engine has no state. Otherwise constraints go first, since they refer to bodies,
// and all objects leave the world before the slots that own them are destroyed.
Engine::~Engine() {
  if (!state_) return;
  for (auto& j : state_->joints)
    if (j.live) state_->world.removeConstraint(j.constraint.get());
  for (auto& b : state_->bodies)
    if (b.live) state_->world.removeRigidBody(b.body.get());
  for (auto& c : state_->colliders)
    if (c.live && c.fixed) state_->world.removeCollisionObject(c.fixed.get());
}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

void Engine::set_solver_iterations(int iterations) {
  state_->world.getSolverInfo().m_numIterations = std::max(1, iterations);
}
int Engine::solver_iterations() const { return state_->world.getSolverInfo().m_numIterations; }
// Zero, negative and non-finite fractions all turn the prediction off.
void Engine::set_pair_prediction(float fraction) {
  state_->broadphase.m_prediction = std::isfinite(fraction) && fraction > 0 ? fraction : 0.0f;
}
float Engine::pair_prediction() const { return state_->broadphase.m_prediction; }
void Engine::set_timestep(float seconds) { state_->timestep = seconds; }
float Engine::timestep() const { return state_->timestep; }
// The world's gravity does not reach bodies flagged with BT_DISABLE_WORLD_GRAVITY, so each live
// body is updated here with its own scale. Sleeping bodies are not woken.
void Engine::set_gravity(const Vec3& gravity) {
  state_->gravity = sanitized(gravity);
  state_->world.setGravity(bt(state_->gravity));
  for (auto& b : state_->bodies)
    if (b.live) b.body->setGravity(bt(state_->gravity) * b.gravity_scale);
}
Vec3 Engine::gravity() const { return state_->gravity; }

BodyHandle Engine::add_body(const BodyDesc& desc) {
  auto& s = *state_;
  const std::uint32_t index = take_slot(s.bodies);
  BodySlot& b = s.bodies[index];
  b.kinematic = desc.kinematic;
  b.gravity_scale = finite(desc.gravity_scale) ? desc.gravity_scale : 1;
  b.shape = std::make_unique<btCompoundShape>();
  // The mass and inertia here are provisional, and update_mass replaces them below. There is no
  // motion state, so poses are read from and written to the body directly.
  btRigidBody::btRigidBodyConstructionInfo info(desc.kinematic ? 0 : 1, nullptr, b.shape.get(), btVector3(1, 1, 1));
  info.m_startWorldTransform = bt(desc.placement);
  info.m_linearDamping = retained_loss(desc.linear_damping);
  info.m_angularDamping = retained_loss(desc.angular_damping);
  b.body = std::make_unique<btRigidBody>(info);
  b.body->setUserIndex(static_cast<int>(index));
  b.body->setUserIndex2(0);
  b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
  if (desc.kinematic)
    b.body->setCollisionFlags(b.body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  b.body->setLinearVelocity(bt(sanitized(desc.linear_velocity)));
  b.body->setAngularVelocity(bt(sanitized(desc.angular_velocity)));
  if (!desc.can_sleep) b.body->setActivationState(DISABLE_DEACTIVATION);
  // A positive threshold also marks the body as wanting continuous collision, which add_collider
  // tests before it sets the real values.
  if (desc.ccd) b.body->setCcdMotionThreshold(1e-3f);  // the swept radius follows the colliders
  s.update_mass(b);
  s.add_to_world(b);
  return {index, b.generation};
}

ColliderHandle Engine::add_collider(std::optional<BodyHandle> body, const Shape& shape, const Material& material,
                                    const Placement& local) {
  auto& s = *state_;
  BodySlot* owner = body ? find(s.bodies, *body) : nullptr;
  // A stale body handle fails before a slot is taken; it does not turn the collider into a fixed
  // one, which is what passing no body means.
  if (body && !owner) return {};
  auto [made, offset] = make_shape(shape);
  const std::uint32_t index = take_slot(s.colliders);
  ColliderSlot& c = s.colliders[index];
  c.material = material;
  c.volume = shape_volume(shape);
  c.shape = std::move(made);
  const ColliderHandle handle{index, c.generation};
  if (owner) {
    c.body = body;
    // The body leaves the world and enters it again, so that its bounds, filter and contacts are
    // rebuilt for the changed compound.
    s.world.removeRigidBody(owner->body.get());
    owner->shape->addChildShape(bt(local) * offset, c.shape.get());
    owner->colliders.push_back(handle);
    if (owner->body->getCcdMotionThreshold() > 0) {
      float radius = c.shape->getMargin();
      if (const auto* capsule = dynamic_cast<const btCapsuleShape*>(c.shape.get())) radius = capsule->getRadius();
      const float current = owner->body->getCcdSweptSphereRadius();
      // The swept sphere takes the smallest radius among the colliders, and the threshold is half
      // of it: radii of 0.3 and then 0.1 end at 0.1 and 0.05, and a later 0.5 changes nothing.
      owner->body->setCcdSweptSphereRadius(current > 0 ? std::fmin(current, radius) : radius);
      owner->body->setCcdMotionThreshold(0.5f * owner->body->getCcdSweptSphereRadius());
    }
    s.update_mass(*owner);
    s.add_to_world(*owner);
    owner->body->activate(true);
  } else {
    c.fixed = std::make_unique<btCollisionObject>();
    c.fixed->setCollisionShape(c.shape.get());
    // Without a body, the local placement is the placement in the world.
    c.fixed->setWorldTransform(bt(local) * offset);
    c.fixed->setFriction(material.friction);
    c.fixed->setRestitution(material.restitution);
    c.fixed->setUserIndex(static_cast<int>(index));
    c.fixed->setUserIndex2(1);
    c.fixed->setUserIndex3(static_cast<int>(material.owner));
    s.world.addCollisionObject(c.fixed.get(), static_cast<int>(material.membership),
                               static_cast<int>(material.filter));
  }
  return handle;
}

MeshWeld Engine::last_mesh_weld() const { return state_->last_weld; }

core::Result<ColliderHandle> Engine::add_mesh_collider(const std::vector<Vec3>& vertices,
                                                       const std::vector<std::array<std::uint32_t, 3>>& triangles,
                                                       const MeshOptions& options, const Material& material) {
  auto& s = *state_;
  // Cleared first, so a call that fails its input checks or does not merge leaves an empty report
  // and not the last mesh's.
  s.last_weld = {};
  for (const auto& v : vertices)
    if (!finite(v)) return core::fail("mesh vertex is not finite");
  auto mesh = std::make_unique<btTriangleMesh>();
  std::vector<Vec3> corners;  // of the triangles kept for welding, three each
  for (const auto& t : triangles) {
    if (t[0] >= vertices.size() || t[1] >= vertices.size() || t[2] >= vertices.size())
      return core::fail("mesh index out of range");
    const btVector3 a = bt(vertices[t[0]]), b = bt(vertices[t[1]]), c = bt(vertices[t[2]]);
    if (!options.merge_duplicates) {
      mesh->addTriangle(a, b, c, false);
      continue;
    }
    // The cross product's length is twice the area, so triangles with twice the area at or below
    // about 1e-6 are dropped: legs of 0.0001 at a right angle give 1e-16 and go, legs of 0.01 give
    // 1e-8 and stay.
    if (!((b - a).cross(c - a).length2() > 1e-12f)) continue;  // collapsed
    corners.insert(corners.end(), {vertices[t[0]], vertices[t[1]], vertices[t[2]]});
  }
  if (options.merge_duplicates) {
    const Welded welded = weld_positions(corners);
    // Passing false appends without a search, so vertex numbers equal positions in welded.kept,
    // which is what welded.index refers to.
    for (const Vec3& v : welded.kept) mesh->findOrAddVertex(bt(v), false);
    for (std::size_t k = 0; k + 2 < welded.index.size(); k += 3)
      mesh->addTriangleIndices(static_cast<int>(welded.index[k]), static_cast<int>(welded.index[k + 1]),
                               static_cast<int>(welded.index[k + 2]));
    s.last_weld = {corners.size(), static_cast<std::size_t>(mesh->getIndexedMeshArray()[0].m_numVertices),
                   welded.comparisons};
  }
  // Merging can drop every triangle, so this is tested after it. It is the last failure, and no
  // slot has been taken yet.
  if (mesh->getNumTriangles() == 0) return core::fail("mesh has no triangles");
  auto shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
  std::unique_ptr<btTriangleInfoMap> edges;
  if (options.fix_internal_edges) {
    edges = std::make_unique<btTriangleInfoMap>();
    btGenerateInternalEdgeInfo(shape.get(), edges.get());
  }
  const std::uint32_t index = take_slot(s.colliders);
  ColliderSlot& c = s.colliders[index];
  c.material = material;
  c.mesh = std::move(mesh);
  c.edges = std::move(edges);
  c.shape = std::move(shape);
  c.fixed = std::make_unique<btCollisionObject>();
  c.fixed->setCollisionShape(c.shape.get());
  c.fixed->setFriction(material.friction);
  c.fixed->setRestitution(material.restitution);
  c.fixed->setUserIndex(static_cast<int>(index));
  c.fixed->setUserIndex2(1);
  c.fixed->setUserIndex3(static_cast<int>(material.owner));
  // Without this flag Bullet would not call adjust_internal_edges for the mesh.
  if (c.edges)
    c.fixed->setCollisionFlags(c.fixed->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  s.world.addCollisionObject(c.fixed.get(), static_cast<int>(material.membership), static_cast<int>(material.filter));
  return ColliderHandle{index, c.generation};
}

std::optional<JointHandle> Engine::add_joint(const JointDesc& desc) {
  auto& s = *state_;
  BodySlot* a = find(s.bodies, desc.body1);
  BodySlot* b = find(s.bodies, desc.body2);
  // A joint needs two different live bodies. Both pointers stay valid below, because take_slot
  // grows the joints vector and not the bodies.
  if (!a || !b || a == b) return std::nullopt;
  const std::uint32_t index = take_slot(s.joints);
  JointSlot& j = s.joints[index];
  j.body1 = desc.body1;
  j.body2 = desc.body2;
  j.constraint = std::make_unique<btGeneric6DofSpring2Constraint>(*a->body, *b->body, bt(desc.frame1),
                                                                   bt(desc.frame2), RO_XYZ);
  auto& c = *j.constraint;
  for (int axis = 0; axis < kAxes; ++axis) {
    // Bit n locks axis n, so a mask of 5 locks axes 0 and 2, and a lock wins over a limit on the
    // same axis. In Bullet, axes 0 to 2 are translations and 3 to 5 rotations.
    if (desc.locked & (1u << axis)) {
      c.setLimit(axis, 0, 0);
    } else if (const auto& limit = desc.limits[static_cast<std::size_t>(axis)]) {
      c.setLimit(axis, limit->lo, limit->hi);
    } else {
      // Bullet reads a lower limit above the upper one as no limit.
      c.setLimit(axis, 1, -1);  // free
    }
    // The motor is a damped spring pulling towards the target, set up independently of the axis's
    // limit.
    if (const auto& motor = desc.motors[static_cast<std::size_t>(axis)]) {
      c.enableSpring(axis, true);
      c.setStiffness(axis, motor->stiffness);
      c.setDamping(axis, motor->damping);
      c.setEquilibriumPoint(axis, motor->target);
    }
  }
  // Bullet's flag asks whether to disable collisions between the linked bodies, hence the
  // negation.
  s.world.addConstraint(&c, !desc.contacts_enabled);
  // Both bodies list the joint, so that remove_body on either one can find and remove it.
  a->joints.push_back({index, j.generation});
  b->joints.push_back({index, j.generation});
  a->body->activate(true);
  b->body->activate(true);
  return JointHandle{index, j.generation};
}

// Leaves the sleep state alone, so a sleeping pair does not follow a new target until something
// wakes it.
void Engine::set_joint_motor(JointHandle joint, int axis, const AxisMotor& motor) {
  JointSlot* j = find(state_->joints, joint);
  if (!j || axis < 0 || axis >= kAxes) return;
  j->constraint->enableSpring(axis, true);
  j->constraint->setStiffness(axis, motor.stiffness);
  j->constraint->setDamping(axis, motor.damping);
  j->constraint->setEquilibriumPoint(axis, motor.target);
}

void Engine::remove_joint(JointHandle joint) {
  auto& s = *state_;
  JointSlot* j = find(s.joints, joint);
  if (!j) return;
  // The world holds a bare pointer to the constraint, so it is taken out before the reset below
  // destroys it.
  s.world.removeConstraint(j->constraint.get());
  for (BodyHandle h : {j->body1, j->body2})
    if (BodySlot* b = find(s.bodies, h)) {
      std::erase(b->joints, joint);
      b->body->activate(true);
    }
  j->constraint.reset();
  j->live = false;
}

void Engine::remove_collider(ColliderHandle collider) {
  auto& s = *state_;
  ColliderSlot* c = find(s.colliders, collider);
  if (!c) return;
  if (c->fixed) {
    s.wake_touching(c->fixed.get());
    s.world.removeCollisionObject(c->fixed.get());
  } else if (BodySlot* b = find(s.bodies, *c->body)) {
    s.wake_touching(b->body.get());
    s.world.removeRigidBody(b->body.get());
    b->shape->removeChildShape(c->shape.get());
    std::erase(b->colliders, collider);
    // Mass and filter are worked out again from the colliders left; with none left, the mass is 1
    // and the default groups apply.
    s.update_mass(*b);
    s.add_to_world(*b);
  }
  free_collider(*c);
}

void Engine::remove_body(BodyHandle body) {
  auto& s = *state_;
  BodySlot* b = find(s.bodies, body);
  if (!b) return;
  // Iterates over a copy, because remove_joint erases each joint from this body's own list.
  for (JointHandle j : std::vector<JointHandle>(b->joints)) remove_joint(j);
  s.wake_touching(b->body.get());
  s.world.removeRigidBody(b->body.get());
  // The handles are saved before the slot is cleared, and the colliders are freed after it, since
  // the compound shape points at their shapes.
  const std::vector<ColliderHandle> colliders = std::move(b->colliders);
  const std::uint32_t generation = b->generation;
  *b = BodySlot{};
  b->generation = generation;
  for (ColliderHandle h : colliders)
    if (ColliderSlot* c = find(s.colliders, h)) free_collider(*c);
}

bool Engine::contains(BodyHandle body) const { return find(state_->bodies, body) != nullptr; }
bool Engine::contains(ColliderHandle collider) const { return find(state_->colliders, collider) != nullptr; }
bool Engine::contains(JointHandle joint) const { return find(state_->joints, joint) != nullptr; }

std::size_t Engine::body_count() const {
  std::size_t n = 0;
  for (const auto& b : state_->bodies) n += b.live;
  return n;
}

std::vector<BodyHandle> Engine::bodies() const {
  std::vector<BodyHandle> out;
  for (std::uint32_t i = 0; i < state_->bodies.size(); ++i)
    if (state_->bodies[i].live) out.push_back({i, state_->bodies[i].generation});
  return out;
}

std::vector<ColliderHandle> Engine::colliders_of(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  return b ? b->colliders : std::vector<ColliderHandle>{};
}

std::optional<std::pair<BodyHandle, BodyHandle>> Engine::joint_bodies(JointHandle joint) const {
  const JointSlot* j = find(state_->joints, joint);
  if (!j) return std::nullopt;
  return std::pair{j->body1, j->body2};
}

std::optional<Placement> Engine::body_placement(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  if (!b) return std::nullopt;
  return placement(b->body->getWorldTransform());
}
// A stale handle reads as zero velocity, the same as a body at rest; contains tells the two apart.
Vec3 Engine::linear_velocity(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  return b ? vec(b->body->getLinearVelocity()) : Vec3{};
}
Vec3 Engine::angular_velocity(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  return b ? vec(b->body->getAngularVelocity()) : Vec3{};
}
// Zero means either a kinematic body or a stale handle.
float Engine::inverse_mass(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  return b ? b->body->getInvMass() : 0.0f;
}
bool Engine::is_sleeping(BodyHandle body) const {
  const BodySlot* b = find(state_->bodies, body);
  return b && !b->body->isActive();
}

// A vector with a non-finite component is ignored whole, where add_body zeroes just the bad
// components. Without wake, a sleeping body stores the velocity but does not move yet.
void Engine::set_linear_velocity(BodyHandle body, const Vec3& v, bool wake) {
  BodySlot* b = find(state_->bodies, body);
  if (!b || !finite(v)) return;
  b->body->setLinearVelocity(bt(v));
  if (wake) b->body->activate(true);
}
void Engine::set_angular_velocity(BodyHandle body, const Vec3& w, bool wake) {
  BodySlot* b = find(state_->bodies, body);
  if (!b || !finite(w)) return;
  b->body->setAngularVelocity(bt(w));
  if (wake) b->body->activate(true);
}
void Engine::apply_impulse_at(BodyHandle body, const Vec3& impulse, const Vec3& point) {
  BodySlot* b = find(state_->bodies, body);
  if (!b || !finite(impulse) || !finite(point)) return;
  b->body->activate(true);
  // Bullet wants the point relative to the centre of mass: a world point (0, 2, 0) on a body
  // centred at (0, 1, 0) gives an arm of (0, 1, 0).
  b->body->applyImpulse(bt(impulse), bt(point) - b->body->getCenterOfMassPosition());
}
void Engine::wake(BodyHandle body) {
  if (BodySlot* b = find(state_->bodies, body)) b->body->activate(true);
}

void Engine::set_translation(BodyHandle body, const Vec3& translation) {
  BodySlot* b = find(state_->bodies, body);
  if (!b || !finite(translation)) return;
  btTransform t = b->body->getWorldTransform();
  t.setOrigin(bt(translation));
  b->body->setWorldTransform(t);
  // Both poses move together, so the jump is not taken for motion between them. The bounds are
  // refreshed at once, while velocity, rotation and sleep state stay as they were.
  b->body->setInterpolationWorldTransform(t);
  state_->world.updateSingleAabb(b->body.get());
}

void Engine::set_collider_translation(ColliderHandle collider, const Vec3& translation) {
  ColliderSlot* c = find(state_->colliders, collider);
  if (!c || !c->fixed || !finite(translation)) return;
  btTransform t = c->fixed->getWorldTransform();
  t.setOrigin(bt(translation));
  c->fixed->setWorldTransform(t);
  state_->world.updateSingleAabb(c->fixed.get());
}

// The origin includes the shape's own offset, so for a capsule it is the middle of its axis.
// set_collider_translation writes the same point, and neither works on a collider that belongs to
// a body.
std::optional<Vec3> Engine::collider_translation(ColliderHandle collider) const {
  const ColliderSlot* c = find(state_->colliders, collider);
  if (!c || !c->fixed) return std::nullopt;
  return vec(c->fixed->getWorldTransform().getOrigin());
}

std::vector<BodyHandle> Engine::step() {
  auto& s = *state_;
  const float dt = s.timestep;
  for (auto& b : s.bodies) {
    if (!b.live) continue;
    b.before_step = b.body->getWorldTransform();
    if (b.kinematic) {
      // The engine derives a kinematic body's velocity from its move; move it by its velocity.
      btTransform next;
      btTransformUtil::integrateTransform(b.body->getWorldTransform(), b.body->getLinearVelocity(),
                                          b.body->getAngularVelocity(), dt, next);
      // The old pose goes into the interpolation transform and the new one into the world
      // transform, and Bullet gets the velocity from their difference over dt. At 3 units per
      // second and a dt of 1/60 the body moves 0.05.
      b.body->setInterpolationWorldTransform(b.body->getWorldTransform());
      b.body->setWorldTransform(next);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  // Zero substeps makes Bullet take one step of exactly dt, with no time carried over to the next
  // call.
  s.world.stepSimulation(dt, 0, dt);
  s.engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<BodyHandle> reset;
  for (std::uint32_t i = 0; i < s.bodies.size(); ++i) {
    BodySlot& b = s.bodies[i];
    if (!b.live) continue;
    const btRigidBody& r = *b.body;
    if (finite(r.getWorldTransform()) && finite(r.getLinearVelocity()) && finite(r.getAngularVelocity())) continue;
    // A body with a non-finite pose or velocity goes back to its pose before the step and stops
    // there, or to the identity if that pose was bad too. Its handle is returned so the caller can
    // react.
    const btTransform back = finite(b.before_step) ? b.before_step : btTransform::getIdentity();
    b.body->setWorldTransform(back);
    b.body->setInterpolationWorldTransform(back);
    b.body->setLinearVelocity(btVector3(0, 0, 0));
    b.body->setAngularVelocity(btVector3(0, 0, 0));
    b.body->clearForces();
    s.world.updateSingleAabb(b.body.get());
    reset.push_back({i, b.generation});
  }
  return reset;
}

double Engine::engine_seconds() const { return state_->engine_seconds; }

std::vector<ColliderHandle> Engine::touching(ColliderHandle collider) const {
  const auto& s = *state_;
  const auto [object, child] = s.object_of(collider);
  std::vector<ColliderHandle> out;
  if (!object) return out;
  const int n = s.dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* m = const_cast<btCollisionDispatcher&>(s.dispatcher).getManifoldByIndexInternal(i);
    const bool first = m->getBody0() == object;
    if (!first && m->getBody1() != object) continue;
    for (int p = 0; p < m->getNumContacts(); ++p) {
      const btManifoldPoint& point = m->getContactPoint(p);
      // Bullet keeps contact points while the surfaces are still slightly apart; a positive
      // distance is such a gap and does not count as touching.
      if (point.getDistance() > 0) continue;
      // Index 0 belongs to the manifold's first body and index 1 to its second, so the two swap
      // with the side our object is on.
      const int mine = first ? point.m_index0 : point.m_index1;
      const int theirs = first ? point.m_index1 : point.m_index0;
      // A body's colliders are the children of its compound shape; contacts name the child.
      if (child >= 0 && s.collider_count(object) > 1 && mine != child) continue;
      const auto other = s.collider_at(first ? m->getBody1() : m->getBody0(), theirs);
      // Several contact points can name the same collider, which is listed once.
      if (other && std::find(out.begin(), out.end(), *other) == out.end()) out.push_back(*other);
    }
  }
  return out;
}

}  // namespace brenvik::game::physics
