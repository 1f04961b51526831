// Server CPU seconds per GiB for streaming a large blob over loopback: the mirror itself (the
// whole range in one sendfile call, corked), beside the plain ways of moving a file to a socket.
// "8 KiB corked" and "8 KiB uncorked" send the body in pieces of 8 KiB through sendfile; "8 KiB
// messages" sends the same pieces from the mapped file, many pieces a system call (sendmmsg), to
// show what the calls themselves cost beside the pieces' passage through the socket; "64 KiB
// corked" sends pieces of the size the system moves inside one large sendfile; "one call" sends
// the body with as few system calls as the kernel allows, uncorked. The client is a child process
// on its own processor, so the figures count the server's side only; the ways take turns, round
// after round, and each prints its minimum and median.
//
//   bench-mirror-body_pieces [--mib N] [--bodies N] [--rounds N] [--server-cpu C] [--client-cpu C]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using brenvik::core::Result;
using namespace brenvik::mirror;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage =
    "usage: bench-mirror-body_pieces [--mib N] [--bodies N] [--rounds N] [--server-cpu C] [--client-cpu C]";
constexpr std::size_t piece = 8192;

enum class Way { mirror, corked, uncorked, messages, large_corked, one_call };
constexpr Way ways[] = {Way::mirror, Way::corked, Way::uncorked, Way::messages, Way::large_corked, Way::one_call};
constexpr const char* way_names[] = {"brenvik-mirror", "8 KiB corked",  "8 KiB uncorked",
                                     "8 KiB messages", "64 KiB corked", "one call"};
constexpr std::size_t large_piece = 65536;

struct Settings {
  std::size_t mib = 64;
  int bodies = 16;
  int rounds = 3;
  int server_cpu = 0;
  int client_cpu = 1;
};

struct Figures {
  double cpu_per_gib = 0;
  double mib_per_second = 0;
};

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The client, in the child process: `bodies` requests over one connection, each body read whole
// before the next request. It touches only what was allocated before the fork.
[[noreturn]] void run_client(std::uint16_t port, std::string_view request, std::size_t size, int bodies,
                             std::vector<char>& buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
  std::size_t held = 0;  // bytes of the buffer not yet consumed
  for (int i = 0; i < bodies; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      ::_exit(1);
    std::size_t head_end;
    for (;;) {
      const std::string_view seen(buffer.data(), held);
      if ((head_end = seen.find("\r\n\r\n")) != std::string_view::npos) break;
      const ssize_t n = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (n <= 0) ::_exit(1);
      held += static_cast<std::size_t>(n);
    }
    std::size_t left = size;
    std::size_t in_buffer = std::min(held - head_end - 4, left);
    left -= in_buffer;
    held = 0;
    while (left > 0) {
      const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), left), 0);
      if (n <= 0) ::_exit(1);
      left -= static_cast<std::size_t>(n);
    }
  }
  ::_exit(0);
}

// The body in pieces of the mapped file, up to 64 pieces a system call, corked.
Result<void> send_messages(const Socket& socket, int file, std::size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, file, 0);
  if (map == MAP_FAILED) return std::unexpected(brenvik::core::os_error(errno));
  const std::unique_ptr<void, std::function<void(void*)>> mapping(map, [size](void* at) { ::munmap(at, size); });
  auto* bytes = static_cast<std::uint8_t*>(map);
  constexpr std::size_t batch = 64;
  iovec parts[batch];
  mmsghdr messages[batch];
  BRENVIK_CHECK(socket.set_cork(true));
  for (std::size_t done = 0; done < size;) {
    std::size_t count = 0;
    for (std::size_t at = done; at < size && count < batch; at += piece, ++count) {
      parts[count] = {bytes + at, std::min(piece, size - at)};
      messages[count] = {};
      messages[count].msg_hdr.msg_iov = &parts[count];
      messages[count].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::sendmmsg(socket.fd(), messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (n <= 0) return std::unexpected(brenvik::core::os_error(n < 0 ? errno : EPIPE));
    for (int i = 0; i < n; ++i) done += messages[i].msg_len;
  }
  return socket.set_cork(false);
}

Result<void> send_body(const Socket& socket, int file, std::size_t size, Way way) {
  if (way == Way::messages) return send_messages(socket, file, size);
  off_t offset = 0;
  const bool corked = way == Way::corked || way == Way::large_corked;
  const std::size_t limit = way == Way::one_call ? size : way == Way::large_corked ? large_piece : piece;
  if (corked) BRENVIK_CHECK(socket.set_cork(true));
  for (std::size_t left = size; left > 0;) {
    const std::size_t count = std::min(limit, left);
    const ssize_t n = ::sendfile(socket.fd(), file, &offset, count);
    if (n <= 0) return std::unexpected(brenvik::core::os_error(n < 0 ? errno : EPIPE));
    left -= static_cast<std::size_t>(n);
  }
  if (corked) BRENVIK_CHECK(socket.set_cork(false));
  return {};
}

// The plain server: one connection, `bodies` requests, each answered by a short head and the
// file sent the given way.
Result<void> serve_plainly(const Socket& listener, const std::filesystem::path& file_path, std::size_t size,
                           int bodies, Way way) {
  auto accepted = BRENVIK_TRY(accept_connection(listener));
  if (!accepted) return brenvik::core::fail("no connection");
  const Socket& socket = accepted->socket;
  BRENVIK_CHECK(socket.set_no_delay());
  const std::string head = fmt::format("HTTP/1.1 200 OK\r\ncontent-length: {}\r\n\r\n", size);
  std::uint8_t request[1024];
  for (int i = 0; i < bodies; ++i) {
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = BRENVIK_TRY(socket.receive(request));
      if (n == 0) return brenvik::core::fail("the client left");
      seen.append(reinterpret_cast<const char*>(request), n);
    }
    const int file = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::unexpected(brenvik::core::os_error(errno));
    BRENVIK_CHECK(socket.send_all(head));
    auto sent = send_body(socket, file, size, way);
    ::close(file);
    BRENVIK_CHECK(sent);
  }
  return {};
}

