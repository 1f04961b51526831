// One entity command from a client or a server mod: the argument check, the online rules, and
// the change to the registry.

#include <fmt/format.h>

#include "entity_peds.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/net/limits/command_limits.hpp"
#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/models/model_reference.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"

namespace brenvik::net::server {
namespace {

namespace cmd = protocol::entity_cmd;
namespace kind = protocol::entity_kind;

constexpr const char* no_such_entity = "no such entity";
constexpr const char* paths_refused = "only a server mod's models follow paths online (ADR 0237)";

using Refusal = std::optional<std::string>;

// The next free id after `last`: past 2^32 - 1 it wraps to 1, skipping ids in use.
template <class InUse>
std::uint32_t next_free_id(std::uint32_t last, InUse in_use) {
  // The step comes before the test, so last itself is tried only after a full round. After 5 with
  // 6 in use the result is 7. Zero is never given out, and when a nonzero last comes round again
  // it is returned even if in use.
  std::uint32_t id = last;
  do {
    id = id == UINT32_MAX ? 1 : id + 1;
  } while (in_use(id) && id != last);
  return id;
}

// Model ids are numbered apart from entity ids and have no index, so this reads through all the
// entities.
bool model_id_in_use(const EntityRegistry& registry, std::uint32_t id) {
  for (const auto& [entity_id, entity] : registry.entities)
    if (entity.model && entity.model->model_id == id) return true;
  return false;
}

// Runs one command for one owner and is then thrown away. run checks the arguments, looks up the
// entity the command names and calls the overload for its type. Each overload returns nothing when
// the command was applied, or the text of the refusal.
class Commands {
 public:
  Commands(EntityRegistry& registry, EntityOwner owner, multisim::MultisimWorld& world)
      : registry_(registry), owner_(std::move(owner)), world_(world) {}

  Refusal run(EntityCommand command) {
    if (auto invalid = limits::validate_command_args(command)) return invalid;
    // Entities are looked up by owner together with the owner's own id, so two owners may use the
    // same id and neither can reach the other's entity. The registry's id, which the key leads to,
    // is a different number.
    const auto key = registry_.keys.find({owner_, protocol::command_entity_id(command)});
    if (key != registry_.keys.end()) found_ = registry_.entities.find(key->second);
    else found_ = registry_.entities.end();
    // The overloads take the command by reference to non-const, so they can move its strings and
    // lists into the registry.
    return std::visit([&](auto& c) { return (*this)(c); }, command);
  }

  // Spawning on an id the owner already uses replaces that entity. The checks that depend on the
  // model, pickup or person come first, and the registry's entities are touched only after them.
  Refusal operator()(cmd::Spawn& c) {
    std::optional<ModelState> model;
    if (auto* m = std::get_if<kind::Model>(&c.entity.kind)) {
      if (is_client()) return "a client mod's own models are not shared online (ADR 0167)";
      auto qualified = qualify_model_name(m->model);
      if (!qualified) return qualified.error().message();
      if (!model_reference_known(registry_.models, *qualified))
        return fmt::format("model {}: the server plays no such game mod", core::quote_argument(*qualified));
      // The qualified name replaces the one the mod wrote, so the definition and the ModelState
      // hold the same name.
      m->model = *qualified;
      registry_.next_model_id =
          next_free_id(registry_.next_model_id, [&](std::uint32_t id) { return model_id_in_use(registry_, id); });
      model.emplace();
      model->model = *qualified;
      model->scale = m->scale;
      model->model_id = registry_.next_model_id;
    } else if (auto* p = std::get_if<kind::Pickup>(&c.entity.kind)) {
      if (is_client()) return "a client mod's pickups are not shared online (ADR 0264)";
      const auto weapon = game::weapon_by_name(p->model);
      if (!weapon) return fmt::format("no weapon {}", core::quote_argument(p->model));
      // Stores the weapon registry's own spelling of the name rather than the one in the command.
      p->model = std::string(game::weapon_name(*weapon));
    }
    if (is_mod())
      if (auto refusal = person_model_refusal(c.entity)) return refusal;
    // Comes after the refusals above, so that a wrong model name leaves the old entity standing,
    // and before the counts, so that an owner at the limit can still replace one of its own.
    // found_ must not be used from here on.
    if (found()) remove_entity(registry_, found_->first, world_);
    if (owned_entities() >= max_entities_per_owner)
      return fmt::format("at most {} entities", max_entities_per_owner);
    if (is_mod() && std::holds_alternative<kind::Person>(c.entity.kind) && owned_pedestrians() >= max_mod_pedestrians)
      return fmt::format("at most {} pedestrians", max_mod_pedestrians);
    registry_.next_entity_id = next_free_id(registry_.next_entity_id,
                                            [&](std::uint32_t id) { return registry_.entities.contains(id); });
    const std::uint32_t id = registry_.next_entity_id;
    // Both maps are written together: keys leads from the owner's id to the registry's id, and
    // entities holds the entity under the latter. The entity also keeps its owner and the owner's
    // id.
    registry_.keys[{owner_, c.id}] = id;
    registry_.entities.emplace(id, PlacedEntity{std::move(c.entity), owner_, std::move(model), {}, {}, c.id});
    return std::nullopt;
  }

