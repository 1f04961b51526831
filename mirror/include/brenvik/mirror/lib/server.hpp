#pragma once
// The mirror's listener and accept loop: a limit on live connections (a connection that only
// waits for a request head gives its place up to a newcomer), the 503 refusal past it,
// and a thread of its own for each admitted connection (threads whose connection ended accept
// the next one themselves; the accept loop accepts while none of them waits).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/connection.hpp"
#include "brenvik/mirror/lib/connection_threads.hpp"
#include "brenvik/mirror/lib/refusal.hpp"
#include "brenvik/mirror/lib/socket.hpp"
#include "brenvik/mirror/lib/timeouts.hpp"

namespace brenvik::mirror {

struct MirrorServer {
  Socket listener;
  SharedPath blobs_dir;
  SharedCount live_connections;
  std::size_t max_connections = 256;
  MirrorTimeouts timeouts;
  std::shared_ptr<RefusalDrainer> refusals;
  SharedWaitingHeads waiting;
  std::shared_ptr<ConnectionThreads> threads;  // shares the above with every connection
};

// Creates `dir`/blobs (and its missing parents) and binds the listener (backlog 128,
// non-blocking: every accept follows a wait for readiness; connections become ready when their
// first bytes arrive, or after about a second without any; the connection settings of
// `timeouts`, which accepted connections inherit).
core::Result<MirrorServer> mirror_listen(const SocketAddress& bind, const std::filesystem::path& dir,
                                         std::size_t max_connections, MirrorTimeouts timeouts = {});

// Entries of the folder whose names are 64 bytes long; 0 when it cannot be listed.
std::size_t count_blobs(const std::filesystem::path& blobs_dir);

// How long the accept loop pauses after failed accepts in a row: none after a success, then
// doubling from 10 ms up to 1 s, so that running out of descriptors does not spin a processor.
class AcceptBackoff {
 public:
  std::chrono::milliseconds after_failure();
  void after_success() { delay_ = {}; }

 private:
  std::chrono::milliseconds delay_{0};
};

// Waits until no connection thread waits on the listener and a connection is ready, then
// accepts it and admits it to a thread of its own, or refuses it with 503 when
// `max_connections` are being served. Returns without accepting, after a pause of 1 ms, when a
// connection thread began to wait meanwhile (it takes the connection). A failed accept is the
// error, and so is a stopped server.
core::Result<void> mirror_accept_once(MirrorServer& server);

// Accepts connections for good.
[[noreturn]] void mirror_accept_loop(MirrorServer& server);

}  // namespace brenvik::mirror
