#include "brenvik/mirror/lib/server.hpp"

#include <poll.h>

#include <cerrno>
#include <thread>

#include "brenvik/core/files.hpp"
#include "brenvik/mirror/lib/http.hpp"
#include "brenvik/mirror/lib/logger.hpp"

namespace brenvik::mirror {

using core::Result;

namespace {

// How long the accept loop leaves the listener to the connection threads after they took a
// connection it was woken for; a connection that finds every thread busy meanwhile waits at
// most this long.
constexpr std::chrono::milliseconds taken_connection_pause{1};

}  // namespace

Result<MirrorServer> mirror_listen(const SocketAddress& bind, const std::filesystem::path& dir,
                                   std::size_t max_connections, MirrorTimeouts timeouts) {
  const auto blobs_dir = dir / "blobs";
  std::error_code ec;
  std::filesystem::create_directories(blobs_dir, ec);
  if (!ec && !std::filesystem::is_directory(blobs_dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(core::os_error(ec.value()).context(blobs_dir.string()));

  auto listener = listen_tcp(bind, 128);
  if (listener) {
    if (auto non_blocking = listener->set_non_blocking(); !non_blocking) listener = std::unexpected(non_blocking.error());
  }
  // A connection is accepted when its request starts to arrive, so that accepting it and reading
  // the request take one wake-up of its thread rather than two. HTTP clients send at once; one
  // that sends nothing is accepted after about a second, and a system without the option
  // accepts at once.
  if (listener) (void)listener->set_defer_accept(std::chrono::seconds(1));
  // Every connection is accepted with the listener's time-outs and no-delay, so that a new
  // connection costs no system calls to set them.
  if (listener) {
    if (auto settings = set_connection_settings(*listener, timeouts); !settings) listener = std::unexpected(settings.error());
  }
  if (!listener)
    return std::unexpected(
        std::move(listener.error()).context(fmt::format("listening on {}", bind.to_string())));

  MirrorServer server;
  server.listener = std::move(*listener);
  server.blobs_dir = std::make_shared<const std::filesystem::path>(blobs_dir);
  server.live_connections = std::make_shared<std::atomic<std::size_t>>(0);
  server.max_connections = max_connections;
  server.timeouts = timeouts;
  server.refusals = std::make_shared<RefusalDrainer>(timeouts.refusal_drain);
  server.waiting = std::make_shared<WaitingHeads>();
  server.threads = BRENVIK_TRY(ConnectionThreads::create(
      server.listener,
      {server.blobs_dir, server.live_connections, max_connections, timeouts, server.refusals, server.waiting}));
  return server;
}

std::size_t count_blobs(const std::filesystem::path& blobs_dir) {
  const auto entries = core::list_dir(blobs_dir);
  if (!entries) return 0;
  std::size_t count = 0;
  for (const auto& entry : *entries)
    if (entry.name.size() == 64) ++count;
  return count;
}

std::chrono::milliseconds AcceptBackoff::after_failure() {
  using std::chrono::milliseconds;
  delay_ = delay_.count() == 0 ? milliseconds(10) : std::min(delay_ * 2, milliseconds(1000));
  return delay_;
}

Result<void> mirror_accept_once(MirrorServer& server) {
  auto& threads = *server.threads;
  if (!threads.wait_until_none_waits()) return core::fail("the connection threads were stopped");
  pollfd ready{server.listener.fd(), POLLIN, 0};
  if (::poll(&ready, 1, -1) < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(core::os_error(errno));
  }
  // A connection thread that began to wait meanwhile was woken for this connection too, and
  // takes it. The loop looks again only after a pause: a thread that takes the connection
  // leaves no thread waiting until its connection ends, so that without the pause the loop
  // would wake twice for every connection that the threads serve.
  if (threads.idle() > 0) {
    std::this_thread::sleep_for(taken_connection_pause);
    return {};
  }
  auto accepted = BRENVIK_TRY(accept_connection(server.listener));
  if (!accepted) return {};  // taken by a connection thread after all
  auto& [socket, peer] = *accepted;
  if (!threads.admit(socket)) return {};
  // The connection's thread takes the bare descriptor, so that only one side ever owns it: when
  // the system refuses a thread, the socket is closed here and its share of the count given back.
  auto served = threads.serve(ConnectionStart{socket.fd(), peer});
  if (!served) {
    server.live_connections->fetch_sub(1);
    return served;
  }
  (void)socket.release();
  return {};
}

void mirror_accept_loop(MirrorServer& server) {
  AcceptBackoff backoff;
  for (;;) {
    if (auto accepted = mirror_accept_once(server); accepted) {
      backoff.after_success();
    } else {
      mirror_log().warn("accept: {:#}", accepted.error());
      std::this_thread::sleep_for(backoff.after_failure());
    }
  }
}

}  // namespace brenvik::mirror