  // Changes the definition and whatever stands for it in the world. A live pedestrian has to be
  // moved too, because sync_entity_peds copies its position back into the definition and would
  // undo the move.
  Refusal operator()(cmd::Place& c) {
    if (!found()) return no_such_entity;
    PlacedEntity& entity = found_->second;
    entity.def.position = c.position;
    entity.def.yaw = c.yaw;
    if (entity.model) reset_model_motion(*entity.model);
    if (entity.ped) {
      if (game::PedsState* peds = bubble_peds(world_, entity.ped->bubble))
        if (game::Ped* ped = find_ped(*peds, entity.ped->ped)) {
          // Pedestrians live in the frame of their bubble, while commands give world positions.
          // Speed and waypoint are cleared so that the pedestrian does not walk on towards a goal
          // it had at the old place.
          ped->pos = into_bubble_frame(world_, entity.ped->bubble, metres_vec(c.position));
          ped->heading = c.yaw;
          ped->vel = {};
          ped->waypoint.reset();
        }
    }
    return std::nullopt;
  }

  // A linked pedestrian gets the order at once. The definition keeps the behaviour too, since
  // sync_entity_peds builds the order from it whenever it asks for a new pedestrian. The move into
  // the definition must stay last, as ped_order reads the same value.
  Refusal operator()(cmd::Behave& c) {
    if (!found()) return no_such_entity;
    PlacedEntity& entity = found_->second;
    if (entity.ped)
      if (game::PedsState* peds = bubble_peds(world_, entity.ped->bubble))
        game::ped_command(*peds, game::PedId{entity.ped->ped}, ped_order(c.behaviour, world_, entity.ped->bubble));
    entity.def.behaviour = std::move(c.behaviour);
    return std::nullopt;
  }

  Refusal operator()(cmd::SetInteractions& c) {
    if (!found()) return no_such_entity;
    found_->second.def.interactions = std::move(c.interactions);
    return std::nullopt;
  }

  Refusal operator()(cmd::Say& c) {
    if (!found()) return no_such_entity;
    // Speech is queued under the registry's id, not the owner's.
    registry_.speech.push_back({std::move(c.text), found_->first, c.value});
    return std::nullopt;
  }

  // Removing an entity that does not exist succeeds, so a repeated Remove does no harm.
  Refusal operator()(cmd::Remove&) {
    if (found()) remove_entity(registry_, found_->first, world_);
    return std::nullopt;
  }

  Refusal operator()(cmd::MoveAlong& c) {
    if (!found()) return no_such_entity;
    PlacedEntity& entity = found_->second;
    // Spawn refuses models from clients, so having a ModelState also tells that the entity is not
    // a client's.
    if (!entity.model) return paths_refused;
    std::vector<game::Vec3> points;
    points.reserve(c.points.size());
    for (const auto& p : c.points) points.push_back(metres_vec(p));
    set_model_path(*entity.model, metres_vec(entity.def.position), points, c.speed, c.end, c.flag, c.style);
    return std::nullopt;
  }

