// Actor files come from the disc or a mod: any bytes must load as an actor or fail with an
// error, never crash or allocate beyond what the file accounts for. Mesh triangles of a loaded
// actor always name vertices that exist.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/combat/blod.hpp"

namespace {

template <class Part>
void check_triangles(const Part& part) {
  for (const auto& triangle : part.triangles)
    for (std::uint32_t i : triangle)
      if (i >= part.vertices.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  const auto actor = load_actor(std::span<const std::uint8_t>(data, size));
  if (!actor) return 0;
  for (const auto& mesh : actor->soft_meshes)
    for (const auto& part : mesh.parts) check_triangles(part);
  for (const auto& mesh : actor->rigid_meshes)
    for (const auto& part : mesh.parts) check_triangles(part);
  for (const auto& skeleton : actor->skeletons)
    for (const auto& joint : skeleton.joints)
      if (joint.parent && *joint.parent >= skeleton.joints.size()) std::abort();
  if (actor->blod_data) (void)parse_an_blod(*actor->blod_data, static_cast<std::uint32_t>(actor->blod_data->size() / 32));
  return 0;
}
