#pragma once
// Entity replication for one client: which entities it must learn, the state of as many of them
// as fit its budget, which ones it must forget, and the paths of those on one. Descriptions and
// removals are repeated in every snapshot until the client acknowledges one that carried them.
//
// `replicate_for_client` only reads the table and changes only the client's own record, so the
// replication of different clients may run side by side; the snapshots are sent in client order.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/transport/channel_packet.hpp"

namespace brenvik::net::server {

struct EntityTable;
struct NetEntity;

inline constexpr std::uint64_t default_replication_budget = 1200;  // estimated bytes of states per snapshot
inline constexpr float default_replication_radius = 250.0f;        // metres
inline constexpr float keep_margin = 25.0f;  // a known entity stays known this far beyond the radius
inline constexpr std::uint32_t tick_window = 63;  // tick lists keep the ticks at most this far back
inline constexpr std::size_t max_removed_per_snapshot = 256;  // the lowest ids go first
inline constexpr std::uint32_t removal_lifetime = 900;  // ticks after its cull an unacknowledged removal is dropped
// A snapshot coded longer than the transport's slice is cut into slices, and losing any one loses
// the tick.
inline constexpr std::size_t snapshot_packet_limit = transport::kSliceSize;
// One world step, 1/30 s in single precision: the time between two tables' samples.
inline constexpr float tick_seconds = 0.033333335f;

// What the server remembers of one entity for one client.
struct KnownEntity {
  std::vector<std::uint32_t> sent_ticks;  // snapshots that carried the current description, unacknowledged
  std::uint32_t revision = 0;  // of the description last sent; 0 before the first
  bool acked = false;          // a snapshot with the current description was acknowledged
  std::uint32_t last_sent = 0;  // the tick of the last snapshot that carried its state
  std::uint32_t slot = 0;       // the table's slot of its record when the client learnt of it
};

// The client's known entities by the table's slot, so that the candidate walk, the cull and what
// the fill leaves out read a small array in place of a hash lookup and a record each: the entry
// of a slot names the id it stands for (an entry for another id means the record is not known)
// and copies what those steps read of the record. The replication keeps it beside `known` (whose
// nodes stay where they are) and changes `known` only with it. A copy or move starts empty, and
// an entry added to or taken from `known` elsewhere shows in its size: either way the slots are
// made again from `known` before use.
struct KnownSlot {
  std::uint32_t id = 0;  // 0: none (no record has id 0)
  std::uint32_t revision = 0;   // as in the record
  std::uint32_t last_sent = 0;  // as in the record
  bool acked = false;           // as in the record
  std::uint64_t walk = 0;       // the replication's walk that last found it within the radius
  KnownEntity* known = nullptr;
};
struct KnownSlots {
  std::vector<KnownSlot> slots;
  const void* owner = nullptr;  // the `known` they were made for; none until made
  std::size_t size = 0;         // the entries of `known` they stand for

  KnownSlots() = default;
  KnownSlots(const KnownSlots&) {}
  KnownSlots& operator=(const KnownSlots&) { return *this = KnownSlots(); }
  KnownSlots(KnownSlots&&) noexcept {}
  KnownSlots& operator=(KnownSlots&&) noexcept {
    slots.clear();
    owner = nullptr;
    size = 0;
    return *this;
  }
};

// An entity the client must forget.
struct Removal {
  std::uint32_t culled = 0;  // the tick it was culled at
  std::vector<std::uint32_t> ticks;  // snapshots that carried it
};

// The records one snapshot carried that wait for an acknowledgement of it: an acknowledgement
// looks up the 33 snapshots it covers instead of walking every known entity and removal.
struct SentInSnapshot {
  std::vector<std::uint32_t> descriptions;  // ids whose description it carried
  std::vector<std::uint32_t> removals;      // ids whose removal it carried
};

struct InterestCandidate {
  const NetEntity* entity = nullptr;
  float priority = 0;
  KnownEntity* known = nullptr;  // the client's record of it; none while it is new
};

// What taking one entity into this tick's snapshot changed in the client's record, in the order
// taken (highest priority first), so that a state left out to fit the packet can be given back.
struct TakenEntity {
  std::uint32_t id = 0;
  std::uint32_t last_sent = 0;       // before this tick
  bool described = false;            // its description went with it
  std::optional<Removal> removal;    // the removal its taking ended
};

// One client's replication record, made with its client record.
struct Replication {
  std::unordered_map<std::uint32_t, KnownEntity> known;
  KnownSlots known_slots;  // `known` by the table's slot
  std::map<std::uint32_t, Removal> removals;  // by ascending id
  // The removals in the order they were culled, (cull tick, id), so that those past their
  // lifetime are found without a walk of every removal; an entry whose removal went or was culled
  // again since is passed over, and such entries are dropped once they outnumber the removals.
  std::deque<std::pair<std::uint32_t, std::uint32_t>> removals_by_cull;
  std::optional<std::uint32_t> removals_tick;  // the tick the removals were last repeated at
  std::uint64_t budget = default_replication_budget;
  std::uint32_t player_id = 0;  // entities whose player is this one are never sent to the client
  float radius = default_replication_radius;
  std::vector<InterestCandidate> candidates;  // kept between ticks for its room
  std::uint64_t walks = 0;                    // candidate walks made, to mark what each found
  std::size_t culled_looked_at = 0;           // records or slots the last cull looked at
  // By snapshot tick. It holds every (tick, id) that a record's tick list holds, and may hold
  // some that the records no longer do (an acknowledgement checks the record); snapshots past
  // the tick window are pruned of those now and then.
  std::unordered_map<std::uint32_t, SentInSnapshot> sent;
  std::vector<TakenEntity> taken;             // this tick's, for fit_snapshot_to_packet
};

// This tick's snapshot content for the client around `position` (world metres): culls what left
// the radius plus 25 m or the table, repeats the unacknowledged removals (the lowest 256), ranks
// the candidates and fills the budget.
protocol::Snapshot replicate_for_client(Replication& replication, const EntityTable& table, std::uint32_t tick,
                                        std::uint32_t sequence, const glm::vec3& position);

// The coded snapshot that goes out in one packet: while the snapshot that replicate_for_client
// just made for this record codes longer than one packet's message, its lowest-priority state
// is left out (its description and path with it), its entity as though it had not been taken
// this tick, so that it keeps its priority for the next; the first state always goes.
protocol::Bytes fit_snapshot_to_packet(Replication& replication, protocol::Snapshot& snapshot,
                                       std::size_t limit = snapshot_packet_limit);

// Applies a client state's acknowledgements: tick `ack` and those of the 32 ticks before it whose
// bit (ack - t - 1) is set count as received. Every known entity not yet acknowledged with a
// received tick among its sent ticks becomes acknowledged; every removal with one is deleted.
// The records are found through `sent`, so the cost is that of the received snapshots' records.
void ack_sent_records(Replication& replication, std::uint32_t ack, std::uint32_t ack_bits);

// Stores the value unless the table holds a greater one for the key; true when stored.
bool store_if_newer(std::unordered_map<std::uint32_t, std::uint32_t>& table, std::uint32_t key, std::uint32_t value);

// The car without a player whose model is `model`, within `radius` of `centre` (x and z), nearest
// to `reference` (3-D; the earlier record wins a tie); none when there is none.
const NetEntity* nearest_named_car(const EntityTable& table, std::string_view model, const glm::vec3& centre,
                                   float radius, const glm::vec3& reference);

}  // namespace brenvik::net::server
