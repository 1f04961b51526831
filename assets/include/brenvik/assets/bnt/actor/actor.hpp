#pragma once
// An actor file: the BNT file of one character under cast/, with its skeletons, soft-skinned and
// rigid meshes, textures, curves, requirement list, AI profile and body-part block.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/assets/bnt/actor/curves.hpp"
#include "brenvik/assets/bnt/actor/mesh.hpp"
#include "brenvik/assets/bnt/actor/skeleton.hpp"
#include "brenvik/assets/bnt/actor/xml_req.hpp"
#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// Owns all of its data; nothing refers back into the file.
struct Actor {
  std::vector<ActorSkeleton> skeletons;  // one per "AN_hir" chunk
  std::vector<SoftMesh> soft_meshes;     // one per "AN_soft" chunk
  std::vector<RigidMesh> rigid_meshes;   // one per "AN_hard" chunk
  std::vector<BntTexture> textures;      // one per "gim64" chunk
  std::vector<XmlReqEntry> requirements; // the last "XML_req" chunk's
  std::vector<ActorCurves> curves;       // one per "AN_fcrv" chunk
  std::optional<std::vector<std::uint8_t>> ai_profile;  // the last "AI_prof" chunk's data
  std::optional<std::vector<std::uint8_t>> blod_data;   // the last "AN_blod" chunk's data
};

core::Result<Actor> load_actor(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::assets
