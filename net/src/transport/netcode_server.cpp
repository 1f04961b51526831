/*
 * Runs the server's side of the handshake and the connections after it. process sorts datagrams by
 * first byte and sender: a request with a good token leaves a pending entry and gets a challenge,
 * a response from a pending address takes a free slot, and a client's packets refresh or end its
 * slot. update moves the clock, drops stale entries, times out silent clients and sends
 * keep-alives. slots_ owns the clients, while by_id_ and by_address_ hold slot numbers and must
 * change with it. pending_, pending_order_ and pending_per_host_ likewise change together, through
 * add_pending and forget_pending.
 */
#include "brenvik/net/transport/netcode_server.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/pool/worker_pool.hpp"

namespace brenvik::net::transport::netcode {

namespace {

Duration seconds(std::int32_t s) { return std::chrono::seconds(s); }

// Clearing the port lets all ports of a host share one count in pending_per_host_.
SocketAddress host_of(SocketAddress address) {
  address.port = 0;
  return address;
}

}  // namespace

Server::Server(ServerSettings settings, SendFn send)
    : settings_(std::move(settings)), send_(std::move(send)), now_(settings_.current_time) {
  init_sodium();
  // The key is made anew for each Server, so a challenge sealed by another instance does not open
  // here.
  randombytes_buf(challenge_key_.data(), challenge_key_.size());
  // The number of slots is fixed here; clients come and go by filling and emptying them, so slot
  // numbers stay valid.
  slots_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(settings_.max_clients, kMaxClients)));
  pending_.reserve(kMaxPending);
  token_uses_.reserve(kTokenHistory);
  token_ring_.resize(kTokenHistory);
}

// Whole seconds, rounded down. The result is compared with token expiry times, so
// settings_.current_time must count from the same epoch as they do.
std::uint64_t Server::now_seconds() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now_).count());
}

std::optional<SocketAddress> Server::client_address(std::uint64_t client_id) const {
  const auto it = by_id_.find(client_id);
  if (it == by_id_.end()) return std::nullopt;
  return slots_[it->second]->address;
}

ServerEvent Server::process(const SocketAddress& from, std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return {};
  if (datagram[0] == 0) {
    process_request(from, datagram);
    return {};
  }
  // Established clients are looked up before pending addresses; process_from_pending moves an
  // address from one map to the other.
  if (const auto it = by_address_.find(from); it != by_address_.end()) return process_from_client(it->second, datagram);
  if (pending_.contains(from)) return process_from_pending(from, datagram);
  return {};  // no keys for this address: dropped without a word
}

// Ties a token, known by the MAC at its end, to the first address that used it. The same address
// may repeat its request, while another address is refused for as long as the token is remembered.
bool Server::token_use_allowed(const SealedPrivateToken& token, const SocketAddress& from) {
  std::array<std::uint8_t, kMacSize> mac;
  std::copy(token.end() - kMacSize, token.end(), mac.begin());
  if (const auto used = token_uses_.find(mac); used != token_uses_.end()) return used->second == from;
  // The ring entry about to be overwritten is the oldest, and its token leaves the map first, so
  // that ring and map hold the same tokens.
  if (auto& oldest = token_ring_[next_token_use_]) token_uses_.erase(*oldest);
  token_ring_[next_token_use_] = mac;
  token_uses_.emplace(mac, from);
  next_token_use_ = (next_token_use_ + 1) % token_ring_.size();
  return true;
}

