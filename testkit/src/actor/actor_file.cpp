/*
 * Builds a whole actor file by feeding one BntFileWriter the chunks of each part in a fixed order,
 * skeletons first and blod records last, then finishing it.
 */
#include "brenvik/testkit/actor/actor_file.hpp"

#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::testkit {

Bytes write_actor(const ActorSpec& spec) {
  BntFileWriter file;
  // Passes on the offset of the name inside the chunk, which the builders return with the data.
  const auto put = [&](const char* tag, const ChunkData& chunk) { file.chunk(tag, chunk.data, chunk.value); };
  for (const auto& skeleton : spec.skeletons) put("AN_hir", skeleton_chunk(skeleton));
  for (const auto& mesh : spec.soft_meshes) put("AN_soft", soft_mesh_chunk(mesh.name, mesh.parts));
  for (const auto& mesh : spec.rigid_meshes) put("AN_hard", rigid_mesh_chunk(mesh.name, mesh.parts));
  for (const auto& gim : spec.gim64) file.chunk("gim64", gim);
  for (const auto& curves : spec.curves) put("AN_fcrv", curves_chunk(curves));
  // An empty list leaves the chunk out instead of writing one of zero length.
  if (!spec.requirements.empty()) file.chunk("XML_req", xml_req_chunk(spec.requirements));
  if (spec.ai_profile) file.chunk("AI_prof", *spec.ai_profile);
  if (!spec.blod.empty()) file.chunk("AN_blod", blod_chunk(spec.blod));
  return file.finish();
}

}  // namespace brenvik::testkit
