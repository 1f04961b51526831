/*
 * Checks which part of an address range receives large page advice by reading the kernel's own
 * record of it. Each case maps fresh memory, advises a range at a chosen offset from a large page
 * boundary, and compares the advised mappings with the expected range. The kernel splits a mapping
 * where its flags change, so the edges of the advice show up as mapping edges.
 */
#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/platform.hpp"

namespace brenvik::core {
namespace {

constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;

// The address ranges of this process's mappings that carry the large page advice ("hg").
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> advised_ranges() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::uintptr_t start = 0, end = 0;
  while (std::getline(smaps, line)) {
    // A mapping's header line starts with lowercase hex, a dash and more hex, then a space. Other
    // lines, such as the "Rss:" fields, fail this test.
    const auto dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      // The flags come several lines after the header, so the range is remembered until then.
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
    } else if (line.starts_with("VmFlags:")) {
      std::istringstream flags(line.substr(8));
      for (std::string flag; flags >> flag;)
        if (flag == "hg") out.emplace_back(start, end);
    }
  }
  return out;
}

TEST(LargePages, OnlyTheWholeLargePagesInsideTheRangeAreAdvised) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "this kernel has no transparent large pages";
  struct Case {
    std::uintptr_t offset, bytes;  // from a large page boundary
    std::uintptr_t first, last;    // the advised range expected, from the same boundary
  };
  const Case cases[] = {
      {0, 4 * large_page, 0, 4 * large_page},                       // aligned both ends
      {100, 4 * large_page, large_page, 4 * large_page},            // both ends cut inwards
      {100, 3 * large_page - 100, large_page, 3 * large_page},      // ends on a boundary
      {0, large_page - 1, 0, 0},                                    // shorter than a page
      {100, large_page, 0, 0},                                      // a page long, holding none
      {large_page - 1, large_page + 2, large_page, 2 * large_page}, // one page, a byte each side
  };
  for (const Case& c : cases) {
    // Aligning the base can use up almost one page, and the furthest case ends 100 bytes past the
    // fourth, so six pages hold every case.
    const std::size_t mapped = 6 * large_page;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto begin = reinterpret_cast<std::uintptr_t>(map);
    // Rounds up to the next boundary, because mmap promises only ordinary page alignment.
    const std::uintptr_t base = (begin + large_page - 1) & ~(large_page - 1);
    advise_large_pages(reinterpret_cast<const void*>(base + c.offset), c.bytes);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> inside;
    // Other memory of the process may carry the advice too, so only ranges that overlap this
    // mapping count.
    for (auto [start, end] : advised_ranges())
      if (start < begin + mapped && end > begin) inside.emplace_back(start, end);
    // Equal ends stand for no advice at all.
    if (c.first == c.last) {
      EXPECT_TRUE(inside.empty()) << "offset " << c.offset << ", " << c.bytes << " bytes";
    } else {
      ASSERT_EQ(inside.size(), 1u) << "offset " << c.offset << ", " << c.bytes << " bytes";
      EXPECT_EQ(inside[0].first, base + c.first);
      EXPECT_EQ(inside[0].second, base + c.last);
    }
    munmap(map, mapped);
  }
}

}  // namespace
}  // namespace brenvik::core
