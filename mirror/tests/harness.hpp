#pragma once
// A mirror served in the test process over loopback, and a raw-socket client that speaks to it
// byte for byte.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "brenvik/mirror/lib/server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mirror::test {

// Time-outs short enough for tests; each test shortens further what it looks at.
MirrorTimeouts quick_timeouts();

// A 64-digit lower-case hexadecimal blob name made from a small number.
std::string blob_name(unsigned n);

class TestMirror {
 public:
  explicit TestMirror(std::size_t max_connections = 16, MirrorTimeouts timeouts = quick_timeouts());
  ~TestMirror();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& blobs_dir() const { return *server_.blobs_dir; }
  std::size_t live() const { return server_.live_connections->load(); }
  // Connection threads waiting on the listener for a connection.
  std::size_t idle_threads() const { return server_.threads->idle(); }
  // Waits (up to 5 s) until no more than `count` connections are live; false if it never happens.
  bool wait_live_at_most(std::size_t count) const;
  // Waits (up to 5 s) until exactly `count` connections wait for a request head; false if never.
  bool wait_heads_waiting(std::size_t count) const;
  // Writes a blob file and returns its name.
  std::string add_blob(unsigned n, std::string_view contents) const;

 private:
  testkit::TempDir dir_;
  MirrorServer server_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
};

struct Response {
  std::string head;  // through the empty line
  std::string body;
  int status = 0;
  std::optional<std::string> field(std::string_view name) const;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends every byte in one write; false when the connection refused them.
  bool send(std::string_view bytes);
  // Reads one response: its head, then content-length bytes of body unless `head_only`.
  // Fails the test (and returns nothing) when the stream ends first.
  std::optional<Response> read_response(bool head_only = false);
  // What the connection brings after what was already read.
  enum class End { clean, reset, timeout, more_data };
  End read_end();
  // Reads up to `count` raw bytes (fewer at the end of the stream).
  std::string read_bytes(std::size_t count);
  void close_write();
  int fd() const { return fd_; }
  // The descriptor of the mirror's end of this connection, which lives in this same process;
  // nothing when no descriptor of the process is that end.
  std::optional<int> server_end() const;
  // Whether the mirror's end is corked; nothing without that end.
  std::optional<bool> server_end_corked() const;

 private:
  bool fill();
  int fd_ = -1;
  std::string pending_;
  int last_errno_ = 0;
};

}  // namespace brenvik::mirror::test
