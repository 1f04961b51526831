#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/mission_cars/mission_cars.hpp"

namespace brenvik::game::traffic {
namespace {

struct Entry {
  Vec3 point;
  float t = 0;  // path progress of the point
};

struct SpeedRecord {
  float at = 0;
  float speed = 0;  // m/s
  Vec3 point;
  float distance = 0;
};

float distance3(Vec3 a, Vec3 b) {
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vec3 lerp(Vec3 a, Vec3 b, float u) {
  return {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z)};
}

// The speed record of a speed event between two entries; none before the first entry.
// Entries in path order (the usual case) are searched by bisection, so a path with many points
// and many speed events costs points × log(points), not points × events; the plain walk, which
// gives the same answer on ordered entries, remains for a start beyond the path's last point.
SpeedRecord record_of(const MissionPathEvent& event, const std::vector<Entry>& entries,
                      const std::vector<float>& distances, bool ordered) {
  std::size_t c = entries.size() - 1;
  if (ordered) {
    const auto at = std::partition_point(entries.begin(), entries.end(),
                                         [&](const Entry& e) { return !(e.t >= event.at); });
    if (at != entries.end()) c = static_cast<std::size_t>(at - entries.begin());
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].t >= event.at) {
        c = i;
        break;
      }
  }
  c = std::max<std::size_t>(c, 1);
  const float t0 = entries[c - 1].t, t1 = entries[c].t;
  const float u = t1 <= t0 ? 1.0f : core::fclamp((event.at - t0) / (t1 - t0), 0.0f, 1.0f);
  return {event.at, core::fmax(event.value, 0.0f) * 0.01f, lerp(entries[c - 1].point, entries[c].point, u),
          distances[c - 1] + u * (distances[c] - distances[c - 1])};
}

// Speed changes at constant acceleration between the profile's pairs. Pairs whose distances are
// finite and ascending are searched by bisection (the same answer as the walk).
float target_speed_at(float g, const std::vector<std::pair<float, float>>& pairs, bool ordered) {
  std::size_t next = 0;
  if (ordered)
    next = static_cast<std::size_t>(
        std::partition_point(pairs.begin(), pairs.end(), [&](const auto& p) { return !(p.first > g); }) -
        pairs.begin());
  else
    while (next < pairs.size() && !(pairs[next].first > g)) ++next;
  float speed = 0;
  if (next == 0) {
    speed = pairs.front().second;
  } else if (next == pairs.size()) {
    speed = pairs.back().second;
  } else {
    const auto [k, l] = pairs[next - 1];
    const auto [j, m] = pairs[next];
    speed = std::sqrt(core::fmax(0.0f, l * l + (m * m - l * l) * (g - k) / core::fmax(j - k, 0.001f)));
  }
  return core::fmax(speed, 0.5f);
}

}  // namespace

PathRoute route_from_path(std::span<const Vec3> points, std::uint64_t start_index, Vec3 start,
                          std::span<const MissionPathEvent> events, float initial_speed, float cruise_speed) {
  const std::size_t n = points.size();
  const float h = n > 1 ? static_cast<float>(n - 1) : 1.0f;
  std::vector<Entry> entries{{start, static_cast<float>(start_index) / h}};
  if (n > 0) {
    const std::uint64_t first = std::min<std::uint64_t>(n - 1, start_index + 1);
    for (std::uint64_t k = first; k < n; ++k) entries.push_back({points[k], static_cast<float>(k) / h});
  }
  std::vector<float> distances{0.0f};
  for (std::size_t i = 1; i < entries.size(); ++i)
    distances.push_back(distances.back() + distance3(entries[i - 1].point, entries[i].point));

  std::vector<SpeedRecord> records;
  bool ends_with_stop = false;
  const bool entries_ordered =
      std::is_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.t < b.t; });
  if (entries.size() >= 2) {
    for (const MissionPathEvent& event : events) {
      if (event.code != mission_code::speed || !(event.at > entries.front().t)) continue;
      const SpeedRecord record = record_of(event, entries, distances, entries_ordered);
      records.push_back(record);
      if (record.speed <= 0) {
        // The route ends at the stop: the entries before it, then the stop's own point.
        std::size_t m = entries.size();
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (record.at <= entries[i].t) {
            m = std::max<std::size_t>(i, 1);
            break;
          }
        entries.resize(m);
        distances.resize(m);
        entries.push_back({record.point, record.at});
        distances.push_back(record.distance);
        ends_with_stop = true;
        break;
      }
    }
  }

  std::vector<std::pair<float, float>> pairs{{0.0f, records.empty() ? cruise_speed : initial_speed}};
  for (const SpeedRecord& record : records) pairs.emplace_back(record.distance, record.speed);
  const bool pairs_ordered =
      std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return std::isfinite(p.first); }) &&
      std::is_sorted(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  PathRoute result;
  result.ends_with_stop = ends_with_stop;
  SpeedProfile profile;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    result.route.points.push_back(entries[i].point);
    profile.speeds.push_back(target_speed_at(distances[std::min(i + 1, entries.size() - 1)], pairs, pairs_ordered));
  }
  result.route.guide = std::move(profile);
  return result;
}

}  // namespace brenvik::game::traffic
