/*
 * Parses the text car grid and answers which cluster covers a world position and which car models
 * a cluster expands to. The first piece is "width,height", then come width x height cells row by
 * row, then cluster definitions up to END. Cells and definitions name clusters by number, and
 * those numbers are resolved only when queried, so one without a definition does not fail the
 * parse.
 */
#include "brenvik/assets/traffic/car_grid.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::Result;

// The text cut at tabs and line ends, each piece trimmed of white space and then of double
// quotes; empty pieces dropped.
std::vector<std::string_view> grid_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The test allows start == size, reached when the text ends in a separator; the search then
  // finds nothing and the break ends the loop.
  while (start <= text.size()) {
    const auto end = text.find_first_of("\t\r\n", start);
    std::string_view piece = core::trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// "3,town=12, Sedan,7" gives number 3, name "town" and the entries reference 12, model "sedan",
// reference 7. `comma` must be the position of the first comma in the piece.
Result<GridCluster> parse_definition(std::string_view piece, std::size_t comma) {
  GridCluster cluster;
  cluster.number = BRENVIK_TRY(core::parse_int<std::uint32_t>(core::trim(piece.substr(0, comma))));
  const std::string_view after = piece.substr(comma + 1);
  const auto equals = after.find('=');
  // With no '=' the count is npos, so all the remaining text is the name and the entry list stays
  // empty.
  cluster.name = std::string(after.substr(0, equals));
  if (equals == std::string_view::npos) return cluster;
  std::string_view list = after.substr(equals + 1);
  while (true) {
    const auto next = list.find(',');
    const std::string_view entry = core::trim(list.substr(0, next));
    if (!entry.empty()) {
      // Numbers are tried first, so a model name that parses as one is taken as a reference.
      if (auto number = core::parse_int<std::uint32_t>(entry))
        cluster.entries.emplace_back(GridClusterRef{*number});
      else
        cluster.entries.emplace_back(GridClusterModel{core::ascii_lowercase(entry)});
    }
    if (next == std::string_view::npos) break;
    list.remove_prefix(next + 1);
  }
  return cluster;
}

// The scan returns the first match, so an earlier definition wins over a later one with the same
// number.
const GridCluster* find_cluster(const CarGrid& grid, std::uint32_t number) {
  for (const auto& cluster : grid.clusters)
    if (cluster.number == number) return &cluster;
  return nullptr;
}

// References fan out: a definition that names its own number k times would expand k^8 times. A
// budget of expansions per query keeps a crafted grid from stalling the caller.
constexpr std::size_t expansion_budget = 1 << 16;

// Expands entries depth first in file order and keeps duplicates. Levels 0 to 7 are followed,
// which ends reference cycles. The budget is one counter shared by the whole recursion; when it or
// the depth runs out, the models gathered so far stand and no error is reported.
void collect(const CarGrid& grid, std::uint32_t number, std::uint64_t depth, std::vector<std::string>& out,
             std::size_t& budget) {
  const GridCluster* cluster = find_cluster(grid, number);
  if (!cluster || depth > 7 || budget == 0) return;
  --budget;
  for (const auto& entry : cluster->entries) {
    if (const auto* ref = std::get_if<GridClusterRef>(&entry))
      collect(grid, ref->number, depth + 1, out, budget);
    else
      out.push_back(std::get<GridClusterModel>(entry).name);
  }
}

std::uint64_t grid_index(float value) {
  return core::saturate_cast<std::uint64_t>(std::floor(value));  // negative and NaN give 0
}

}  // namespace