void Server::process_request(const SocketAddress& from, std::span<const std::uint8_t> datagram) {
  // The cheap checks first, so that a stranger's stray datagrams cost no error text either.
  if (datagram.size() != kRequestSize || !std::equal(kVersion.begin(), kVersion.end(), datagram.begin() + 1) ||
      core::load_le<std::uint64_t>(datagram.data() + 1 + kVersion.size()) != settings_.protocol_id)
    return;
  // A host at its limit of handshakes: dropped before the token is opened. Replacing one of its
  // entries instead would strand that entry's client, whose responses would find no keys; the
  // client asks again 100 ms later.
  const auto known = pending_.find(from);
  // An address that is already pending skips the host limit, because its renewal replaces its own
  // entry and adds none.
  if (known == pending_.end()) {
    const auto host = pending_per_host_.find(host_of(from));
    if (host != pending_per_host_.end() && host->second >= kMaxPendingPerHost) return;
  }
  // Only requests that get this far cost a decryption: they are what the budget counts.
  if (requests_since_update_ >= kRequestsPerUpdate) return;
  ++requests_since_update_;
  const auto request = read_request(datagram, settings_.protocol_id);
  // A token expiring this very second is already refused, so the remaining lifetime worked out
  // below is at least one second.
  if (!request || request->expire_timestamp <= now_seconds()) return;
  const auto token = open_private_token(request->private_data, settings_.protocol_id, request->expire_timestamp,
                                        request->nonce, settings_.private_key);
  if (!token) return;
  // The token must name one of this server's public addresses; one issued for other servers is
  // dropped.
  const bool addressed_here = std::any_of(token->server_addresses.begin(), token->server_addresses.end(),
                                          [this](const SocketAddress& a) {
                                            return std::find(settings_.public_addresses.begin(),
                                                             settings_.public_addresses.end(),
                                                             a) != settings_.public_addresses.end();
                                          });
  if (!addressed_here || by_address_.contains(from) || by_id_.contains(token->client_id)) return;
  if (!token_use_allowed(request->private_data, from)) return;
  // A full server answers under the token's key, so that the client can read the denial and try
  // its next address.
  if (by_id_.size() >= slots_.size()) {
    send_global(from, DeniedPacket{}, token->server_to_client_key);
    return;
  }
  // Without a timeout in the token, the entry may last as long as the token does. kPendingLifetime
  // caps both cases.
  const Duration token_life = token->timeout_seconds > 0 ? seconds(token->timeout_seconds)
                                                         : token_seconds(request->expire_timestamp - now_seconds());
  Pending pending{token->server_to_client_key, token->client_to_server_key, now_ + std::min(token_life, kPendingLifetime),
                  token->timeout_seconds, {}};
  if (known != pending_.end()) forget_pending(known);  // renewed: it becomes the newest
  add_pending(from, pending);
  ChallengePacket challenge;
  challenge.token_sequence = challenge_sequence_++;
  // The number that seals the challenge token also travels beside it, because the response must
  // bring it back for open_challenge_token.
  challenge.token = seal_challenge_token({token->client_id, token->user_data}, challenge.token_sequence, challenge_key_);
  send_global(from, challenge, token->server_to_client_key);
}

void Server::add_pending(const SocketAddress& from, Pending pending) {
  // Room is made before inserting. New entries join the end of pending_order_, so its front is the
  // oldest.
  if (pending_.size() >= kMaxPending) forget_pending(pending_.find(pending_order_.front()));
  // The list position is stored in the entry before it is copied into the map, so that
  // forget_pending can remove it without a search.
  pending.order = pending_order_.insert(pending_order_.end(), from);
  pending_.emplace(from, pending);
  ++pending_per_host_[host_of(from)];
}

// The map entry goes last, since the host key and the list position are both read from it. A
// host's count is erased at zero, so the map holds no idle hosts.
void Server::forget_pending(std::unordered_map<SocketAddress, Pending>::iterator pending) {
  const auto host = pending_per_host_.find(host_of(pending->first));
  if (--host->second == 0) pending_per_host_.erase(host);
  pending_order_.erase(pending->second.order);
  pending_.erase(pending);
}

ServerEvent Server::process_from_pending(const SocketAddress& from, std::span<const std::uint8_t> datagram) {
  const Pending pending = pending_.at(from);
  const auto read = read_packet(datagram, settings_.protocol_id, pending.receive_key, Role::server, nullptr, plain_);
  if (!read) return {};
  const auto* response = std::get_if<ResponsePacket>(&read->packet);
  if (!response) return {};
  const auto challenge = open_challenge_token(response->token, response->token_sequence, challenge_key_);
  // Checked again because this client id may have connected from another address since the
  // request. Free slots are looked for again for the same reason.
  if (!challenge || by_id_.contains(challenge->client_id)) return {};
  const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s.has_value(); });
  if (free == slots_.end()) {
    send_global(from, DeniedPacket{}, pending.send_key);
    return {};
  }
  const auto slot = static_cast<std::size_t>(free - slots_.begin());
  Client client;
  client.client_id = challenge->client_id;
  client.address = from;
  client.send_key = pending.send_key;
  client.receive_key = pending.receive_key;
  client.last_receive = now_;
  client.timeout_seconds = pending.timeout_seconds;
  // The id and user data return inside the sealed challenge token, so the pending entry does not
  // have to hold them.
  client.user_data = challenge->user_data;
  slots_[slot] = std::move(client);
  by_address_[from] = slot;
  by_id_[challenge->client_id] = slot;
  forget_pending(pending_.find(from));
  // This first keep-alive is what moves the client to its connected state.
  send_keep_alive(*slots_[slot], slot);
  return Connected{challenge->client_id};
}

