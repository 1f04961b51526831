#pragma once
// Game mod folders with glTF models for the model tests: a box prop written as .glb or .gltf
// into a mod's models folder, and model states with hand-made chain links.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brenvik/game/chains/model_chain.hpp"
#include "brenvik/net/server/models/model_state.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::server::test {

// Writes the test prop as models/<name>.<extension> of the mod folder.
inline void write_prop(const std::filesystem::path& mod_folder, const std::string& name, const std::string& extension) {
  const testkit::GltfWriter prop = testkit::gltf_test_prop();
  const std::filesystem::path file = mod_folder / "models" / (name + "." + extension);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  if (extension == "glb") {
    const testkit::Bytes bytes = prop.glb();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  } else {
    out << prop.gltf_embedded();
  }
}

// A model state whose links are `count` links of `length` metres, front first from z = 0 back.
inline ModelState chained_state(std::size_t count, float length, float half_width = 1) {
  ModelState state;
  state.model = "yard:train";
  std::vector<game::ChainLink> links;
  for (std::size_t i = 0; i < count; ++i)
    links.push_back({{}, -length * static_cast<float>(i), -length * static_cast<float>(i + 1), half_width, 2});
  state.front = 0;
  state.back = length * static_cast<float>(count);
  state.half_width = half_width;
  state.height = 2;
  state.links = std::move(links);
  return state;
}

}  // namespace brenvik::net::server::test
