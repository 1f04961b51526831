// Keyed hashes of texts and digests from mod folders: stable within a process, drawn anew by
// every process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "brenvik/net/modsync/manifest/seeded_hash.hpp"

namespace brenvik::net::modsync {
namespace {

constexpr std::string_view probe = "images/a.png";

TEST(SeededHash, StableWithinTheProcessAndSpreadOverInputs) {
  EXPECT_EQ(SeededTextHash{}(probe), SeededTextHash{}(std::string(probe)));
  std::set<std::size_t> values;
  for (int i = 0; i < 1000; ++i) values.insert(SeededTextHash{}("images/" + std::to_string(i) + ".png"));
  EXPECT_EQ(values.size(), 1000u);
  std::array<std::uint8_t, 32> a{}, b{};
  b[31] = 1;
  EXPECT_NE(SeededSha256Hash{}(a), SeededSha256Hash{}(b));
  EXPECT_EQ(SeededSha256Hash{}(a), SeededSha256Hash{}(std::array<std::uint8_t, 32>{}));
}

// Run by the test below in a child process: prints the child's hash of the probe.
TEST(SeededHash, PrintForTheParent) {
  if (!std::getenv("BRENVIK_PRINT_SEEDED_HASH")) GTEST_SKIP() << "only run as a child";
  std::printf("hash=%zu\n", SeededTextHash{}(probe));
}

std::size_t hash_in_a_child() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "BRENVIK_PRINT_SEEDED_HASH=1 '" + self + "' --gtest_filter=SeededHash.PrintForTheParent";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return 0;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, child)) out += buffer;
  ::pclose(child);
  const auto at = out.find("hash=");
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + 5));
}

TEST(SeededHash, EveryProcessDrawsItsOwnKey) {
  if (std::getenv("BRENVIK_PRINT_SEEDED_HASH")) GTEST_SKIP();
  const std::size_t first = hash_in_a_child();
  const std::size_t second = hash_in_a_child();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Two 64-bit keyed hashes of one text agree only when the keys do.
  EXPECT_NE(first, second);
  EXPECT_NE(first, SeededTextHash{}(probe));
}

}  // namespace
}  // namespace brenvik::net::modsync