// One run of one way: the server in this process, the client forked off.
Result<Figures> measure(Way way, const Settings& settings, const std::filesystem::path& dir,
                        const std::string& blob) {
  const std::size_t size = settings.mib << 20;
  const std::string request = fmt::format("GET /blobs/{} HTTP/1.1\r\nHost: bench\r\n\r\n", blob);
  const auto loopback = *parse_socket_address("127.0.0.1:0");
  std::optional<MirrorServer> mirror;
  Socket listener;
  if (way == Way::mirror) {
    mirror = BRENVIK_TRY(mirror_listen(loopback, dir, 4));
  } else {
    listener = BRENVIK_TRY(listen_tcp(loopback, 4));
  }
  const Socket& listening = mirror ? mirror->listener : listener;
  const std::uint16_t port = BRENVIK_TRY(listening.local_address()).port;

  std::vector<char> buffer(256 * 1024);
  const double cpu_before = process_cpu_seconds();
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(brenvik::core::os_error(errno));
  if (child == 0) {
    pin_to(settings.client_cpu);
    run_client(port, request, size, settings.bodies, buffer);
  }

  Result<void> served;
  if (mirror) {
    std::atomic<bool> stop{false};
    std::thread accepting([&] {
      while (!stop.load()) (void)mirror_accept_once(*mirror);
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    stop = true;
    mirror->threads->stop();
    accepting.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) served = brenvik::core::fail("the client failed");
  } else {
    served = serve_plainly(listener, dir / "blobs" / blob, size, settings.bodies, way);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (served && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) served = brenvik::core::fail("the client failed");
  }
  BRENVIK_CHECK(served);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double gib = static_cast<double>(size) * settings.bodies / (1024.0 * 1024.0 * 1024.0);
  return Figures{(process_cpu_seconds() - cpu_before) / gib, gib * 1024.0 / seconds};
}

Result<int> parse_count(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0)
    return brenvik::core::fail("not a count: {}", text);
  return value;
}

Result<Settings> parse_settings(const std::vector<std::string_view>& args) {
  Settings settings;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return brenvik::core::fail(std::string(usage));
    const int value = BRENVIK_TRY(parse_count(args[i + 1]));
    if (args[i] == "--mib" && value > 0) settings.mib = static_cast<std::size_t>(value);
    else if (args[i] == "--bodies" && value > 0) settings.bodies = value;
    else if (args[i] == "--rounds" && value > 0) settings.rounds = value;
    else if (args[i] == "--server-cpu") settings.server_cpu = value;
    else if (args[i] == "--client-cpu") settings.client_cpu = value;
    else return brenvik::core::fail(std::string(usage));
  }
  return settings;
}

Result<void> bench_main(const std::vector<std::string_view>& args) {
  const Settings settings = BRENVIK_TRY(parse_settings(args));
  std::signal(SIGPIPE, SIG_IGN);  // a client that fails ends its connection, not this program
  pin_to(settings.server_cpu);  // the server's threads inherit it; the client moves away
  brenvik::testkit::TempDir dir;
  std::filesystem::create_directories(dir.path() / "blobs");
  const std::string blob = fmt::format("{:064x}", 0x60b);
  {
    std::mt19937_64 generator(1);
    std::vector<std::uint64_t> contents((settings.mib << 20) / sizeof(std::uint64_t));
    for (auto& word : contents) word = generator();
    std::ofstream(dir.path() / "blobs" / blob, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size() * 8));
  }
  std::vector<std::vector<Figures>> runs(std::size(ways));
  for (int round = 0; round < settings.rounds; ++round)
    for (std::size_t w = 0; w < std::size(ways); ++w) runs[w].push_back(BRENVIK_TRY(measure(ways[w], settings, dir.path(), blob)));

  fmt::print("{} bodies of {} MiB a run, {} rounds; server on CPU {}, client on CPU {}\n", settings.bodies,
             settings.mib, settings.rounds, settings.server_cpu, settings.client_cpu);
  fmt::print("{:<16} {:>22} {:>22}\n", "", "CPU s per GiB min/med", "MiB/s min/med");
  for (std::size_t w = 0; w < std::size(ways); ++w) {
    auto& figures = runs[w];
    std::vector<double> cpu, rate;
    for (const auto& f : figures) {
      cpu.push_back(f.cpu_per_gib);
      rate.push_back(f.mib_per_second);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(rate.begin(), rate.end());
    fmt::print("{:<16} {:>10.3f} {:>11.3f} {:>10.0f} {:>11.0f}\n", way_names[w], cpu.front(), cpu[cpu.size() / 2],
               rate.front(), rate[rate.size() / 2]);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::puts(usage.data());
    return 0;
  }
  if (auto done = bench_main(args); !done) brenvik::core::exit_with("bench-mirror-body_pieces", done.error());
  return 0;
}