  Refusal operator()(cmd::Halt&) {
    if (!found()) return no_such_entity;
    if (!found_->second.model) return paths_refused;
    clear_model_path(*found_->second.model);
    return std::nullopt;
  }

  // This and the next four are refused whatever the entity, without looking whether it exists.
  Refusal operator()(cmd::Clip&) { return "clips and watching are offline only (ADR 0167)"; }
  Refusal operator()(cmd::Watch&) { return "clips and watching are offline only (ADR 0167)"; }
  Refusal operator()(cmd::LedMatrix&) { return "LED matrices are the clients' to light (`net_entity`, ADR 0237)"; }
  Refusal operator()(cmd::Vehicle&) { return "a mod's vehicles are offline only (ADR 0176)"; }
  Refusal operator()(cmd::MadeOf&) {
    return "what entities are made of is offline only, as solid ones are (ADR 0198)";
  }

  Refusal operator()(cmd::Chain& c) {
    if (!found()) return no_such_entity;
    ModelState* model = found_->second.model ? &*found_->second.model : nullptr;
    if (!model) return "only a server mod's models have chains online (ADR 0237)";
    model->chain = std::move(c.nodes);
    // The links belong to the nodes just replaced, so they are cleared with them.
    clear_chain_links(*model);
    return std::nullopt;
  }

  Refusal operator()(cmd::Solid& c) {
    if (!found()) return no_such_entity;
    ModelState* model = found_->second.model ? &*found_->second.model : nullptr;
    if (!model) return "only a server mod's models are solid online (ADR 0237)";
    // The mass is the x of the extent, and is kept only for a solid model that has one: solid with
    // x = 800 gives 800, while making the model not solid clears it.
    model->solid = c.solid;
    // The derail and snap energies are not kept: an online model never derails or snaps.
    model->mass = c.solid && c.extent ? std::optional<float>(c.extent->x) : std::nullopt;
    return std::nullopt;
  }

 private:
  bool is_client() const { return std::holds_alternative<entity_owner::Client>(owner_); }
  bool is_mod() const { return std::holds_alternative<entity_owner::Mod>(owner_); }
  bool found() const { return found_ != registry_.entities.end(); }

  // What `count_entities` counts, read from the owner's run of keys: a spawn costs the owner's
  // own entities, not the whole registry's, however many owners fill it.
  std::size_t owned_entities() const {
    std::size_t n = 0;
    // Keys are sorted by owner and then id, so the owner's keys lie side by side from {owner, 0}
    // on. With keys (A, 1), (A, 7) and (B, 2), the count for A stops at B with 2.
    for (auto key = registry_.keys.lower_bound({owner_, 0}); key != registry_.keys.end() && key->first.first == owner_;
         ++key)
      ++n;
    return n;
  }

  // The key does not tell the kind, so each of the owner's entities is looked up and only persons
  // are counted.
  std::size_t owned_pedestrians() const {
    std::size_t n = 0;
    for (auto key = registry_.keys.lower_bound({owner_, 0}); key != registry_.keys.end() && key->first.first == owner_;
         ++key) {
      const auto entity = registry_.entities.find(key->second);
      if (entity != registry_.entities.end() && std::holds_alternative<kind::Person>(entity->second.def.kind)) ++n;
    }
    return n;
  }

  EntityRegistry& registry_;
  EntityOwner owner_;
  multisim::MultisimWorld& world_;
  // Set by run before any overload is called; it has no usable value until then. The end iterator
  // means the owner has no entity with that id.
  std::map<std::uint32_t, PlacedEntity>::iterator found_;
};

}  // namespace

// Entities other than persons pass, as there is no person model to check.
std::optional<std::string> person_model_refusal(const protocol::NetEntity& entity) {
  const auto* person = std::get_if<kind::Person>(&entity.kind);
  if (!person || game::valid_ped_model_path(person->model)) return std::nullopt;
  return fmt::format("person model {}: not a cast file cast/{{name}}.bnt", core::quote(person->model));
}

std::optional<std::string> apply_entity_command(EntityRegistry& registry, EntityOwner owner, EntityCommand command,
                                                multisim::MultisimWorld& world) {
  return Commands(registry, std::move(owner), world).run(std::move(command));
}

}  // namespace brenvik::net::server