Result<CarGrid> parse_cargrid(std::span<const std::uint8_t> bytes) {
  const std::string text = core::decode_utf8_lossy(bytes);
  // The pieces are views into `text`, so it must stay alive and unchanged until parsing ends.
  const auto pieces = grid_pieces(text);
  if (pieces.empty()) return core::fail("cargrid: no size");
  const auto size_comma = pieces[0].find(',');
  if (size_comma == std::string_view::npos) return core::fail("cargrid: bad size");
  CarGrid grid;
  grid.width = BRENVIK_TRY(core::parse_int<std::uint64_t>(core::trim(pieces[0].substr(0, size_comma))));
  grid.height = BRENVIK_TRY(core::parse_int<std::uint64_t>(core::trim(pieces[0].substr(size_comma + 1))));
  std::uint64_t cell_count = 0;
  // A wrapped product would leave fewer cells than width x height, and grid_cluster_at indexes the
  // cells on the strength of that equality.
  if (__builtin_mul_overflow(grid.width, grid.height, &cell_count)) return core::fail("cargrid: bad size");

  std::size_t next = 1;
  // Each cell takes a piece, so the pieces bound what is reserved.
  grid.cells.reserve(std::min<std::uint64_t>(cell_count, pieces.size() - next));
  for (std::uint64_t i = 0; i < cell_count; ++i) {
    if (next == pieces.size()) return core::fail("cargrid: grid truncated");
    const std::string_view piece = pieces[next++];
    const auto comma = piece.find(',');
    if (comma == std::string_view::npos) return core::fail("cargrid: bad cell {}", core::quote(piece));
    GridCell cell;
    // A cell holds its cluster number in 8 bits, so it can name only clusters 0 to 255 although
    // definitions accept 32-bit numbers.
    cell.cluster = BRENVIK_TRY(core::parse_int<std::uint8_t>(core::trim(piece.substr(0, comma))));
    cell.aux = BRENVIK_TRY(core::parse_int<std::uint8_t>(core::trim(piece.substr(comma + 1))));
    grid.cells.push_back(cell);
  }

  for (; next < pieces.size(); ++next) {
    const std::string_view piece = pieces[next];
    const auto comma = piece.find(',');
    if (comma == std::string_view::npos) return core::fail("cargrid: bad cluster {}", core::quote(piece));
    const std::string_view after = piece.substr(comma + 1);
    // The number before the comma is not looked at: "0,END" stops the parse and whatever follows
    // is ignored.
    if (after.substr(0, after.find('=')) == "END") break;
    grid.clusters.push_back(BRENVIK_TRY(parse_definition(piece, comma)));
  }
  return grid;
}

// Appends to `out` without clearing it, and each call starts a fresh budget. A larger starting
// depth leaves fewer levels: 5 allows only levels 5, 6 and 7.
void collect_cluster_car_models(const CarGrid& grid, std::uint32_t number, std::uint64_t depth,
                                std::vector<std::string>& out) {
  std::size_t budget = expansion_budget;
  collect(grid, number, depth, out, budget);
}

std::vector<std::string> cluster_car_models(const CarGrid& grid, std::uint32_t number) {
  std::vector<std::string> out;
  collect_cluster_car_models(grid, number, 0, out);
  return out;
}

std::optional<std::string_view> grid_cluster_at(const CarGrid& grid, float x, float /*y*/, float z) {
  // Positions become 125-unit steps, and halving them below gives 250-unit cells: x = 0 is step 36
  // and column 18, z = 0 is step 18 and row 9. Steps past 71 and 43 are clamped to the last column
  // 35 and row 21, and positions before the origin fall in column or row 0.
  const std::uint64_t r = grid_index((z + 2250.0f) / 125.0f);
  const std::uint64_t c = grid_index((x + 4500.0f) / 125.0f);
  const std::uint64_t column = c > 71 ? 35 : c / 2;
  const std::uint64_t row = r > 43 ? 21 : r / 2;
  // The clamps suit a 36 x 22 grid; a smaller one gives no answer for positions beyond its cells.
  if (column >= grid.width || row >= grid.height) return std::nullopt;
  const GridCluster* cluster = find_cluster(grid, grid.cells[row * grid.width + column].cluster);
  if (!cluster) return std::nullopt;
  // The view points at the name inside `grid`, so the grid must outlive it.
  return std::string_view(cluster->name);
}

}  // namespace brenvik::assets
