#include "brenvik/mirror/lib/connection_threads.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "brenvik/mirror/lib/logger.hpp"

namespace brenvik::mirror {
namespace {

// A connection thread needs little stack (two 8 KiB buffers and message formatting); a small
// stack also keeps the stacks of ended threads in the C library's cache for reuse.
constexpr std::size_t connection_stack_size = 256 * 1024;

struct ThreadStart {
  std::shared_ptr<ConnectionThreads> threads;
  ConnectionStart first;
};

// An epoll set of the listener alone, woken exclusively: of all the threads waiting on the
// listener, one is woken for a new connection, not all of them.
class ListenerPoller {
 public:
  explicit ListenerPoller(int listener) : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    if (fd_ >= 0 && ::epoll_ctl(fd_, EPOLL_CTL_ADD, listener, &event) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ListenerPoller(const ListenerPoller&) = delete;
  ListenerPoller& operator=(const ListenerPoller&) = delete;
  ~ListenerPoller() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

core::Result<std::shared_ptr<ConnectionThreads>> ConnectionThreads::create(const Socket& listener,
                                                                           ConnectionShares shares,
                                                                           std::chrono::milliseconds idle_keep) {
  Socket copy(::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 0));
  if (!copy.is_open()) return core::fail("copying the listener: {}", core::os_error(errno).message());
  return std::make_shared<ConnectionThreads>(std::move(copy), std::move(shares), idle_keep);
}

bool ConnectionThreads::admit(Socket& socket) const {
  const std::size_t live = shares_.live_connections->fetch_add(1);
  if (live < shares_.max_connections) return true;
  // An ended connection leaves the count once its thread has seen the shut-down socket, at
  // once; the bound only keeps a burst of newcomers from outrunning those threads for long.
  if (live < 2 * shares_.max_connections && shares_.waiting->evict_oldest()) return true;
  shares_.live_connections->fetch_sub(1);
  refuse_connection(*shares_.refusals, std::move(socket), shares_.timeouts);
  return false;
}

std::size_t ConnectionThreads::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_;
}

bool ConnectionThreads::wait_until_none_waits() {
  std::unique_lock lock(mutex_);
  none_waits_.wait(lock, [this] { return idle_ == 0 || stopped_; });
  return !stopped_;
}

void ConnectionThreads::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  none_waits_.notify_all();
  // A shut-down listener wakes every thread waiting on it, and their accepts then fail.
  (void)listener_.shutdown_read();
}

core::Result<void> ConnectionThreads::serve(ConnectionStart start) {
  auto owned = std::make_unique<ThreadStart>(ThreadStart{shared_from_this(), start});
  pthread_attr_t attributes;
  if (const int e = pthread_attr_init(&attributes); e != 0) return std::unexpected(core::os_error(e));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, connection_stack_size);
  pthread_t thread;
  const int e = pthread_create(&thread, &attributes, run, owned.get());
  pthread_attr_destroy(&attributes);
  if (e != 0) return core::fail("starting a connection thread: {}", core::os_error(e).message());
  (void)owned.release();
  return {};
}

void* ConnectionThreads::run(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // sendfile cannot be told MSG_NOSIGNAL: with SIGPIPE blocked in this thread, a write to a
  // peer that went away fails with EPIPE instead of ending the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto threads = std::move(start->threads);
  threads->serve_from(start->first);
  return nullptr;
}

void ConnectionThreads::serve_from(ConnectionStart first) {
  // Without its poller the thread ends after its first connection; the accept loop goes on.
  const ListenerPoller poller(listener_.fd());
  std::optional<ConnectionStart> next = first;
  while (next) {
    mirror_connection_thread(Socket(next->fd), next->peer, shares_.blobs_dir, shares_.live_connections,
                             shares_.timeouts, shares_.waiting);
    next = poller.fd() >= 0 ? take_next(poller.fd()) : std::nullopt;
  }
}

std::optional<ConnectionStart> ConnectionThreads::take_next(int poller) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    ++idle_;
  }
  const int wait_ms = static_cast<int>(idle_keep_.count());
  // A connection that is already waiting is taken at once: under load the next connection is
  // often there when one ends, and taking it costs no sleep and wake-up of this thread.
  for (bool waited = false;; waited = true) {
    if (waited) {
      epoll_event event;
      const int ready = ::epoll_wait(poller, &event, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;  // nothing within the idle time
    }
    auto accepted = accept_connection(listener_);
    if (accepted && !*accepted) continue;  // another thread took it
    if (!accepted) {
      // Out of descriptors, for example: this thread ends, and once no thread waits the
      // accept loop takes over with its pauses.
      if (const std::lock_guard lock(mutex_); !stopped_) mirror_log().warn("accept: {:#}", accepted.error());
      break;
    }
    auto& [socket, peer] = **accepted;
    if (!admit(socket)) continue;  // refused with 503; still waiting
    leave_idle();
    return ConnectionStart{socket.release(), peer};
  }
  leave_idle();
  return std::nullopt;
}

void ConnectionThreads::leave_idle() {
  const std::lock_guard lock(mutex_);
  if (--idle_ == 0) none_waits_.notify_all();
}

}  // namespace brenvik::mirror
