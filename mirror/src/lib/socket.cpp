/*
 * Wraps the Linux TCP calls the mirror needs in functions that return a Result, so a failing
 * system call reaches the caller as an error built from errno. listen_tcp makes the listening
 * socket, accept_connection takes connections from it, and the send, receive and option methods
 * work on what it hands out. A Socket owns its descriptor and holds -1 when it has none. The calls
 * that move data or accept try again after EINTR, so a signal does not look like a broken
 * connection.
 */
#include "brenvik/mirror/lib/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvik::mirror {
namespace {

using core::Error;
using core::Result;

// Call it straight after the failing call, since a later call can change errno. In listen_tcp the
// error is built before the local Socket closes its descriptor, so that close cannot alter it.
std::unexpected<Error> last_os_error() { return std::unexpected(core::os_error(errno)); }

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder is turned into microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean "never time out"
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_os_error();
  return {};
}

Result<SocketAddress> address_of(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage raw{};
  // Goes in as the room available and comes back as the size of the address written.
  socklen_t length = sizeof raw;
  if (query(fd, reinterpret_cast<sockaddr*>(&raw), &length) != 0) return last_os_error();
  const auto address = core::from_sockaddr(reinterpret_cast<const sockaddr*>(&raw), length);
  if (!address) return core::fail("not an internet socket address");
  return *address;
}

}  // namespace

// The descriptor held so far is closed before the new one is taken, and `other` is left with -1,
// so one object owns each descriptor. Without the self check, close() would drop the very
// descriptor that is to be kept.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  // fd_ becomes -1 before the system call runs, so a second close() does nothing and cannot hit a
  // descriptor that has since been given the same number.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<SocketAddress> Socket::peer_address() const { return address_of(fd_, ::getpeername); }
Result<SocketAddress> Socket::local_address() const { return address_of(fd_, ::getsockname); }

Result<void> Socket::set_read_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

Result<void> Socket::set_write_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Result<void> Socket::set_no_delay() const {
  const int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return last_os_error();
  return {};
}

Result<void> Socket::set_cork(bool on) const {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value) != 0) return last_os_error();
  return {};
}

// The cork refers to the socket without owning it, so the socket must outlive it. If corking
// fails, active_ stays false, and neither release() nor the destructor touches the option.
Cork::Cork(const Socket& socket) : socket_(socket), active_(socket.set_cork(true).has_value()) {}

Cork::~Cork() {
  if (active_) (void)socket_.set_cork(false);  // a socket that cannot uncork is closed next
}

Result<void> Cork::release() {
  // active_ is cleared before the uncorking is tried, so the destructor does not repeat it even
  // when it fails here. Later calls succeed without a system call.
  if (!std::exchange(active_, false)) return {};
  return socket_.set_cork(false);
}

// The peer sees the end of the stream, while this side can still read and the descriptor stays
// open.
Result<void> Socket::shutdown_write() const {
  if (::shutdown(fd_, SHUT_WR) != 0) return last_os_error();
  return {};
}

Result<void> Socket::shutdown_read() const {
  if (::shutdown(fd_, SHUT_RD) != 0) return last_os_error();
  return {};
}

Result<void> Socket::set_non_blocking() const {
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return last_os_error();
  return {};
}

// Meant for a listener: the kernel then holds a new connection back from accept until data
// arrives, for about `wait`.
Result<void> Socket::set_defer_accept(std::chrono::seconds wait) const {
  const int seconds = static_cast<int>(wait.count());
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) return last_os_error();
  return {};
}

