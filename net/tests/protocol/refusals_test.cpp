// The decoder's answers to damaged copies of seeded random values, whole error texts included,
// stay those of the decoder before presence bits were taken a word at a time (refusals.hpp).
#include <gtest/gtest.h>

#include "refusals.hpp"

namespace brenvik::net::protocol {
namespace {

TEST(Refusals, DamagedPacketsKeepTheirErrors) {
  const test::DigestCase cases[] = {
      {"ClientMessage", test::refusal_digest<ClientMessage>, 1500, 0x61d969624ba2b8f5ull},
      {"ClientState", test::refusal_digest<ClientState>, 1500, 0xb00be5422041f462ull},
      {"ServerMessage", test::refusal_digest<ServerMessage>, 1500, 0x793da269e323b130ull},
      {"Snapshot", test::refusal_digest<Snapshot>, 1500, 0x1b10aae9eecac3cbull},
      {"EntityCommand", test::refusal_digest<EntityCommand>, 1500, 0x9f0745ed9cb2aee6ull},
      {"ModManifest", test::refusal_digest<ModManifest>, 200, 0x066c419037c6e84cull},
      {"long lists", test::long_list_refusal_digest, 300, 0x0949c026264e4e1bull},
  };
  test::expect_digests(cases);
}

}  // namespace
}  // namespace brenvik::net::protocol
