// Client messages, entity commands included, come from players: decoding must refuse what is
// malformed and never allocate beyond what the packet's bytes allow.
#include "brenvik/net/protocol/client_message.hpp"
#include "recode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::protocol;
  fuzz::check_recode<ClientMessage>(data, size, decode_client_message, encode_client_message);
  return 0;
}