// One send may take only part of the bytes, so the span shrinks until nothing is left: 10 bytes
// with 4 taken leaves 6. On an error the earlier part has already gone out, and the caller is not
// told how much. MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE.
Result<void> Socket::send_all(std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> Socket::send_all(std::string_view text) const {
  return send_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> Socket::send_all(std::string_view first, std::span<const std::uint8_t> second) const {
  while (!first.empty()) {
    // Both parts go to the kernel in one call, so the start of `second` can travel with `first`.
    // iovec has no const form, hence the casts; sendmsg only reads the bytes.
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    auto sent = static_cast<std::size_t>(n);
    // With 100 and 50 bytes, a call that sends 120 uses up `first` and 20 bytes of `second`,
    // leaving 30 for send_all below. A call that sends 60 leaves 40 of `first` for another round.
    if (sent >= first.size()) {
      second = second.subspan(sent - first.size());
      first = {};
    } else {
      first.remove_prefix(sent);
    }
  }
  return send_all(second);
}

Result<std::uint64_t> Socket::send_file(int file, std::uint64_t offset, std::uint64_t count,
                                        std::chrono::milliseconds wait) const {
  // sendfile advances this local position and not the file's own offset, so the caller's
  // descriptor stays where it was. The call has no counterpart to MSG_NOSIGNAL, so the process
  // must ignore SIGPIPE, as mirror_main does.
  auto position = static_cast<off_t>(offset);
  std::uint64_t sent = 0;
  while (sent < count) {
    // The kernel moves at most about 2 GiB a call; the loop sends the rest.
    const ssize_t n = ::sendfile(fd_, file, &position, static_cast<std::size_t>(count - sent));
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the file ended before `count`
    if (errno == EINTR) continue;
    // A blocking socket reports EAGAIN only once its send time-out has passed; a non-blocking one
    // whenever its buffer is full, and then the send waits until the socket can take more.
    const int flags = errno == EAGAIN ? ::fcntl(fd_, F_GETFL) : -1;
    // Errors other than EAGAIN, and the time-out of a blocking socket, end the transfer here.
    if (flags < 0 || !(flags & O_NONBLOCK)) return std::unexpected(core::os_error(errno));
    pollfd writable{fd_, POLLOUT, 0};
    int ready;
    // `wait` bounds one stall and not the whole transfer: whenever the socket takes more bytes,
    // the next stall gets the full time again.
    do ready = ::poll(&writable, 1, static_cast<int>(wait.count()));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return last_os_error();
    // A poll that runs out of time sets no errno, so EAGAIN is given by hand, the same error a
    // blocking socket's time-out yields.
    if (ready == 0) return std::unexpected(core::os_error(EAGAIN));
  }
  return sent;
}

Result<std::size_t> Socket::receive(std::span<std::uint8_t> out) const {
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    // For a non-empty `out`, zero means that the peer has ended its stream.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

Result<Socket> listen_tcp(const SocketAddress& address, int backlog) {
  sockaddr_storage raw;
  // Fills `raw`, whose family the socket call below needs. From there on each early return closes
  // the descriptor through `socket`.
  const socklen_t length = core::to_sockaddr(address, raw);
  Socket socket(::socket(raw.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return last_os_error();
  const int on = 1;
  // Has to be set before bind. It lets a restarted mirror take its port again while old
  // connections linger in TIME_WAIT.
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_os_error();
  if (address.family == SocketAddress::Family::v6 &&
      ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    return last_os_error();
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&raw), length) != 0) return last_os_error();
  if (::listen(socket.fd(), backlog) != 0) return last_os_error();
  return socket;
}

// An empty optional is no error: no connection was there to take, or the listener's time-out
// passed.
Result<std::optional<AcceptedConnection>> accept_connection(const Socket& listener) {
  for (;;) {
    AcceptedConnection accepted;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Linux does not pass O_NONBLOCK on from the listener, so the accepted socket starts out
    // blocking.
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      accepted.socket = Socket(fd);
      // The listener is IPv4 or IPv6, so its peers are too.
      accepted.peer = core::from_sockaddr(reinterpret_cast<const sockaddr*>(&peer), length).value_or(SocketAddress{});
      return std::optional(std::move(accepted));
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return last_os_error();
  }
}

}  // namespace brenvik::mirror
