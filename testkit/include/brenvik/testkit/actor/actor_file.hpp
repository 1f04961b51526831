#pragma once
// Writer of whole actor files: the chunks of a character in a BNT container, and a humanoid
// skeleton for sample characters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/testkit/actor/actor_chunks.hpp"
#include "brenvik/testkit/actor/actor_meshes.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct NamedSoftMesh {
  std::string name;
  std::vector<SoftPartSpec> parts;
};

struct NamedRigidMesh {
  std::string name;
  std::vector<RigidPartSpec> parts;
};

struct ActorSpec {
  std::vector<SkeletonSpec> skeletons;
  std::vector<NamedSoftMesh> soft_meshes;
  std::vector<NamedRigidMesh> rigid_meshes;
  std::vector<CurvesSpec> curves;
  std::vector<XmlReqRecordSpec> requirements;  // written as one "XML_req" chunk when not empty
  std::optional<Bytes> ai_profile;
  std::vector<BlodRecordSpec> blod;            // written as one "AN_blod" chunk when not empty
  std::vector<Bytes> gim64;                    // "gim64" chunk data (value 0: no padding)
};

// Chunks in the order skeletons, meshes, textures, curves, requirements, profile, body parts.
Bytes write_actor(const ActorSpec& spec);

}  // namespace brenvik::testkit
