#pragma once
// Every time limit of the mirror in one place, so that tests can shorten them.

#include <chrono>

namespace brenvik::mirror {

struct MirrorTimeouts {
  using ms = std::chrono::milliseconds;
  ms read{30'000};   // each read while waiting for or reading a request
  ms write{60'000};  // each write of a response
  // A whole request head, from the moment the mirror starts waiting for it: without this a
  // client sending one byte just inside every read time-out could hold a connection for days.
  ms head{60'000};
  ms drain_read{2'000};  // each read while draining a rejected request
  ms drain{5'000};       // the whole drain after a rejection
  ms refusal_write{5'000};  // the 503 head of a refused connection
  ms refusal_drain{1'000};  // the whole drain of a refused connection before it is closed
};

}  // namespace brenvik::mirror
