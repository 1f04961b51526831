/*
 * Builds an Actor from the chunks of a BNT file, taken in the order read_bnt_chunks returns them
 * and dispatched by tag. Textures, skeletons, meshes and curves are appended to lists, while a
 * later profile, blod or requirements chunk replaces an earlier one. Unknown tags are skipped
 * without an error, but the first chunk that fails to read ends the whole load.
 */
#include "brenvik/assets/bnt/actor/actor.hpp"

#include "brenvik/assets/bnt/chunks.hpp"

namespace brenvik::assets {

namespace {

// Gives the actor bytes of its own instead of a view into the chunk.
std::vector<std::uint8_t> copy(std::span<const std::uint8_t> data) { return {data.begin(), data.end()}; }

// The readers of the named chunks: their errors get the chunk's tag and offset.
core::Result<void> read_chunk(const BntChunk& chunk, Actor& actor) {
  const auto& tag = chunk.tag;
  if (tag == "AN_hir") {
    actor.skeletons.push_back(BRENVIK_TRY(read_actor_skeleton(chunk.data, chunk.value)));
  } else if (tag == "AN_soft") {
    actor.soft_meshes.push_back(BRENVIK_TRY(read_soft_mesh(chunk.data, chunk.value)));
  } else if (tag == "AN_hard") {
    actor.rigid_meshes.push_back(BRENVIK_TRY(read_rigid_mesh(chunk.data, chunk.value)));
  } else if (tag == "XML_req") {
    actor.requirements = BRENVIK_TRY(read_xml_req(chunk.data));
  } else if (tag == "AN_fcrv") {
    actor.curves.push_back(BRENVIK_TRY(read_actor_curves(chunk.data, chunk.value)));
  }
  return {};
}

}  // namespace

core::Result<Actor> load_actor(std::span<const std::uint8_t> bytes) {
  const auto chunks = BRENVIK_TRY(read_bnt_chunks(bytes));
  Actor actor;
  for (const BntChunk& chunk : chunks) {
    if (chunk.tag == "gim64") {
      actor.textures.push_back(BRENVIK_TRY(read_gim64_chunk(chunk)));  // its error as it is
    } else if (chunk.tag == "AI_prof") {
      actor.ai_profile = copy(chunk.data);
    } else if (chunk.tag == "AN_blod") {
      actor.blod_data = copy(chunk.data);
    } else {
      auto read = read_chunk(chunk, actor);
      if (!read) {
        // A failing AN_soft chunk at offset 6720 gets the context "AN_soft at 0x1a40".
        read.error().context(fmt::format("{} at {:#x}", chunk.tag, chunk.offset));
        return std::unexpected(std::move(read).error());
      }
    }
  }
  return actor;
}

}  // namespace brenvik::assets
