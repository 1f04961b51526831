/*
 * Runs the server end of the transport: one UDP socket shared by all clients, with server_
 * speaking netcode and a ConnectionManager holding the connections by client id. poll() reads
 * datagrams, lets server_ turn them into events and passes those on as added connections, payloads
 * or removals; flush() takes the connections' packets back through server_. Everything server_
 * sends goes through send() into outgoing_, which both calls empty at their end. The free
 * functions check the client limit, bind a socket and build the link.
 */
#include "brenvik/net/transport/udp_link.hpp"

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/core/pool/worker_pool.hpp"

namespace brenvik::net::transport {

namespace {

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_net::transport");
  return log;
}

// The socket's read budget of one poll (about 245,000 datagrams a second at 30 ticks, far beyond
// what the players send): a flood cannot hold one tick for long. What is left waits in the
// socket for the next poll, and what the socket cannot hold the system drops unread.
constexpr std::size_t kMaxDatagramsPerPoll = 8'192;

}  // namespace

// A system clock set before 1970 gives a negative count, which is raised to zero so that callers
// get no negative time.
Duration unix_time_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? Duration{0} : std::chrono::duration_cast<Duration>(since);
}

// The callback given to server_ captures `this`, so a link must not move; create() builds it on
// the heap for that reason.
UdpLink::UdpLink(UdpSocket socket, SocketAddress local, UdpTransportSettings settings)
    : socket_(std::move(socket)),
      local_(local),
      server_(netcode::ServerSettings{settings.current_time, settings.max_clients, settings.protocol_id,
                                      std::move(settings.public_addresses), settings.private_key},
              [this](const SocketAddress& to, std::span<const std::uint8_t> bytes) { send(to, bytes); }) {}

core::Result<std::unique_ptr<UdpLink>> UdpLink::create(UdpSocket socket, UdpTransportSettings settings) {
  if (settings.max_clients > netcode::kMaxClients)
    return core::fail("max players {} is above the transport's limit of {}", settings.max_clients, netcode::kMaxClients);
  // The change must come before the socket is moved into the link, and a failure here closes the
  // socket as it goes out of scope.
  BRENVIK_CHECK(socket.set_nonblocking());
  const SocketAddress local = BRENVIK_TRY(socket.local_address());
  return std::unique_ptr<UdpLink>(new UdpLink(std::move(socket), local, std::move(settings)));
}

// Datagrams are counted when queued, so the totals include those the system later refuses.
void UdpLink::send(const SocketAddress& to, std::span<const std::uint8_t> bytes) {
  ++traffic_.datagrams_sent;
  traffic_.bytes_sent += bytes.size();
  outgoing_.add(socket_, to, bytes);
}

// Oversized datagrams are counted too, with their real length, since the counters come before the
// size check. That check also bounds the length given to first(). An event of none of the three
// kinds below needs nothing from the connections.
void UdpLink::handle(const Datagram& datagram, std::span<const std::uint8_t> bytes, ConnectionManager& connections) {
  ++traffic_.datagrams_received;
  traffic_.bytes_received += datagram.size;
  if (datagram.size > netcode::kMaxPacketSize) return;  // no packet is that long
  const auto event = server_.process(datagram.from, bytes.first(datagram.size));
  if (const auto* connected = std::get_if<netcode::Connected>(&event)) {
    connections.add_connection(connected->client_id);
  } else if (const auto* received = std::get_if<netcode::Received>(&event)) {
    connections.process_packet(received->client_id, received->payload);
  } else if (const auto* gone = std::get_if<netcode::Disconnected>(&event)) {
    connections.remove_connection(gone->client_id, gone->reason);
  }
}

core::Result<void> UdpLink::poll(Duration elapsed, ConnectionManager& connections) {
  std::optional<core::Error> failure;
  // The budget is tested between batches, so the last batch may run past it by less than its own
  // size.
  for (std::size_t n = 0; n < kMaxDatagramsPerPoll;) {
    auto count = incoming_.receive(socket_);
    if (!count) {
      // The error is kept instead of returned, so that timeouts are still worked out and queued
      // answers still sent in this poll.
      failure = std::move(count).error();
      break;
    }
    for (std::size_t i = 0; i < *count; ++i) handle(incoming_.datagram(i), incoming_.bytes(i), connections);
    n += *count;
    if (*count < incoming_.capacity()) break;  // the socket is empty
  }
  // Received packets were handled first, so a client whose packet was waiting in the socket is not
  // judged by its silence before that packet counts.
  for (netcode::Disconnected& gone : server_.update(elapsed))
    connections.remove_connection(gone.client_id, std::move(gone.reason));
  outgoing_.send(socket_);
  // A receive error goes first; a send error then stays in outgoing_ and is reported by a later
  // poll.
  if (failure) return std::unexpected(std::move(*failure));
  if (auto error = outgoing_.take_error()) return std::unexpected(std::move(*error));
  return {};
}

