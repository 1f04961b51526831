#pragma once
// Servers that the mirror tests start on loopback: the brenvik-mirror program over a blob
// folder, an nginx TLS front with a certificate made for the test, and a listener that accepts
// connections and drops them at once.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::modsync::test {

// A loopback TCP port that nothing listened on a moment ago.
std::uint16_t free_port();

// Runs a program to its end; its exit status, -1 when it could not be started.
int run_program(const std::vector<std::string>& args);

// The path of a program found in PATH or in /usr/sbin; nothing when absent.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The body of an HTTP GET (libcurl, plain http); nothing on any failure or a status other than 200.
std::optional<std::string> http_get(const std::string& url);

// brenvik-mirror serving the "blobs" folder of `dir`, bound to a port of the system's choice.
class MirrorProgram {
 public:
  explicit MirrorProgram(const std::filesystem::path& dir);
  ~MirrorProgram();
  MirrorProgram(const MirrorProgram&) = delete;
  MirrorProgram& operator=(const MirrorProgram&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::uint16_t port_ = 0;
};

// nginx with TLS on loopback, in front of an HTTP upstream. Its servers: `port()` passes every
// request to the upstream; `redirect_port()` answers 301 to the same path on `port()`;
// `plain_redirect_port()` answers 301 to the same path over plain http on the upstream;
// `error_port()` answers 500; `loop_port()` redirects to itself for ever.
class TlsFront {
 public:
  // Why the front cannot run here (nginx or openssl missing), or nothing.
  static std::optional<std::string> unavailable();

  explicit TlsFront(std::uint16_t upstream);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  std::uint16_t port() const { return ports_[0]; }
  std::uint16_t redirect_port() const { return ports_[1]; }
  std::uint16_t plain_redirect_port() const { return ports_[2]; }
  std::uint16_t error_port() const { return ports_[3]; }
  std::uint16_t loop_port() const { return ports_[4]; }
  std::string url(std::uint16_t port) const { return "https://127.0.0.1:" + std::to_string(port); }

 private:
  testkit::TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t ports_[5] = {};
  std::string certificate_pem_;
};

// Accepts connections and closes them without a word, counting them.
class DroppingListener {
 public:
  DroppingListener();
  ~DroppingListener();
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace brenvik::net::modsync::test
