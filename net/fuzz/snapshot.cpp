// Snapshots are decoded by the in-process bots every tick.
#include "brenvik/net/protocol/snapshot.hpp"
#include "recode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::protocol;
  fuzz::check_recode<Snapshot>(data, size, decode_snapshot, encode_snapshot);
  return 0;
}