// Send errors are not returned here: outgoing_ keeps the first one until poll() takes it.
void UdpLink::flush(ConnectionManager& connections) {
  // Clients closed on the connections' side are ended in server_ before the ids are listed, so the
  // two sides agree before packets are drawn.
  for (const std::uint64_t client_id : connections.take_closed_clients()) server_.disconnect(client_id);
  const std::vector<std::uint64_t> ids = connections.client_ids();
  // From seal_pool_from clients on, the work is given to the frame thread pool; with fewer, the
  // null pool leaves it without one.
  core::WorkerPool* const pool = ids.size() >= seal_pool_from ? &core::frame_thread_pool() : nullptr;
  try {
    server_.send_payloads(ids, [&](std::size_t i) { return connections.packets_to_send(ids[i]); }, pool);
  } catch (...) {
    outgoing_.send(socket_);  // what was sealed leaves before the exception goes on
    throw;
  }
  outgoing_.send(socket_);
}

namespace {

// UdpLink::create() tests the same limit, but testing it before binding refuses a bad count
// without opening a socket.
core::Result<void> within_client_limit(std::uint64_t max_clients) {
  if (max_clients > netcode::kMaxClients)
    return core::fail("max players {} is above the transport's limit of {}", max_clients, netcode::kMaxClients);
  return {};
}

// The link on a bound socket, announcing `public_addresses`, or the socket's own local address
// when the list is empty.
core::Result<std::unique_ptr<UdpLink>> link_on(UdpSocket socket, std::span<const SocketAddress> public_addresses,
                                               std::uint64_t max_clients) {
  // Asked of the bound socket and not taken from the request, because binding port 0 lets the
  // system choose the port.
  const SocketAddress local = BRENVIK_TRY(socket.local_address());
  UdpTransportSettings settings;
  settings.current_time = unix_time_now();
  settings.max_clients = max_clients;
  settings.public_addresses.assign(public_addresses.begin(), public_addresses.end());
  if (settings.public_addresses.empty()) settings.public_addresses.push_back(local);
  return UdpLink::create(std::move(socket), std::move(settings));
}

}  // namespace

core::Result<std::unique_ptr<UdpLink>> bind_server_transport(const SocketAddress& bind,
                                                             std::span<const SocketAddress> public_addresses,
                                                             std::uint64_t max_clients) {
  BRENVIK_CHECK(within_client_limit(max_clients));
  UdpSocket socket = BRENVIK_TRY_CTX(UdpSocket::bind(bind), fmt::format("binding {}", bind.to_string()));
  return link_on(std::move(socket), public_addresses, max_clients);
}

core::Result<std::unique_ptr<UdpLink>> bind_server_transport(std::string_view bind,
                                                             std::span<const SocketAddress> public_addresses,
                                                             std::uint64_t max_clients) {
  BRENVIK_CHECK(within_client_limit(max_clients));
  const std::string context = fmt::format("binding {}", bind);
  const auto addresses = BRENVIK_TRY_CTX(resolve_socket_addresses(bind), context);
  // The resolved addresses are tried in order and the first that binds is used; if none does, the
  // last failure is the one reported. For two addresses where the first is taken, the second still
  // gives a link.
  std::optional<core::Error> failure;
  for (const SocketAddress& address : addresses) {
    auto bound = UdpSocket::bind(address);
    // Once an address is bound the search is over: an error from link_on() is returned as it is,
    // without trying the next address.
    if (bound) return link_on(std::move(*bound), public_addresses, max_clients);
    failure = std::move(bound).error();
  }
  return std::unexpected(std::move(failure->context(context)));
}

std::vector<SocketAddress> server_transport_addresses(const UdpLink& link) { return link.public_addresses(); }

void poll_transport(UdpLink& link, Duration elapsed, ConnectionManager& connections) {
  // A failed poll is logged and not passed on, so the caller's loop goes on and the next poll
  // tries the socket again.
  if (auto polled = link.poll(elapsed, connections); !polled) logger().warn("net: {:#}", polled.error());
}

}  // namespace brenvik::net::transport
