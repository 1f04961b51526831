// Request heads and byte ranges come from any client: reading a stream of heads must never
// crash, and every range answer must lie inside the blob.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "brenvik/mirror/lib/http.hpp"

namespace {

using namespace brenvik::mirror;

void check_span(const std::optional<std::string>& range, std::uint64_t length) {
  const ByteSpan span = parse_byte_range(range, length);
  switch (span.status) {
    case 200:
      if (span.start != 0 || span.count != length) std::abort();
      break;
    case 206:
      if (span.count == 0 || span.start >= length || span.count > length - span.start) std::abort();
      break;
    case 416:
      break;
    default:
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;  // stays within one socket buffer, so one write suffices
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::uint64_t length : {0ull, 1ull, 1000ull, ~0ull}) check_span(text, length);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[1]);
  const Socket socket(fds[0]);
  BufferedReader reader(socket);
  for (int requests = 0; requests < 1000; ++requests) {
    const auto outcome = read_request_head(reader);
    if (!outcome || !std::holds_alternative<RequestHead>(*outcome)) break;
    const auto& head = std::get<RequestHead>(*outcome);
    if (head.path.find_first_of("?#") != std::string::npos) std::abort();
    check_span(head.range, 1000);
  }
  return 0;
}
