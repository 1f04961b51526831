#pragma once
// Model chains: a server model's ordered list of node names, front to back, whose parts move as
// successive links. Each link gets the skin joints that hang below its node and its extent along
// the model's z axis, measured on the skinned mesh at rest.

#include <cstddef>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {
struct ImportedModel;
}

namespace brenvik::game {

struct ChainLink {
  std::vector<std::size_t> joints;  // skin joints whose nearest chain ancestor is this node
  float z_front = 0;
  float z_back = 0;
  float half_width = 0;
  float top_y = 0;
};

// The index of the first node with exactly that name, or "no node {name}".
core::Result<std::size_t> resolve_chain_node(const assets::ImportedModel& model, const std::string& name);

// One link per name, or the error text. A node whose parents lead round in a cycle is refused.
core::Result<std::vector<ChainLink>> build_chain(const assets::ImportedModel& model,
                                                 const std::vector<std::string>& chain);

}  // namespace brenvik::game