ServerEvent Server::process_from_client(std::size_t slot, std::span<const std::uint8_t> datagram) {
  Client& client = *slots_[slot];
  const auto read = read_packet(datagram, settings_.protocol_id, client.receive_key, Role::server, &client.replay, plain_);
  if (!read) return {};
  if (std::holds_alternative<KeepAlivePacket>(read->packet)) {
    client.last_receive = now_;
    // Clients send keep-alives and payloads only once connected, so either one shows that the
    // server's acceptance arrived. A repeated response reaches neither branch and does not refresh
    // last_receive.
    client.confirmed = true;
  } else if (const auto* payload = std::get_if<PayloadPacket>(&read->packet)) {
    client.last_receive = now_;
    client.confirmed = true;
    // The payload points into plain_ and must be used before the next datagram is processed.
    return Received{client.client_id, payload->payload};
  } else if (std::holds_alternative<DisconnectPacket>(read->packet)) {
    // Copied first, because forget resets the slot that client refers to.
    const std::uint64_t id = client.client_id;
    forget(slot);
    return Disconnected{id, "the client disconnected"};
  }
  return {};
}

// Returns the clients that timed out; they are forgotten without being sent a disconnect. The
// request budget starts afresh with each call.
std::vector<Disconnected> Server::update(Duration elapsed) {
  now_ += elapsed;
  requests_since_update_ = 0;
  for (auto it = pending_order_.begin(); it != pending_order_.end();) {
    // The iterator moves on before forget_pending erases the list node it pointed at.
    const auto pending = pending_.find(*it++);
    if (pending->second.expires <= now_) forget_pending(pending);
  }
  std::vector<Disconnected> ended;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot]) continue;
    Client& client = *slots_[slot];
    Duration silence = settings_.silence_timeout;
    // The shorter limit wins: a setting of 15 s and a token timeout of 5 s give 5 s. A token
    // timeout of zero or less leaves the setting alone.
    if (client.timeout_seconds > 0) silence = std::min(silence, Duration(seconds(client.timeout_seconds)));
    if (now_ - client.last_receive >= silence) {
      ended.push_back({client.client_id, "connection timed out"});
      forget(slot);
      continue;
    }
    if (now_ - client.last_send >= kSendInterval) send_keep_alive(client, slot);
  }
  return ended;
}

bool Server::send_payload(std::uint64_t client_id, std::span<const std::uint8_t> payload) {
  const auto it = by_id_.find(client_id);
  if (it == by_id_.end() || payload.empty() || payload.size() > kMaxPayload) return false;
  Client& client = *slots_[it->second];
  // The client drops payloads until it has seen a keep-alive, and the first may have been lost.
  // Until the client is heard from, one goes ahead of each payload.
  if (!client.confirmed) send_keep_alive(client, it->second);
  send_to_client(client, PayloadPacket{payload});
  return true;
}

// May run on a worker thread: it only reads by_id_ and changes nothing but its own client and out.
// The ids given to send_payloads must therefore be distinct, or two tasks would race on one
// client's sequence.
void Server::seal_payloads(std::uint64_t client_id, std::span<const Bytes> payloads, Sealed& out) {
  const auto it = by_id_.find(client_id);
  if (it == by_id_.end()) return;
  const std::size_t slot = it->second;
  Client& client = *slots_[slot];
  out.to = &client.address;
  // A local buffer, because out_ is shared and several tasks seal at once.
  std::array<std::uint8_t, kMaxPacketSize> packet_bytes;
  const auto seal = [&](const Packet& packet) {
    const std::size_t size = seal_for(client, packet, packet_bytes);
    out.bytes.insert(out.bytes.end(), packet_bytes.begin(), packet_bytes.begin() + size);
    out.sizes.push_back(static_cast<std::uint16_t>(size));
  };
  for (const Bytes& payload : payloads) {
    if (payload.empty() || payload.size() > kMaxPayload) continue;
    if (!client.confirmed)
      seal(KeepAlivePacket{static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(slots_.size())});
    seal(PayloadPacket{payload});
  }
}

