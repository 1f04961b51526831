/*
 * Builds a WorldTile from the flat chunk list of a file. Chunks collect in one open TilePart until
 * a fileEnd supplies its bounds and names and closes it, and a fresh part then starts where that
 * chunk ended. Models go into a map shared by the whole tile, while the part keeps only their
 * offsets as keys. Errors are wrapped with the chunk's tag and offset unless the reader's message
 * already names them.
 */
#include "brenvik/assets/world/tile.hpp"

#include <cstring>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"
#include "world/tile_records.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;
using core::Result;

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Cuts the text at its first nul, then splits it at tabs. Empty fields are kept, so n tabs give n
// + 1 names: "a\t\tb" gives "a", "" and "b", and empty text gives one empty name.
std::vector<std::string> end_names(std::span<const std::uint8_t> text) {
  const void* nul = std::memchr(text.data(), 0, text.size());
  const std::string decoded = core::decode_utf8_lossy(text.first(nul ? static_cast<const std::uint8_t*>(nul) - text.data() : text.size()));
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const auto tab = decoded.find('\t', start);
    names.push_back(decoded.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return names;
    start = tab + 1;
  }
}

std::string chunk_context(const TileChunk& chunk) { return fmt::format("{} chunk at {:#x}", chunk.tag, chunk.offset); }

// Every chunk kind of a run except "model", "instanc" and "fileEnd", which need the whole file.
Result<void> add_run_chunk(const TileChunk& chunk, TilePart& run) {
  // Kinds that go through append or push_back add up when a run repeats them; for those assigned
  // directly, such as lights or portals, the last chunk wins.
  const std::string& tag = chunk.tag;
  if (tag == "image16") {
    run.images.push_back(chunk.value);
  } else if (tag == "proxy") {
    append(run.proxies, BRENVIK_TRY(read_proxies(chunk)));
  } else if (tag == "stairs") {
    append(run.stairs, BRENVIK_TRY(read_stairs(chunk)));
  } else if (tag == "lineseg") {
    run.line_segs = BRENVIK_TRY(parse_line_segs(chunk.data, chunk.value));
  } else if (tag == "lights") {
    run.lights = BRENVIK_TRY(read_lights(chunk.data));
  } else if (tag == "portals") {
    run.portals = BRENVIK_TRY(read_portals(chunk.data));
  } else if (tag == "hcoll02") {
    run.hcoll = BRENVIK_TRY(parse_collision_faces(chunk.data, chunk.value));
  } else if (tag == "vcoll02") {
    run.vcoll = BRENVIK_TRY(parse_collision_faces(chunk.data, chunk.value));
  } else if (tag == "trees") {
    run.trees = BRENVIK_TRY(parse_trees(chunk.data, chunk.value));
  } else if (tag == "dynSim") {
    append(run.dyn_sims, BRENVIK_TRY(parse_dyn_sim(chunk.data, chunk.value)));
  } else if (tag == "roadblk") {
    // Ids come from every roadblk chunk of the run, though only the first one fills road_blocks.
    // For a flagged record, bytes 24 to 27 are read as an id; parse_road_block_records reads the
    // same bytes as the start of the name.
    for (std::size_t at = 0; at + road_block_record <= chunk.size; at += road_block_record)
      if (chunk.data[at + 35] & road_block_instance_flag)
        run.road_block_instance_ids.push_back(load_le<std::uint32_t>(chunk.data.data() + at + 24));
    if (!run.road_blocks) run.road_blocks = parse_road_block_records(chunk.data);
    run.other_chunks.push_back({chunk.tag, chunk.offset, chunk.size, chunk.value});
  } else {
    run.other_chunks.push_back({chunk.tag, chunk.offset, chunk.size, chunk.value});
  }
  return {};
}

}  // namespace

Result<WorldTile> parse_world_tile(std::span<const std::uint8_t> bytes) {
  const auto chunks = BRENVIK_TRY(walk_tile_chunks(bytes));
  WorldTile tile;
  TilePart run;
  for (const TileChunk& chunk : chunks) {
    if (chunk.tag == "model") {
      auto model = BRENVIK_TRY_CTX(parse_tile_model(bytes, chunk), chunk_context(chunk));
      // The chunk's file offset is the map key, and the same number goes into model_keys to link
      // the run to its model.
      tile.models.insert_or_assign(chunk.offset, std::move(model));
      run.model_keys.push_back(chunk.offset);
    } else if (chunk.tag == "instanc") {
      // read_tile_instance checks no bounds, so a size that would leave a partial last record has
      // to fail first.
      if (chunk.size % tile_instance_record != 0)
        return core::fail("instanc chunk at {:#x}: size {:#x}", chunk.offset, chunk.size);
      // Offsets count from the start of the file, and the 16 skips the chunk's header.
      for (std::uint64_t at = chunk.offset + 16; at < chunk.offset + 16 + chunk.size; at += tile_instance_record)
        run.instances.push_back(read_tile_instance(bytes, at));
    } else if (chunk.tag == "connect") {
      append(run.connects, BRENVIK_TRY(read_connects(chunk)));  // its overrun carries no chunk line
    } else if (chunk.tag == "lodmod") {
      run.props.push_back(BRENVIK_TRY(read_prop(chunk)));  // read_prop names the chunk itself
    } else if (chunk.tag == "fileEnd") {
      // Four floats of bounds and one word take 20 bytes; the names are whatever follows, possibly
      // nothing.
      if (chunk.size < 20) return core::fail("fileEnd at {:#x}: too small", chunk.offset);
      const std::uint64_t end = chunk.offset + 16 + chunk.size;
      const std::uint8_t* p = chunk.data.data();
      run.bounds = {load_le<float>(p), load_le<float>(p + 4), load_le<float>(p + 8), load_le<float>(p + 12)};
      run.end_word = load_le<std::uint32_t>(p + 16);
      run.end_value = chunk.value;
      run.end = end;
      run.names = end_names(chunk.data.subspan(20));
      tile.parts.push_back(std::move(run));
      // The moved-from part must be replaced before the next chunk, or the new run would build on
      // unspecified contents.
      run = TilePart{};
      run.start = run.end = end;
    } else {
      BRENVIK_CHECK(context(add_run_chunk(chunk, run), chunk_context(chunk)));
    }
  }
  // Only leftover models or instances count as an unclosed run; other chunks after the last
  // fileEnd are dropped with it.
  if (!run.model_keys.empty() || !run.instances.empty()) return core::fail("chunks after the last fileEnd");
  return tile;
}

// One grid name decides against interior wherever it stands in the list, so a true result needs
// the full scan: "ArtInteA" followed by "GridB" gives false. A part with no matching name is not
// interior either.
bool is_interior_tile(const TilePart& part) {
  bool interior = false;
  for (const auto& name : part.names) {
    if (name.starts_with("ArtGrid") || name.starts_with("RodGrid") || name.starts_with("Grid")) return false;
    interior = interior || name.starts_with("ArtInte");
  }
  return interior;
}

}  // namespace brenvik::assets
