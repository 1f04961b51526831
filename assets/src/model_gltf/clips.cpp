// Animation clips of an imported model: one channel per animated joint property, keys as stored.
#include <cmath>

#include "brenvik/assets/model_gltf/accessors.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {

// joint_of_node is indexed by node and needs an entry for each node a channel targets. A channel
// whose node is no joint is dropped without a warning, and a clip left with no channels is still
// returned. One bad channel fails the whole import.
Result<std::vector<ModelClip>> import_gltf_clips(const tinygltf::Model& doc,
                                                 const std::vector<std::optional<std::size_t>>& joint_of_node,
                                                 std::vector<std::string>& warnings) {
  std::vector<ModelClip> clips;
  std::size_t keys = 0;  // times and values of every channel so far
  for (std::size_t i = 0; i < doc.animations.size(); ++i) {
    const auto& animation = doc.animations[i];
    ModelClip clip;
    clip.name = animation.name.empty() ? fmt::format("animation{}", i) : animation.name;
    for (const auto& channel : animation.channels) {
      const int node = channel.target_node;
      if (node < 0 || !joint_of_node[static_cast<std::size_t>(node)]) continue;
      const auto& sampler = animation.samplers[static_cast<std::size_t>(channel.sampler)];
      const auto& path = channel.target_path;
      // Tested before the keys are counted, so a skipped channel uses up none of the limit.
      if (path != "translation" && path != "scale" && path != "rotation") {
        // Morph target weights: neither their times nor their values are read.
        warnings.push_back(fmt::format("clip {}: morph target weights skipped", clip.name));
        continue;
      }
      // Counted from the accessors before they are read: the document check has placed both.
      const std::size_t channel_keys = doc.accessors[static_cast<std::size_t>(sampler.input)].count +
                                       doc.accessors[static_cast<std::size_t>(sampler.output)].count;
      // Compares with what is left rather than adding first, so the running total never passes the
      // limit: with a limit of 100 and 90 used, 10 more keys pass and 11 fail.
      if (channel_keys > kMaxImportKeys - keys)
        return core::fail("clip {}: the model's clips hold more than {} keys", clip.name, kMaxImportKeys);
      keys += channel_keys;
      const auto times = BRENVIK_TRY(read_scalar_accessor(doc, sampler.input));
      if (!times) return core::fail("a channel without key times");
      ModelChannel out;
      std::optional<std::vector<glm::vec4>> values;
      if (path == "translation" || path == "scale") {
        if (auto v = BRENVIK_TRY(read_vec3_accessor(doc, sampler.output, path))) {
          values.emplace();
          // Padded with w = 0 so that all three properties share one vec4 value list.
          for (const auto& x : *v) values->push_back(glm::vec4(x, 0));
        }
        out.property = path == "translation" ? ChannelProperty::Translation : ChannelProperty::Scale;
      } else {
        values = BRENVIK_TRY(read_rotation_accessor(doc, sampler.output));
        out.property = ChannelProperty::Rotation;
      }
      if (!values) return core::fail("a channel without values");
      std::size_t per_key = 1;
      if (sampler.interpolation == "STEP") {
        out.interpolation = Interpolation::Step;
      } else if (sampler.interpolation == "CUBICSPLINE") {
        out.interpolation = Interpolation::CubicSpline;
        // A cubic spline stores an in-tangent, a value and an out-tangent for each key, so 5 key
        // times need 15 values.
        per_key = 3;
      } else {
        // Any other interpolation name, an empty one included, is taken as linear.
        out.interpolation = Interpolation::Linear;
      }
      // Refusing empty times here is what allows the call to back() on each channel below.
      if (times->empty() || values->size() != times->size() * per_key)
        return core::fail("clip {}: keys and values do not match", clip.name);
      // Equal neighbouring times pass. The negated comparison makes a NaN next to another key fail
      // too.
      for (std::size_t k = 1; k < times->size(); ++k)
        if (!((*times)[k] >= (*times)[k - 1])) return core::fail("clip {}: key times not ascending", clip.name);
      out.times = std::move(*times);
      out.values = std::move(*values);
      out.joint = *joint_of_node[static_cast<std::size_t>(node)];
      clip.channels.push_back(std::move(out));
    }
    // Times ascend, so the last key is each channel's latest; the clip lasts as long as its
    // longest channel.
    for (const auto& c : clip.channels) clip.duration = core::fmax(clip.duration, c.times.back());
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace brenvik::assets
