#pragma once
// The buffered reader of one connection: one 8,192-byte buffer kept across the requests of the
// connection (bytes read ahead belong to the next request), with an optional deadline that
// bounds a whole read phase on top of the socket's per-read time-out.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/socket.hpp"

namespace brenvik::mirror {

class BufferedReader {
 public:
  static constexpr std::size_t capacity = 8192;
  using Clock = std::chrono::steady_clock;

  explicit BufferedReader(const Socket& socket) : socket_(socket) {}

  // Appends the bytes up to and including the next line feed, but no more than `limit`, to
  // `line`; stops early at the end of the stream. Returns the number of bytes appended.
  core::Result<std::size_t> read_line(std::string& line, std::size_t limit);
  // Reads and throws away up to `limit` bytes, buffered ones first, until the end of the
  // stream. Returns the number discarded.
  core::Result<std::size_t> discard(std::size_t limit);

  // Reads after `deadline` fail with "{what} took too long"; the socket's own time-out
  // `read_timeout` still applies to each read.
  void set_deadline(Clock::time_point deadline, std::chrono::milliseconds read_timeout,
                    std::string_view what);
  void clear_deadline() { deadline_.reset(); }

 private:
  // Refills the empty buffer with one receive; false at the end of the stream.
  core::Result<bool> fill();

  const Socket& socket_;
  std::array<std::uint8_t, capacity> buffer_;  // only [begin_, end_) is ever read
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds read_timeout_{0};
  std::string deadline_what_;
};

}  // namespace brenvik::mirror
