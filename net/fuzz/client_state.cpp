// Client states arrive from any address each tick: decoding must refuse what is malformed.
#include "brenvik/net/protocol/client_state.hpp"
#include "recode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::protocol;
  fuzz::check_recode<ClientState>(data, size, decode_client_state, encode_client_state);
  return 0;
}
