// One place crowded with players: the replication of 128 clients standing among 2,400 entities
// that drift, some despawning and others coming each tick, with the default budget and radius;
// per tick the table pass and every client's `replicate_for_client` (each client acknowledges its
// snapshot of two ticks before). A fixed scenario (no clock in its content), so that instruction
// counts compare between builds: run it under callgrind for those, or as it is for times.
//
//   bench-net-server-crowd [--clients 128] [--entities 2400] [--ticks 300]
//
// Prints the table pass and the replication per client, in µs (median over the ticks after the
// first 30). Goal: replication of one client in a crowd of 128 at most 60 µs (median).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/replication.hpp"

namespace {

using namespace brenvik::net::server;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 128, entity_count = 2400, ticks = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const int value = std::stoi(argv[i + 1]);
    if (arg == "--clients") clients = value;
    else if (arg == "--entities") entity_count = value;
    else if (arg == "--ticks") ticks = value;
  }
  std::mt19937 random(85);
  struct Car {
    glm::vec3 at;
    std::uint32_t number;
  };
  std::vector<Car> cars(static_cast<std::size_t>(entity_count));
  std::uint32_t next_number = 1;
  // Within 300 m of the place's centre: most of them within every client's radius.
  for (Car& car : cars) car = {{float(random() % 600) - 300.0f, 0, float(random() % 600) - 300.0f}, next_number++};
  std::vector<glm::vec3> standing(static_cast<std::size_t>(clients));
  for (auto& at : standing) at = {float(random() % 100) - 50.0f, 0, float(random() % 100) - 50.0f};

  EntityTable table;
  std::vector<Replication> replication(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) replication[std::size_t(c)].player_id = std::uint32_t(c + 1);
  const SharedName taxi = intern_entity_name(table, "taxi");
  std::vector<double> table_us, replicate_us;
  std::size_t states = 0;
  for (std::uint32_t tick = 1; tick <= std::uint32_t(ticks); ++tick) {
    const auto table_start = Clock::now();
    TablePass pass = begin_table_pass(table, {});
    for (Car& car : cars) {
      if (random() % 200 == 0) car.number = next_number++;  // despawned, another in its place
      car.at.x += float(int(random() % 5) - 2) * 0.5f;
      NetEntity record;
      record.key = car_key(1, car.number);
      record.model = taxi;
      record.world = car.at;
      record.state.pose.position = brenvik::net::protocol::encode_position(car.at);
      add_entity(pass, std::move(record));
    }
    finish_table_pass(pass, tick);
    const auto replicate_start = Clock::now();
    for (int c = 0; c < clients; ++c) {
      Replication& r = replication[std::size_t(c)];
      const auto snapshot = replicate_for_client(r, table, tick, tick, standing[std::size_t(c)]);
      states += snapshot.states.size();
      if (tick > 2) ack_sent_records(r, tick - 2, 0);
    }
    const auto end = Clock::now();
    if (tick > 30) {
      table_us.push_back(micros(replicate_start - table_start));
      replicate_us.push_back(micros(end - replicate_start) / clients);
    }
  }
  const double per_client = median(replicate_us);
  std::printf("crowd: %d clients, %d entities, %d ticks, %zu states sent\n", clients, entity_count, ticks, states);
  std::printf("table pass %.1f us a tick (%.3f us an entity)\n", median(table_us), median(table_us) / entity_count);
  std::printf("replication %.1f us a client (goal <= 60, %s)\n", per_client, per_client <= 60.0 ? "met" : "missed");
  return 0;
}
