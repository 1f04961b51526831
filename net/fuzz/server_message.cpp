// Server messages are decoded by the in-process bots, offers included.
#include "brenvik/net/protocol/server_message.hpp"
#include "recode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::protocol;
  fuzz::check_recode<ServerMessage>(data, size, decode_server_message,
                                    [](const ServerMessage& m) { return encode_server_message(m); });
  return 0;
}
