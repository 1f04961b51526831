#pragma once
// The index over a streamed world's loaded sections: a uniform X-Z grid laid over the union of
// their collision bounds, answering which sections can touch a horizontal box. It is rebuilt
// from scratch after every change of the loaded set and then only read. Sections of enormous
// extent are wide rather than stretching the grid, and the grid's cells number in proportion to
// the sections, so a crafted tile cannot make every rebuild megabytes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace brenvik::sim {

// One loaded section as the index sees it, in loaded-map order.
struct TileIndexEntry {
  std::uint32_t group = 0;
  std::uint32_t position = 0;  // in its group's list
  std::uint32_t section_number = 0;
  bool has_triangles = false;
  std::array<float, 4> bounds{};  // min x, min z, max x, max z (metres)
};

struct TileIndex {
  std::vector<std::array<std::uint32_t, 2>> refs;        // (group, position) by ref
  std::vector<std::array<std::uint32_t, 2>> by_section;  // (section number, ref), sorted
  std::vector<std::uint32_t> cell_starts;
  std::vector<std::uint32_t> cell_items;
  std::vector<std::uint32_t> wide_refs;
  float min_x = 0, min_z = 0;
  float cell_size = 0;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

// A section whose bounds cover this many cells or more is wide: in no cell, returned always.
inline constexpr std::int64_t wide_section_cells = 257;
// A section whose bounds span more than this along x or z (or are not finite) is wide and does
// not stretch the indexed area: the grid covers the real extent of the ordinary sections.
inline constexpr float max_indexed_span = 8192.0f;
// The grid holds at most this many cells per section with triangles (and 4096 in all), its
// cells widened where the sections lie far apart, so a rebuild costs in proportion to them.
inline constexpr std::int64_t index_cells_per_section = 256;

TileIndex build_tile_index(std::span<const TileIndexEntry> entries);

struct CellRange {
  std::int32_t col0, row0, col1, row1;
};
// Requires columns >= 1 and rows >= 1.
CellRange tile_index_cell_range(const TileIndex& index, float x0, float z0, float x1, float z1);

// Up to 32 refs without an allocation.
class RefList {
 public:
  void push_back(std::uint32_t ref);
  std::size_t size() const { return heap_.empty() ? count_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  const std::uint32_t* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const std::uint32_t* end() const { return begin() + size(); }
  std::uint32_t operator[](std::size_t i) const { return begin()[i]; }
  void sort_unique();

 private:
  std::uint32_t* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::array<std::uint32_t, 32> inline_{};
  std::size_t count_ = 0;
  std::vector<std::uint32_t> heap_;
};

// Every section that may touch [x - |r|, x + |r|] x [z - |r|, z + |r|], each once; ascending
// when more than one cell or any wide ref was visited.
RefList tile_index_query(const TileIndex& index, float x, float z, float r);

// The refs of one section number, ascending (empty when none is loaded).
std::span<const std::array<std::uint32_t, 2>> tile_index_sections(const TileIndex& index, std::uint32_t section);

}  // namespace brenvik::sim
