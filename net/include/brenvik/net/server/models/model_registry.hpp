#pragma once
// The server's models: the folders of the game mods it plays, and every model reference asked
// for so far with its outcome (the shared model, or the error of its failed load). An outcome is
// never retried, so a model costs one read (or one failed look-up and one warning) per run. At
// most `max_cached_models` references are kept; further ones fail without a read.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace brenvik::assets {
struct ImportedModel;
}

namespace brenvik::net::server {

inline constexpr std::size_t max_cached_models = 1024;

using SharedModel = std::shared_ptr<const assets::ImportedModel>;
// A loaded model, or the error text of the failed load.
using ModelOutcome = std::variant<SharedModel, std::string>;

struct ModelRegistry {
  std::map<std::string, std::filesystem::path, std::less<>> mod_folders;  // mod id -> folder
  std::map<std::string, ModelOutcome, std::less<>> loaded;
  bool cap_warned = false;  // the warning about the cap is given once
};

ModelRegistry new_model_registry(std::map<std::string, std::filesystem::path, std::less<>> mod_folders);

// True when the reference is loaded, or when the text before its first colon is a played mod
// (whether or not its load failed).
bool model_reference_known(const ModelRegistry& registry, std::string_view reference);

// The model of the reference, loading it on the first call; none for a failure, which is logged
// at warning level once ("server model {}: {}") and remembered.
SharedModel load_server_model(ModelRegistry& registry, std::string_view reference);

}  // namespace brenvik::net::server
