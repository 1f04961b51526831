#pragma once
// What a replicated entity is in the simulation: the key under which the entity table keeps its
// id from one pass to the next.

#include <cstddef>
#include <cstdint>

namespace brenvik::net::server {

enum class EntityKeyKind : std::uint32_t { Car = 0, Ped = 1, Player = 2, PlayerOwnModel = 3, Placed = 4, Officer = 5 };

// `a` and `b` by kind: Car (bubble id, CarId), Ped (bubble id, pedestrian id), Player and
// PlayerOwnModel (character id), Placed (registry entity id), Officer (the character id of the
// player whose police it is, officer id).
struct EntityKey {
  EntityKeyKind kind = EntityKeyKind::Car;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// The one-word kinds ignore `b`, in equality and in the hash alike.
inline bool has_second_word(EntityKeyKind kind) {
  return kind == EntityKeyKind::Car || kind == EntityKeyKind::Ped || kind == EntityKeyKind::Officer;
}

inline bool operator==(const EntityKey& l, const EntityKey& r) {
  return l.kind == r.kind && l.a == r.a && (!has_second_word(l.kind) || l.b == r.b);
}

struct EntityKeyHash {
  std::size_t operator()(const EntityKey& key) const {
    std::uint64_t h = static_cast<std::uint64_t>(key.kind) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<std::uint64_t>(key.a) + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    if (has_second_word(key.kind)) h ^= (static_cast<std::uint64_t>(key.b) + 0x94D049BB133111EBull) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

inline EntityKey car_key(std::uint32_t bubble, std::uint32_t car) { return {EntityKeyKind::Car, bubble, car}; }
inline EntityKey ped_key(std::uint32_t bubble, std::uint32_t ped) { return {EntityKeyKind::Ped, bubble, ped}; }
inline EntityKey player_key(std::uint32_t character) { return {EntityKeyKind::Player, character, 0}; }
inline EntityKey own_model_key(std::uint32_t character) { return {EntityKeyKind::PlayerOwnModel, character, 0}; }
inline EntityKey placed_key(std::uint32_t entity) { return {EntityKeyKind::Placed, entity, 0}; }
inline EntityKey officer_key(std::uint32_t character, std::uint32_t officer) {
  return {EntityKeyKind::Officer, character, officer};
}

}  // namespace brenvik::net::server
