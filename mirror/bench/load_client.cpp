// A small HTTP/1.1 load client for comparing blob servers over loopback.
//
//   bench-mirror-load_client rps ADDR:PORT PATH CONNECTIONS SECONDS
//       keep-alive connections, one request at a time each; prints requests per second
//   bench-mirror-load_client throughput ADDR:PORT PATH SECONDS
//       one keep-alive connection fetching PATH again and again; prints MiB per second
//
// Every response must be a 200 with a content-length; anything else stops the run with an error.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mirror/lib/socket.hpp"

namespace {

using brenvik::core::Result;
using brenvik::mirror::Socket;
using brenvik::mirror::SocketAddress;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage =
    "bench-mirror-load_client rps ADDR:PORT PATH CONNECTIONS SECONDS\n"
    "bench-mirror-load_client throughput ADDR:PORT PATH SECONDS";

// The Socket takes the descriptor at once, so each early return below hands it back through the
// object and no path closes it by hand.
Result<Socket> connect_to(const SocketAddress& address) {
  sockaddr_storage raw;
  const socklen_t length = brenvik::core::to_sockaddr(address, raw);
  Socket socket(::socket(raw.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open() || ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&raw), length) != 0)
    return std::unexpected(brenvik::core::os_error(errno));
  BRENVIK_CHECK(socket.set_no_delay());
  // Bounds each wait for data: hammer looks at the clock only between requests, and run joins
  // every thread, so one silent server could otherwise hold up the whole run.
  BRENVIK_CHECK(socket.set_read_timeout(std::chrono::seconds(10)));
  return socket;
}

// Reads responses from one connection, keeping bytes read ahead.
class ResponseReader {
 public:
  explicit ResponseReader(const Socket& socket) : socket_(socket), buffer_(256 * 1024) {}

  // Reads one whole response and returns its body length.
  Result<std::uint64_t> next() {
    // The head may arrive in several parts or together with body bytes, so text is gathered in
    // pending_ until the blank line shows up.
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) BRENVIK_CHECK(fill_text());
    const std::string head = pending_.substr(0, head_end + 4);
    // From here pending_ begins with the first body byte, if any has come yet.
    pending_.erase(0, head_end + 4);
    if (!head.starts_with("HTTP/1.1 200 ")) return brenvik::core::fail("unexpected answer: {}", head.substr(0, head.find('\r')));
    std::string lower = head;
    // Field names may come in any case. The cast matters because std::tolower is undefined for
    // negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto field = lower.find("\r\ncontent-length:");
    if (field == std::string::npos) return brenvik::core::fail("no content-length");
    // 17 is the length of the searched text: 2 for the line break, 14 for the name, 1 for the
    // colon. The leading line break keeps the match at the start of a field.
    const auto start = field + 17;
    const auto text = brenvik::core::trim(std::string_view(lower).substr(start, lower.find("\r\n", start) - start));
    const std::uint64_t length = BRENVIK_TRY(brenvik::core::parse_int<std::uint64_t>(text));
    std::uint64_t left = length;
    // Body bytes that came with the head count first: with a length of 1000 and 300 bytes pending,
    // 700 remain to be received.
    const std::size_t buffered = std::min<std::uint64_t>(left, pending_.size());
    pending_.erase(0, buffered);
    left -= buffered;
    while (left > 0) {
      // Never asks for more than the rest of this body, because buffer_ is overwritten by each
      // receive and bytes of a later response would be lost there.
      const auto got = BRENVIK_TRY(socket_.receive(std::span(buffer_).first(std::min<std::uint64_t>(left, buffer_.size()))));
      if (got == 0) return brenvik::core::fail("the connection ended inside a body");
      left -= got;
    }
    return length;
  }

 private:
  Result<void> fill_text() {
    const auto got = BRENVIK_TRY(socket_.receive(buffer_));
    if (got == 0) return brenvik::core::fail("the connection ended before a response");
    pending_.append(reinterpret_cast<const char*>(buffer_.data()), got);
    return {};
  }

  // Held by reference, so the socket must outlive the reader; hammer declares it first.
  const Socket& socket_;
  std::vector<std::uint8_t> buffer_;
  std::string pending_;
};

// Shared by all connection threads. Each adds its own counts once, at its end, so the atomics cost
// nothing during the measured loop.
struct Totals {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};
};

// Requests `path` on one connection until `until`, adding to the totals.
Result<void> hammer(const SocketAddress& address, const std::string& path, Clock::time_point until,
                    Totals& totals) {
  const Socket socket = BRENVIK_TRY(connect_to(address));
  ResponseReader reader(socket);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::uint64_t requests = 0, bytes = 0;
  // The time is checked only before a request is sent; one under way at the deadline is read to
  // its end and counted.
  while (Clock::now() < until) {
    BRENVIK_CHECK(socket.send_all(request));
    bytes += BRENVIK_TRY(reader.next());
    ++requests;
  }
  // Reached only without an error: a failed connection adds nothing.
  totals.requests += requests;
  totals.bytes += bytes;
  return {};
}

Result<double> run(const SocketAddress& address, const std::string& path, unsigned connections,
                   double seconds, Totals& totals) {
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never moves.
  std::vector<Result<void>> outcomes(connections);
  for (unsigned i = 0; i < connections; ++i)
    threads.emplace_back([&, i] { outcomes[i] = hammer(address, path, until, totals); });
  for (auto& thread : threads) thread.join();
  // Measured after the joins, so it covers connecting and the last responses: a 2 s run whose last
  // body ends at 2.3 s is divided by 2.3.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Errors are looked at only once all threads are joined, since destroying a joinable std::thread
  // ends the program.
  for (auto& outcome : outcomes) BRENVIK_CHECK(outcome);
  return elapsed;
}

Result<void> bench_main(const std::vector<std::string>& args) {
  // Four is the shorter form's count, and makes the three fixed arguments below present in both
  // modes.
  if (args.size() < 4) return brenvik::core::fail(std::string(usage));
  const std::string& mode = args[0];
  const SocketAddress address = BRENVIK_TRY(brenvik::mirror::parse_socket_address(args[1]));
  const std::string& path = args[2];
  Totals totals;
  if (mode == "rps" && args.size() == 5) {
    const unsigned connections = BRENVIK_TRY_CTX(brenvik::core::parse_int<unsigned>(args[3]), "CONNECTIONS");
    const double seconds = BRENVIK_TRY_CTX(brenvik::core::parse_f64(args[4]), "SECONDS");
    const double elapsed = BRENVIK_TRY(run(address, path, connections, seconds, totals));
    std::printf("%.0f\n", static_cast<double>(totals.requests.load()) / elapsed);
    return {};
  }
  if (mode == "throughput" && args.size() == 4) {
    const double seconds = BRENVIK_TRY_CTX(brenvik::core::parse_f64(args[3]), "SECONDS");
    const double elapsed = BRENVIK_TRY(run(address, path, 1, seconds, totals));
    // Counts body bytes only, not heads: 209715200 bytes in 2 s print as 100.0.
    std::printf("%.1f\n", static_cast<double>(totals.bytes.load()) / elapsed / (1024.0 * 1024.0));
    return {};
  }
  return brenvik::core::fail(std::string(usage));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto done = bench_main(args); !done) brenvik::core::exit_with("bench-mirror-load_client", done.error());
}
