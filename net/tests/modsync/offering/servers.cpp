#include "servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"

// POSIX leaves this declaration to the program; spawn passes it on so that children inherit the
// environment.
extern char** environ;

namespace brenvik::net::modsync::test {
namespace {

using namespace std::chrono_literals;

// The address asks for port 0, so the system picks a free one and getsockname reads it back. On
// failure `port` keeps the value it came with.
int loopback_listener(std::uint16_t& port) {
  // Close-on-exec keeps the listener out of spawned programs, which would otherwise hold the port
  // open after it is closed here.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ADD_FAILURE() << "cannot listen on loopback";
    return fd;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Only a TCP connect, with no TLS handshake: it tells that something listens, not that it answers
// properly.
bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The first argument must be a path, as posix_spawn does not search PATH. Standard output is
// discarded; standard error goes to `stderr_fd`, or stays that of the test when none is given.
pid_t spawn(const std::vector<std::string>& args, int stderr_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate made as descriptor 2 does not carry the close-on-exec flag, so the child keeps
  // it while the original closes.
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  // These pointers lead into the strings of `copy`, which must stay unchanged until the spawn call
  // has returned.
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t& pid) {
  // The guard matters: kill with 0 or -1 would signal a whole group of processes. Setting the pid
  // to -1 afterwards makes a second call do nothing.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // curl takes any other return value than the number of bytes given as a write error and ends the
  // transfer.
  return size * count;
}

}  // namespace

std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(loopback_listener(port));
  return port;
}

int run_program(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  std::string paths = std::getenv("PATH") ? std::getenv("PATH") : "";
  // These folders come last, so PATH wins. If PATH is unset the list begins with a colon, and the
  // empty entry this makes is skipped below.
  paths += ":/usr/sbin:/sbin";
  std::stringstream list(paths);
  for (std::string folder; std::getline(list, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> http_get(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // The star turns off any proxy set in the environment, which could not reach this machine's
  // loopback. Redirects are not followed, so a 301 counts as a failure.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

MirrorProgram::MirrorProgram(const std::filesystem::path& dir) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_ = spawn({BRENVIK_MIRROR_PROGRAM, "--bind", "127.0.0.1:0", "--dir", dir.string()}, fds[1]);
  ::close(fds[1]);
  // The parent's copy of the write end is closed just above, so that reading reports the end of
  // the pipe once the program exits, rather than waiting out the deadline.
  err_ = fds[0];
  EXPECT_GT(pid_, 0) << "cannot start " << BRENVIK_MIRROR_PROGRAM;
  // The start-up line names the address: "... on http://127.0.0.1:PORT".
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto at = text.find("on http://127.0.0.1:");
    // The line may arrive in parts, so the port is read only once a line break follows it;
    // otherwise 54321 could be taken as 543. The marker is 20 characters long, hence the offset
    // below.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + 20)));
      break;
    }
    pollfd wait{err_, POLLIN, 0};
    // The short wait lets the loop look at the deadline again while the program is silent.
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(port_, 0) << "the mirror did not report its port: " << text;
}

MirrorProgram::~MirrorProgram() {
  // The program is stopped before its pipe is closed, so it never writes to a pipe without a
  // reader.
  stop(pid_);
  ::close(err_);
}

std::optional<std::string> TlsFront::unavailable() {
  if (!find_program("nginx")) return "nginx is not installed (scripts/setup.sh installs it)";
  if (!find_program("openssl")) return "the openssl program is not installed (scripts/setup.sh installs it)";
  return std::nullopt;
}

TlsFront::TlsFront(std::uint16_t upstream) {
  const auto nginx = find_program("nginx");
  const auto openssl = find_program("openssl");
  if (!nginx || !openssl) return;
  const auto cert = dir_ / "cert.pem";
  const auto key = dir_ / "key.pem";
  const int made = run_program({openssl->string(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                cert.string(), "-days", "2", "-subj", "/CN=brenvik test front", "-addext",
                                "subjectAltName=IP:127.0.0.1", "-batch"});
  if (made != 0) {
    ADD_FAILURE() << "openssl could not make a certificate";
    return;
  }
  certificate_pem_ = *core::read_text_file(cert);
  for (auto& port : ports_) port = free_port();

  const std::string tls = "    ssl_certificate " + cert.string() + ";\n    ssl_certificate_key " + key.string() + ";\n";
  const std::string upstream_address = "127.0.0.1:" + std::to_string(upstream);
  std::ostringstream conf;
  // With no daemon and no master process, nginx is the one process that pid_ names, and stopping
  // it stops everything. All temporary paths lie in dir_, even for unused modules, since nginx
  // prepares them when it starts. The five servers follow the order of ports_, and $request_uri
  // keeps path and query in a redirect.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir_ / "nginx.pid").string() << ";\n"
       << "error_log " << (dir_ / "error.log").string() << " warn;\n"
       << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
       << "  client_body_temp_path " << (dir_ / "body").string() << ";\n"
       << "  proxy_temp_path " << (dir_ / "proxy").string() << ";\n"
       << "  fastcgi_temp_path " << (dir_ / "fastcgi").string() << ";\n"
       << "  uwsgi_temp_path " << (dir_ / "uwsgi").string() << ";\n"
       << "  scgi_temp_path " << (dir_ / "scgi").string() << ";\n"
       << "  server {\n    listen 127.0.0.1:" << ports_[0] << " ssl;\n" << tls
       << "    location / { proxy_pass http://" << upstream_address << "; }\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << ports_[1] << " ssl;\n" << tls
       << "    location / { return 301 https://127.0.0.1:" << ports_[0] << "$request_uri; }\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << ports_[2] << " ssl;\n" << tls
       << "    location / { return 301 http://" << upstream_address << "$request_uri; }\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << ports_[3] << " ssl;\n" << tls
       << "    location / { return 500; }\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << ports_[4] << " ssl;\n" << tls
       << "    location / { return 302 https://127.0.0.1:" << ports_[4] << "$request_uri; }\n  }\n}\n";
  dir_.write("nginx.conf", conf.str());
  // The -e option sets the error log for the time before the configuration is read; without it
  // nginx would try its built-in path.
  pid_ = spawn({nginx->string(), "-p", dir_.path().string(), "-c", (dir_ / "nginx.conf").string(), "-e",
                (dir_ / "error.log").string()});
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start nginx";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    // All five ports must accept in the same round; after the first that does not, the rest are
    // skipped until the next try 20 ms later.
    for (const auto port : ports_) all = all && accepts_connections(port);
    if (all) return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "nginx did not start: " << core::read_text_file(dir_ / "error.log").value_or("");
}

// This body runs before the members are destroyed, so nginx has ended by the time dir_ goes.
TlsFront::~TlsFront() { stop(pid_); }

DroppingListener::DroppingListener() {
  fd_ = loopback_listener(port_);
  // The thread starts after fd_ and port_ are set. It polls for 50 ms at a time because a blocking
  // accept would never see stop_.
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the close, so a client that notices the drop finds its connection already
      // in accepted().
      accepted_.fetch_add(1);
      ::close(client);
    }
  });
}

DroppingListener::~DroppingListener() {
  stop_.store(true);
  // The thread uses fd_ until it is joined, so the descriptor may be closed only after this.
  thread_.join();
  ::close(fd_);
}

}  // namespace brenvik::net::modsync::test
