#include "brenvik/mirror/lib/connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "brenvik/core/text.hpp"
#include "brenvik/mirror/lib/http.hpp"
#include "brenvik/mirror/lib/logger.hpp"

namespace brenvik::mirror {
namespace {

using core::Result;

// A body of at most this many bytes is read and sent in the head's call.
constexpr std::size_t short_body = 8192;
constexpr std::size_t drain_limit = 1024 * 1024;
constexpr std::string_view root_body = "brenvik-mirror\n";

// An open blob file, closed when it goes.
class BlobFile {
 public:
  explicit BlobFile(int fd) : fd_(fd) {}
  BlobFile(const BlobFile&) = delete;
  BlobFile& operator=(const BlobFile&) = delete;
  ~BlobFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool is_blob_path(std::string_view path) {
  constexpr std::string_view prefix = "/blobs/";
  if (path.size() != prefix.size() + 64 || !path.starts_with(prefix)) return false;
  return std::all_of(path.begin() + prefix.size(), path.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads up to out.size() bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> read_piece(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// What the connection does after an answer.
enum class After { next_request, close };

struct Request {
  const Socket& socket;
  const RequestHead& head;
  const std::string& peer_label;
  std::chrono::milliseconds write_timeout;
};

// Request lines are debug lines; what goes into them (escaped client text) is made only for a
// line that is written.
bool request_lines_on() { return mirror_log().enabled(core::log::Level::debug); }

// The client a request line names. The forwarded client name is only the peer's claim: it
// stands beside the peer, escaped.
std::string client_label(const Request& request) {
  const auto& claim = request.head.forwarded_for;
  return claim ? fmt::format("{} (cf-connecting-ip {})", request.peer_label, core::quote(*claim)) : request.peer_label;
}

Result<After> respond(const Request& request, std::uint16_t status, const std::vector<Field>& fields,
                      std::uint64_t length) {
  const std::string head = mirror_write_response(status, reason_phrase(status), fields, length,
                                                 request.head.keep_alive);
  BRENVIK_CHECK(request.socket.send_all(head));
  return After::next_request;
}

Result<After> not_found(const Request& request) {
  if (request_lines_on())
    mirror_log().debug("{}: {} {} 404", client_label(request), log_escape(request.head.method),
                       log_escape(request.head.path));
  return respond(request, 404, {}, 0);
}

Result<After> serve_blob(const Request& request, const std::filesystem::path& blobs_dir) {
  const std::string_view hash = std::string_view(request.head.path).substr(7);
  const std::filesystem::path file_path = blobs_dir / hash;
  // Non-blocking so that a named pipe in the folder cannot hold the thread; it changes nothing
  // for regular files.
  BlobFile file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) return not_found(request);
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(core::os_error(errno));
  // A folder opens fine here; only a regular file is a blob.
  if (!S_ISREG(st.st_mode)) return not_found(request);
  const auto length = static_cast<std::uint64_t>(st.st_size);

  const ByteSpan span = parse_byte_range(request.head.range, length);
  const auto& method = request.head.method;
  if (span.status == 416) {
    if (request_lines_on())
      mirror_log().debug("{}: {} {} 416 (Some({}) of {})", client_label(request), log_escape(method),
                         log_escape(request.head.path), core::quote(*request.head.range), length);
    return respond(request, 416, {{"content-range", fmt::format("bytes */{}", length)}}, 0);
  }

  std::vector<Field> fields = {
      {"content-type", "application/octet-stream"},
      {"accept-ranges", "bytes"},
      {"cache-control", "public, max-age=31536000, immutable"},
      {"etag", fmt::format("\"{}\"", hash)},
  };
  if (span.status == 206)
    fields.push_back({"content-range",
                      fmt::format("bytes {}-{}/{}", span.start, span.start + span.count - 1, length)});
  if (request_lines_on())
    mirror_log().debug("{}: {} {} {} ({} of {} bytes)", client_label(request), log_escape(method),
                       log_escape(request.head.path), span.status, span.count, length);
  const std::string head = mirror_write_response(span.status, reason_phrase(span.status), fields,
                                                 span.count, request.head.keep_alive);
  if (method == "HEAD") {
    BRENVIK_CHECK(request.socket.send_all(head));
    return After::next_request;
  }

  // A short body leaves together with the head, in one call.
  if (span.count <= short_body) {
    std::array<std::uint8_t, short_body> piece;
    const std::size_t want = static_cast<std::size_t>(span.count);
    const std::size_t got = BRENVIK_TRY(read_piece(file.fd(), span.start, std::span(piece).first(want)));
    BRENVIK_CHECK(request.socket.send_all(head, std::span<const std::uint8_t>(piece).first(got)));
    // The file shrank while it was being sent: the body cannot be completed.
    return got < want ? After::close : After::next_request;
  }
  // A longer one goes from the file to the socket in the kernel, the whole range in one call.
  // The socket is corked meanwhile, so that the head leaves in the body's first segment rather
  // than alone (the connection's no-delay would push it at once). Whatever ends the body (its
  // last byte, an error, a file that shrank), the cork goes with it.
  Cork cork(request.socket);
  // The kernel would otherwise weigh the file's access time again for every stretch it moves;
  // only the file's owner may turn that off, and for anyone else it is simply not turned off.
  (void)::fcntl(file.fd(), F_SETFL, O_NONBLOCK | O_NOATIME);
  BRENVIK_CHECK(request.socket.send_all(head));
  const std::uint64_t sent =
      BRENVIK_TRY(request.socket.send_file(file.fd(), span.start, span.count, request.write_timeout));
  BRENVIK_CHECK(cork.release());
  // The file shrank while it was being sent: the body cannot be completed.
  return sent < span.count ? After::close : After::next_request;
}

Result<After> answer(const Request& request, const std::filesystem::path& blobs_dir) {
  const auto& head = request.head;
  if (head.method != "GET" && head.method != "HEAD")
    return respond(request, 405, {{"allow", "GET, HEAD"}}, 0);
  if (head.path == "/") {
    const std::string response =
        mirror_write_response(200, reason_phrase(200), {{"content-type", "text/plain"}},
                              root_body.size(), head.keep_alive);
    if (head.method == "GET")
      BRENVIK_CHECK(request.socket.send_all(response, std::span(reinterpret_cast<const std::uint8_t*>(root_body.data()),
                                                                root_body.size())));
    else
      BRENVIK_CHECK(request.socket.send_all(response));
    return After::next_request;
  }
  if (is_blob_path(head.path)) return serve_blob(request, blobs_dir);
  return not_found(request);
}

}  // namespace

std::string log_escape(std::string_view text) {
  const std::string quoted = core::quote(text);
  return quoted.substr(1, quoted.size() - 2);
}

Result<void> reject_and_close(Socket& socket, BufferedReader& reader, std::uint16_t status,
                              const MirrorTimeouts& timeouts) {
  BRENVIK_CHECK(socket.send_all(mirror_write_response(status, reason_phrase(status), {}, 0, false)));
  BRENVIK_CHECK(socket.shutdown_write());
  BRENVIK_CHECK(socket.set_read_timeout(timeouts.drain_read));
  reader.set_deadline(BufferedReader::Clock::now() + timeouts.drain, timeouts.drain_read, "the drain");
  (void)reader.discard(drain_limit);  // whatever stops the drain, the socket is closed next
  socket.close();
  return {};
}

Result<void> set_connection_settings(const Socket& socket, const MirrorTimeouts& timeouts) {
  BRENVIK_CHECK(socket.set_read_timeout(timeouts.read));
  BRENVIK_CHECK(socket.set_write_timeout(timeouts.write));
  (void)socket.set_no_delay();  // only latency suffers without it
  return {};
}

Result<void> mirror_handle_connection(Socket& socket, const std::filesystem::path& blobs_dir,
                                      const std::string& peer_label, const MirrorTimeouts& timeouts,
                                      WaitingHeads& waiting) {
  BufferedReader reader(socket);
  for (;;) {
    reader.set_deadline(BufferedReader::Clock::now() + timeouts.head, timeouts.read, "the request head");
    WaitingHeads::Wait wait(waiting, socket.fd());
    auto read = read_request_head(reader);
    if (!wait.end()) return core::fail("a new connection took this one's place while it waited for a request head");
    if (!read) return std::unexpected(std::move(read.error()));
    const HeadOutcome& outcome = *read;
    reader.clear_deadline();
    if (std::holds_alternative<CleanEnd>(outcome)) return {};
    if (const auto* rejection = std::get_if<Rejection>(&outcome))
      return reject_and_close(socket, reader, rejection->status, timeouts);
    const auto& head = std::get<RequestHead>(outcome);
    const After after = BRENVIK_TRY(answer(Request{socket, head, peer_label, timeouts.write}, blobs_dir));
    if (after == After::close || !head.keep_alive) return {};
  }
}

void mirror_connection_thread(Socket socket, const SocketAddress& peer, SharedPath blobs_dir,
                              SharedCount live_connections, MirrorTimeouts timeouts,
                              SharedWaitingHeads waiting) {
  const std::string peer_label = peer.to_string();
  if (auto served = mirror_handle_connection(socket, *blobs_dir, peer_label, timeouts, *waiting); !served)
    mirror_log().debug("{}: {:#}", peer_label, served.error());
  socket.close();
  live_connections->fetch_sub(1);
}

}  // namespace brenvik::mirror
