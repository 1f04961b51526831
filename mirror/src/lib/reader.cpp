/*
 * Buffers a socket's input so that lines can be read or bytes skipped without a system call for
 * each. The bytes between begin_ and end_ are received but not yet consumed, and both readers
 * refill only when that span is empty. An optional deadline bounds a whole series of refills,
 * whichever reader causes them.
 */
#include "brenvik/mirror/lib/reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brenvik::mirror {

using core::Result;

// The deadline is a fixed point in time, so a peer that sends a byte now and then does not extend
// it.
void BufferedReader::set_deadline(Clock::time_point deadline, std::chrono::milliseconds read_timeout,
                                  std::string_view what) {
  deadline_ = deadline;
  read_timeout_ = read_timeout;
  deadline_what_.assign(what);  // the same text request after request reuses its storage
}

// Overwrites the buffer from its start, so it may run only when everything in it is consumed.
// False means the end of the stream.
Result<bool> BufferedReader::fill() {
  if (deadline_) {
    // Rounded up, so that a last fraction of a millisecond still waits 1 ms instead of counting as
    // expired.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    if (remaining.count() <= 0) return core::fail("{} took too long", deadline_what_);
    // Only a deadline nearer than the socket's own time-out needs a wait of its own.
    if (remaining < read_timeout_) {
      pollfd entry{socket_.fd(), POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&entry, 1, static_cast<int>(remaining.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready < 0) return std::unexpected(core::os_error(errno));
      if (ready == 0) return core::fail("{} took too long", deadline_what_);
    }
  }
  const auto n = BRENVIK_TRY(socket_.receive(buffer_));
  begin_ = 0;
  end_ = n;
  return n > 0;
}

// Appends to the line, newline included. A result below the limit without a newline means the
// stream ended.
Result<std::size_t> BufferedReader::read_line(std::string& line, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < limit) {
    if (begin_ == end_ && !BRENVIK_TRY(fill())) break;
    // The search stops at the limit, so bytes beyond it stay buffered for the next call.
    const std::size_t want = std::min(end_ - begin_, limit - taken);
    const auto* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const std::uint8_t*>(std::memchr(start, '\n', want));
    const std::size_t count = newline ? static_cast<std::size_t>(newline - start) + 1 : want;
    line.append(reinterpret_cast<const char*>(start), count);
    begin_ += count;
    taken += count;
    if (newline) break;
  }
  return taken;
}

// Uses up buffered bytes before receiving more; a result below the limit means the stream ended.
Result<std::size_t> BufferedReader::discard(std::size_t limit) {
  std::size_t dropped = 0;
  while (dropped < limit) {
    if (begin_ == end_ && !BRENVIK_TRY(fill())) break;
    const std::size_t count = std::min(end_ - begin_, limit - dropped);
    begin_ += count;
    dropped += count;
  }
  return dropped;
}

}  // namespace brenvik::mirror
