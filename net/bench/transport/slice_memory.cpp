// Memory that slice claims make a connection hold: 64 server-side connections each receive the
// start of large sliced messages (a few 10-byte packets claiming 4 MiB each, or some of the
// slices of a 3,495-slice message), and the heap held for them is measured by counting every
// allocation's usable size. Prints the bytes held per connection beside the bytes it received.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"

namespace {
std::size_t live_bytes = 0;
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  live_bytes += malloc_usable_size(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p) live_bytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace brenvik::net::transport;

constexpr std::size_t kConnections = 64;
constexpr std::uint64_t kClaim = 3495;  // slices: the most a 4 MiB channel admits

Bytes slice_packet(bool reliable, std::uint64_t sequence, std::uint8_t channel, std::uint64_t id, std::uint64_t index,
                   std::size_t size) {
  Bytes out;
  const Bytes payload(size, 0x33);
  encode_channel_packet(Slice{reliable, sequence, channel, id, index, kClaim, payload}, out);
  return out;
}

struct Scenario {
  const char* name;
  std::vector<Bytes> packets;  // what each connection receives
};

void measure(const Scenario& scenario) {
  std::size_t wire = 0, payload = 0;
  for (const Bytes& p : scenario.packets) {
    wire += p.size();
    const auto decoded = decode_channel_packet(p);
    payload += std::get<Slice>(*decoded).payload.size();
  }
  std::vector<Connection> connections;
  connections.reserve(kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) connections.emplace_back(connection_config(), Side::server);
  const std::size_t before = live_bytes;
  std::uint64_t accounted = 0;
  for (Connection& c : connections) {
    for (const Bytes& p : scenario.packets) c.process_packet(p);
    for (const std::uint8_t channel : {kStateChannel, kMessageChannel, kBlobChannel}) accounted += c.received_memory(channel);
  }
  const double held = static_cast<double>(live_bytes - before) / kConnections;
  std::printf("%-34s received %8zu B (%8zu B on the wire), held %9.0f B (accounted %8llu B), held - 2 x received %9.0f B\n",
              scenario.name, payload, wire, held, static_cast<unsigned long long>(accounted / kConnections),
              held - 2.0 * static_cast<double>(payload));
}

}  // namespace

int main() {
  std::printf("%zu connections; heap bytes held per connection after the packets, beyond an idle connection\n",
              kConnections);
  std::vector<Scenario> scenarios;
  {
    Scenario s{"last slice of a 4 MiB claim x3", {}};
    s.packets.push_back(slice_packet(false, 0, kStateChannel, 0, kClaim - 1, 1));
    s.packets.push_back(slice_packet(true, 1, kMessageChannel, 0, kClaim - 1, 1));
    s.packets.push_back(slice_packet(true, 2, kBlobChannel, 0, kClaim - 1, 1));
    scenarios.push_back(std::move(s));
  }
  static const char* names[] = {"1 of 3495 slices", "10 of 3495 slices", "100 of 3495 slices", "1000 of 3495 slices",
                                "3494 of 3495 slices"};
  const std::uint64_t counts[] = {1, 10, 100, 1000, kClaim - 1};
  for (int i = 0; i < 5; ++i) {
    Scenario s{names[i], {}};
    for (std::uint64_t k = 0; k < counts[i]; ++k) s.packets.push_back(slice_packet(true, k, kMessageChannel, 0, k, 1200));
    scenarios.push_back(std::move(s));
  }
  for (const Scenario& s : scenarios) measure(s);
  return 0;
}
