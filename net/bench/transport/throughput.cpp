// Packets and bytes per second through both transport layers (channel coding, encryption,
// decryption) for 256 clients and one server on one thread over loopback, beside plain UDP
// sends and receives of datagrams of the same sizes in the same run.
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/net/transport/udp_client.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace {

using namespace brenvik::net::transport;
using Clock = std::chrono::steady_clock;

// Runs the same traffic twice on one thread and prints both results: first through a UdpLink with
// its ConnectionManager and many UdpClient objects, then through bare sockets. The clients are
// ticked until all of them are connected, and the clocks and counters are read only after that, so
// connecting is not measured. Each measured round goes up from the clients to the server and then
// back down, with a short wait for readable sockets before each side reads. Both runs use the same
// client and round counts, so their times can be divided directly.
constexpr Duration kTick = std::chrono::milliseconds(33);

struct Figures {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  double user = 0;    // processor seconds in the program
  double system = 0;  // processor seconds in the system, for the sockets
  // Filled for the plain run only; the layers' bytes on the wire come from the link's own
  // counters.
  double wire_bytes = 0;
};

// Processor seconds so far: in the program and in the system.
std::pair<double, double> cpu_seconds() {
  rusage usage{};
  // The reading covers the whole process since it started, so a caller takes one before the work
  // and subtracts it from a later one.
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Returns as soon as one socket is readable, or after 1 ms with none. It does not wait for all of
// them, so datagrams that come later are left for the reads of a later round.
void wait_readable(const std::vector<int>& fds) {
  std::vector<pollfd> polls;
  for (const int fd : fds) polls.push_back({fd, POLLIN, 0});
  ::poll(polls.data(), polls.size(), 1);
}

// Hands the status back so that main can print and leave in one statement: 0 for --help, 1 for bad
// arguments.
int usage(const char* program, int status) {
  std::printf("usage: %s [--clients N] [--rounds N]\n"
              "Measures both transport layers over loopback against plain UDP (defaults: 256 clients, 200 rounds).\n",
              program);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t clients_count = 256;
  int rounds = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return usage(argv[0], 0);
    if ((arg == "--clients" || arg == "--rounds") && i + 1 < argc) {
      // Text that is no number gives 0, which the next line refuses together with negative values.
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value <= 0 || value > 1'000'000 || (arg == "--clients" && value > 1024)) return usage(argv[0], 1);
      if (arg == "--clients") clients_count = static_cast<std::size_t>(value);
      else rounds = static_cast<int>(value);
    } else {
      // Also reached when --clients or --rounds comes last with no value after it; argv[i] is then
      // the option itself.
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n", argv[0], argv[i]);
      return usage(argv[0], 1);
    }
  }

  // Port 0 lets the system choose a free port, which the clients then learn from
  // link.local_address().
  auto bound = bind_server_transport("127.0.0.1:0", {}, clients_count);
  if (!bound) {
    std::fprintf(stderr, "%s: %s\n", argv[0], bound.error().full().c_str());
    return 1;
  }
  UdpLink& link = **bound;
  ConnectionManager connections(connection_config());
  std::vector<std::unique_ptr<UdpClient>> clients;
  for (std::size_t i = 0; i < clients_count; ++i) {
    UdpClientSettings settings;
    // Ids run from 1 to the client count, and the server's loop below relies on this when it
    // addresses client i as i + 1.
    settings.client_id = i + 1;
    settings.server_addresses = {link.local_address()};
    settings.current_time = unix_time_now();
    clients.push_back(UdpClient::connect(settings, connection_config()).value());
  }
  std::vector<int> fds = {link.fd()};
  for (const auto& c : clients) fds.push_back(c->fd());
  // The server reads and flushes before the clients update, so its answers can reach them within
  // the same tick.
  auto tick = [&] {
    connections.update(kTick);
    (void)link.poll(kTick, connections);
    while (connections.next_event()) {
    }
    link.flush(connections);
    for (const auto& c : clients) {
      (void)c->update(kTick);
      c->flush();
    }
  };
  // Gives up after 500 ticks, which is 16.5 s of connection time but at most about half a second
  // of waiting in poll.
  for (int i = 0; i < 500 && connections.connected_clients() < clients_count; ++i) {
    tick();
    wait_readable(fds);
  }
  // The figures below assume that every client sends and receives in each round, so a partial set
  // would give wrong rates.
  if (connections.connected_clients() < clients_count) {
    std::fprintf(stderr, "%s: only %zu of %zu clients connected\n", argv[0], connections.connected_clients(), clients_count);
    return 1;
  }

  // Per round: each client sends a 200-byte state up; the server sends each a 1000-byte
  // snapshot and a 100-byte message down.
  const Bytes state(200, 1), snapshot(1000, 2), message(100, 3);
  Figures layers;
  std::uint64_t received = 0;
  const auto start = Clock::now();
  const auto layers_cpu = cpu_seconds();
  // A copy, since the link's counters go on from the connecting phase and that part has to be
  // subtracted.
  const LinkTraffic before = link.traffic();
  for (int round = 0; round < rounds; ++round) {
    for (const auto& c : clients) {
      c->connection().send_message(kStateChannel, state);
      c->flush();
    }
    wait_readable({link.fd()});
    connections.update(kTick);
    (void)link.poll(kTick, connections);
    // The server answers each client whether or not its state has arrived yet, so the load down
    // stays the same in every round.
    for (std::size_t i = 0; i < clients_count; ++i) {
      while (auto m = connections.receive_message(i + 1, kStateChannel)) ++received;
      connections.send_message(i + 1, kStateChannel, snapshot);
      connections.send_message(i + 1, kMessageChannel, message);
    }
    link.flush(connections);
    wait_readable(fds);
    for (const auto& c : clients) {
      (void)c->update(kTick);
      while (auto m = c->connection().receive_message(kStateChannel)) ++received;
      while (auto m = c->connection().receive_message(kMessageChannel)) ++received;
    }
  }
  // Wall time includes the two waits of each round, up to about 1 ms each.
  layers.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  layers.user = cpu_seconds().first - layers_cpu.first;
  layers.system = cpu_seconds().second - layers_cpu.second;
  const LinkTraffic& after = link.traffic();
  layers.packets = (after.datagrams_received - before.datagrams_received) + (after.datagrams_sent - before.datagrams_sent);
  const std::uint64_t layer_bytes = (after.bytes_received - before.bytes_received) + (after.bytes_sent - before.bytes_sent);
  // With the defaults this is 256 * (200 + 1000 + 100) = 332,800 bytes a round, or 66.56 MB over
  // 200 rounds. It is the message data handed in for sending, not a count of what arrived.
  const std::uint64_t per_round_bytes = clients_count * (state.size() + snapshot.size() + message.size());
  layers.bytes = per_round_bytes * static_cast<std::uint64_t>(rounds);

  // Plain UDP: the same datagram sizes with the layers' overhead, between plain sockets.
  std::vector<UdpSocket> plain;
  UdpSocket server = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value();
  (void)server.set_nonblocking();
  const SocketAddress server_address = server.local_address().value();
  std::vector<SocketAddress> plain_addresses;
  std::vector<int> plain_fds = {server.fd()};
  for (std::size_t i = 0; i < clients_count; ++i) {
    plain.push_back(UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value());
    (void)plain.back().set_nonblocking();
    plain_addresses.push_back(plain.back().local_address().value());
    plain_fds.push_back(plain.back().fd());
  }
  // The datagrams the layers send per client and round, at their sizes on the wire: the state
  // (200 B, channel header 6 B, connection header and MAC 19 B) and the acknowledgement of the
  // reliable message up; the snapshot and the reliable message down.
  const Bytes up_state(200 + 6 + 19, 1), up_ack(5 + 19, 4), down_snapshot(1000 + 7 + 19, 2), down_message(100 + 8 + 19, 3);
  // Larger than the biggest datagram, 1026 bytes, so none is cut short; the contents are not
  // looked at.
  std::array<std::uint8_t, 2048> buffer;
  Figures udp;
  std::uint64_t datagrams = 0;
  const auto plain_start = Clock::now();
  const auto plain_cpu = cpu_seconds();
  for (int round = 0; round < rounds; ++round) {
    for (auto& s : plain) {
      (void)s.send_to(server_address, up_state);
      (void)s.send_to(server_address, up_ack);
    }
    wait_readable({server.fd()});
    while (auto d = server.receive(buffer).value()) ++datagrams;
    for (const SocketAddress& to : plain_addresses) {
      (void)server.send_to(to, down_snapshot);
      (void)server.send_to(to, down_message);
    }
    wait_readable(plain_fds);
    for (auto& s : plain)
      while (auto d = s.receive(buffer).value()) ++datagrams;
  }
  udp.packets = datagrams;
  // Worked out from what is sent, while the packet count above is of datagrams received.
  udp.wire_bytes = static_cast<double>(clients_count) * rounds *
                   static_cast<double>(up_state.size() + up_ack.size() + down_snapshot.size() + down_message.size());
  udp.seconds = std::chrono::duration<double>(Clock::now() - plain_start).count();
  udp.user = cpu_seconds().first - plain_cpu.first;
  udp.system = cpu_seconds().second - plain_cpu.second;
  udp.bytes = per_round_bytes * static_cast<std::uint64_t>(rounds);

  std::printf("clients %zu, rounds %d, messages of 200 B up, 1000 B + 100 B down\n", clients_count, rounds);
  std::printf("both layers: %.0f packets/s, %.1f MB/s on the wire, %.1f MB/s of messages (%llu packets, %llu messages)\n",
              layers.packets / layers.seconds, layer_bytes / layers.seconds / 1e6, layers.bytes / layers.seconds / 1e6,
              static_cast<unsigned long long>(layers.packets), static_cast<unsigned long long>(received));
  std::printf("plain UDP:   %.0f packets/s, %.1f MB/s on the wire (%llu packets)\n", udp.packets / udp.seconds,
              udp.wire_bytes / udp.seconds / 1e6, static_cast<unsigned long long>(udp.packets));
  std::printf("processor time: layers %.3f s in the program + %.3f s in the system; plain UDP %.3f s + %.3f s\n",
              layers.user, layers.system, udp.user, udp.system);
  // Above 1 means the layers took longer than plain UDP for the same rounds.
  std::printf("time ratio, layers / plain UDP: %.2f\n", layers.seconds / udp.seconds);
  return 0;
}
