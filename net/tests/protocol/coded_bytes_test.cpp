// The bytes of many seeded random values of each protocol type, and the decoder's answers to
// damaged copies of them, stay those of the plain value-by-value coder (coded_bytes.hpp).
#include <gtest/gtest.h>

#include "coded_bytes.hpp"

namespace brenvik::net::protocol {
namespace {

TEST(CodedBytes, RandomValuesKeepTheirBytes) {
  const test::DigestCase cases[] = {
      {"ClientMessage", test::coded_digest<ClientMessage>, 2000, 0xc34860301dfdbc6bull},
      {"ClientState", test::coded_digest<ClientState>, 2000, 0x7b77641009732c04ull},
      {"ServerMessage", test::coded_digest<ServerMessage>, 2000, 0x364b2c690b452bd1ull},
      {"Snapshot", test::coded_digest<Snapshot>, 2000, 0xcf152a0ed2287e72ull},
      {"EntityCommand", test::coded_digest<EntityCommand>, 2000, 0xb41ab26506e2ac76ull},
      {"ModOffer", test::coded_digest<ModOffer>, 300, 0x279f6b3c92b032acull},
      {"SignedOffer", test::coded_digest<SignedOffer>, 300, 0xacc311dd1fd39b12ull},
      {"ModManifest", test::coded_digest<ModManifest>, 300, 0xc21905b6c3be93bcull},
      {"manifest cache", test::coded_digest<std::vector<CachedManifestFile>>, 300, 0x65b3214bf7d20d22ull},
      {"large Snapshot", test::large_snapshot_digest, 300, 0x7194ee464063b41full},
  };
  test::expect_digests(cases);
}

}  // namespace
}  // namespace brenvik::net::protocol
