/*
 * Runs a real mirror inside the test process and talks to it over loopback with a client that
 * sends raw bytes. TestMirror listens on a free port and accepts on a thread of its own until it
 * is destroyed. RawClient collects what it receives in pending_, from which the read methods cut
 * heads, bodies and plain bytes, so surplus bytes wait for the next read. As both ends live in one
 * process, the client can also find the mirror's socket and look at its options.
 */
#include "harness.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brenvik::mirror::test {

using namespace std::chrono_literals;

MirrorTimeouts quick_timeouts() {
  MirrorTimeouts t;
  t.read = 5s;
  t.write = 5s;
  t.head = 5s;
  t.drain_read = 2s;
  t.drain = 3s;
  t.refusal_write = 2s;
  t.refusal_drain = 500ms;
  return t;
}

// 64 hex digits made from `n` alone, not from the contents: 3 gives a name ending in ab0003.
// Adding a blob with the same number again overwrites the first.
std::string blob_name(unsigned n) { return fmt::format("{:064x}", 0xab0000u + n); }

TestMirror::TestMirror(std::size_t max_connections, MirrorTimeouts timeouts) {
  auto server = mirror_listen(*parse_socket_address("127.0.0.1:0"), dir_.path(), max_connections, timeouts);
  if (!server) throw std::runtime_error(server.error().full());
  server_ = std::move(*server);
  // Port 0 above lets the system pick a free port, which is read back here for the clients.
  port_ = server_.listener.local_address()->port;
  // Started last, since the thread uses server_ at once. It holds `this`, so the object must stay
  // where it is.
  accept_thread_ = std::thread([this] {
    while (!stop_.load()) (void)mirror_accept_once(server_);
  });
}

TestMirror::~TestMirror() {
  // Set before the wake-up, so that the accept loop finds it when it comes back. The join then
  // keeps server_ alive until the thread is done with it.
  stop_ = true;
  server_.threads->stop();  // wakes the accept loop and the waiting connection threads
  accept_thread_.join();
}

bool TestMirror::wait_live_at_most(std::size_t count) const {
  // 500 rounds of 10 ms: gives up after about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (live() <= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool TestMirror::wait_heads_waiting(std::size_t count) const {
  for (int i = 0; i < 500; ++i) {
    // Needs the exact count, so a value that is passed between two looks can be missed.
    if (server_.waiting->count() == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string TestMirror::add_blob(unsigned n, std::string_view contents) const {
  const std::string name = blob_name(n);
  std::ofstream(blobs_dir() / name, std::ios::binary) << contents;
  return name;
}

std::optional<std::string> Response::field(std::string_view name) const {
  // The leading line break ties the name to the start of a line. The match is case-sensitive, so
  // `name` must be spelled as the mirror sends it, such as "content-length".
  const std::string key = fmt::format("\r\n{}: ", name);
  const auto at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Five seconds for each blocking call, so a silent mirror makes a test fail and not hang. fill()
  // then stores EAGAIN, which read_end() reports as a time-out.
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << "connect: " << std::strerror(errno);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_errno_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Adds the bytes of one recv to pending_. On false, last_errno_ tells why: 0 for an orderly end of
// the stream, otherwise the error. read_end() relies on that difference.
bool RawClient::fill() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      last_errno_ = 0;
      return false;
    }
    if (errno == EINTR) continue;
    last_errno_ = errno;
    return false;
  }
}

std::optional<Response> RawClient::read_response(bool head_only) {
  Response response;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) {
      ADD_FAILURE() << "the stream ended before a response head; got " << pending_.size() << " bytes";
      return std::nullopt;
    }
  // The blank line stays in the head, so the last field also has the line break that
  // Response::field looks for.
  response.head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  // "HTTP/1.1 " takes 9 characters, so "HTTP/1.1 206" has its status at 9 to 11.
  response.status = std::stoi(response.head.substr(9, 3));
  // An answer to HEAD states a content-length but carries no body, and waiting for one would run
  // into the time-out.
  if (head_only) return response;
  const std::size_t length = std::stoull(response.field("content-length").value_or("0"));
  while (pending_.size() < length)
    if (!fill()) {
      ADD_FAILURE() << "the stream ended inside a body of " << length << " bytes";
      return std::nullopt;
    }
  response.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return response;
}

RawClient::End RawClient::read_end() {
  // Bytes left over from an earlier read count as more data, so the socket is asked only when none
  // are buffered.
  if (!pending_.empty()) return End::more_data;
  if (fill()) return End::more_data;
  if (last_errno_ == 0) return End::clean;
  if (last_errno_ == EAGAIN || last_errno_ == EWOULDBLOCK) return End::timeout;
  return End::reset;
}

std::string RawClient::read_bytes(std::size_t count) {
  // Stops early at the end of the stream, an error or the time-out, and then returns what there
  // is. Asking for more than expected therefore shows whether surplus bytes follow.
  while (pending_.size() < count && fill()) {
  }
  std::string out = pending_.substr(0, count);
  pending_.erase(0, out.size());
  return out;
}

void RawClient::close_write() { ::shutdown(fd_, SHUT_WR); }

// The descriptor still belongs to the mirror: look at it, but do not close it. It is valid only
// while the mirror keeps the connection open.
std::optional<int> RawClient::server_end() const {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return std::nullopt;
  // The mirror's end is the socket of this process whose peer is this client's address.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == fd_) continue;
    sockaddr_in peer{};
    // Reset for each entry, because getpeername overwrites it.
    length = sizeof peer;
    // Files, pipes and listening sockets have no peer and drop out here. Port and address are
    // compared in network byte order on both sides, so nothing is converted.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr)
      continue;
    return fd;
  }
  return std::nullopt;
}

// Empty when the mirror's end cannot be found or asked, so a test that expects false does not pass
// on a connection that is gone.
std::optional<bool> RawClient::server_end_corked() const {
  const auto fd = server_end();
  if (!fd) return std::nullopt;
  int corked = 0;
  socklen_t length = sizeof corked;
  if (::getsockopt(*fd, IPPROTO_TCP, TCP_CORK, &corked, &length) != 0) return std::nullopt;
  return corked != 0;
}

}  // namespace brenvik::mirror::test