void Server::send_payloads(std::span<const std::uint64_t> clients, const PayloadsOf& payloads_of,
                           core::WorkerPool* pool) {
  const auto emit = [&](const Sealed& client) {
    std::size_t offset = 0;
    // An id without a client leaves sizes empty, so its unset address is not touched.
    for (const std::uint16_t size : client.sizes) {
      send_(*client.to, std::span(client.bytes).subspan(offset, size));
      offset += size;
    }
  };
  if (!pool) {
    for (std::size_t i = 0; i < clients.size(); ++i)
      for (const Bytes& payload : payloads_of(i)) send_payload(clients[i], payload);
    return;
  }
  // Some clients a task, so that a task's work outweighs handing it over. The tasks seal at once;
  // the sends go out task after task in order while later tasks still seal: whoever finds the
  // sender's place free sends every sealed task from the next one on, and looks again after
  // leaving it, so that a task sealed meanwhile is never left behind.
  constexpr std::size_t clients_per_task = 8;
  // Rounded up: 17 clients make three tasks of 8, 8 and 1.
  const std::size_t tasks = (clients.size() + clients_per_task - 1) / clients_per_task;
  // Sized in advance, so that tasks fill separate elements and none of them moves.
  std::vector<Sealed> sealed(clients.size());
  std::vector<std::atomic<bool>> ready(tasks);
  std::atomic<bool> sending{false};
  std::size_t next = 0;  // the next task to send, only touched by the thread in the sender's place
  const auto send_ready = [&] {
    while (!sending.exchange(true)) {
      for (; next < tasks && ready[next].load(); ++next) {
        const std::size_t end = std::min(clients.size(), (next + 1) * clients_per_task);
        for (std::size_t i = next * clients_per_task; i < end; ++i) emit(sealed[i]);
      }
      // Copied while the place is still held; after the store below another thread may be changing
      // next.
      const std::size_t at = next;
      sending.store(false);
      // A task that became ready after the loop looked, but before the place was free, found it
      // taken and left. This second look picks that task up.
      if (at == tasks || !ready[at].load()) break;
    }
  };
  // A task whose payloads_of throws keeps what it sealed and counts as ready: the datagrams
  // sealed before the throw, and every other task's, have used their sequence numbers and taken
  // their packets from the queues, so they go out before the exception reaches the caller.
  std::vector<std::exception_ptr> failures(tasks);
  pool->for_each(tasks, [&](std::size_t task) {
    const std::size_t end = std::min(clients.size(), (task + 1) * clients_per_task);
    try {
      for (std::size_t i = task * clients_per_task; i < end; ++i) seal_payloads(clients[i], payloads_of(i), sealed[i]);
    } catch (...) {
      failures[task] = std::current_exception();
    }
    // Set before send_ready, so that whichever thread holds the sender's place can see it.
    ready[task].store(true);
    send_ready();
  });
  send_ready();  // every task is sealed: whatever is left goes now
  // If several tasks failed, the exception of the lowest-numbered one reaches the caller.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Sends the notice several times in case datagrams are lost, then frees the slot. No Disconnected
// is returned, so the caller has to do its own bookkeeping.
void Server::disconnect(std::uint64_t client_id) {
  const auto it = by_id_.find(client_id);
  if (it == by_id_.end()) return;
  const std::size_t slot = it->second;
  for (int i = 0; i < kDisconnectRepeats; ++i) send_to_client(*slots_[slot], DisconnectPacket{});
  forget(slot);
}

void Server::disconnect_all() {
  for (std::size_t slot = 0; slot < slots_.size(); ++slot)
    if (slots_[slot]) disconnect(slots_[slot]->client_id);
}

// Both map entries go before the reset, since their keys are read from the slot.
void Server::forget(std::size_t slot) {
  by_address_.erase(slots_[slot]->address);
  by_id_.erase(slots_[slot]->client_id);
  slots_[slot].reset();
}

// For addresses without a slot, and so without a counter of their own: these packets are numbered
// from the server-wide sequence.
void Server::send_global(const SocketAddress& to, const Packet& packet, const Key& key) {
  const std::size_t size = write_packet(packet, global_sequence_++, settings_.protocol_id, key, out_);
  send_(to, std::span(out_).first(size));
}

// Uses up one of the client's sequence numbers and sets last_send at sealing, so a sealed packet
// should go out even if later work fails.
std::size_t Server::seal_for(Client& client, const Packet& packet, std::span<std::uint8_t> into) {
  const std::size_t size = write_packet(packet, client.sequence++, settings_.protocol_id, client.send_key, into);
  client.last_send = now_;
  return size;
}

// Seals into the shared out_, so it must not be called from pool tasks.
void Server::send_to_client(Client& client, const Packet& packet) {
  send_(client.address, std::span(out_).first(seal_for(client, packet, out_)));
}

void Server::send_keep_alive(Client& client, std::size_t slot) {
  send_to_client(client, KeepAlivePacket{static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(slots_.size())});
}

}  // namespace brenvik::net::transport::netcode
