/*
 * Loads server models from the folders of game mods and caches the outcome by reference.
 * load_server_model answers from the cache first, and otherwise reads the file through read_model
 * and stores either the shared model or the error text. The registry is changed without a lock
 * here, so callers must not load through one registry from several threads at once.
 */
#include "brenvik/net/server/models/model_registry.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::net::server {
namespace {

const core::log::Logger& models_log() {
  static const core::log::Logger logger("brenvik_net::models");
  return logger;
}

bool is_file(const std::filesystem::path& path) {
  // The error_code overload reports a failed lookup as false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Turns mod:name into a file below the mod's models folder. When both a glb and a gltf exist, the
// glb is taken.
core::Result<SharedModel> read_model(const ModelRegistry& registry, std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos) return core::fail("not <mod>:<name>");
  const std::string_view mod = reference.substr(0, colon);
  const std::string_view name = reference.substr(colon + 1);
  const auto folder = registry.mod_folders.find(mod);
  if (folder == registry.mod_folders.end()) return core::fail(fmt::format("the server plays no game mod {}", mod));
  std::filesystem::path file;
  for (const char* extension : {"glb", "gltf"}) {
    const std::filesystem::path candidate = folder->second / "models" / fmt::format("{}.{}", name, extension);
    if (is_file(candidate)) {
      file = candidate;
      break;
    }
  }
  if (file.empty()) return core::fail(fmt::format("no models/{}.glb in mod {}", name, mod));
  const auto started = std::chrono::steady_clock::now();
  // Whatever the read of a mod's model throws (memory it cannot have) is that model's error.
  auto model = assets::load_gltf_model(file);
  if (!model) return core::fail(model.error().full());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  models_log().info("server model {}: read in {} ms", reference, ms);
  return std::make_shared<const assets::ImportedModel>(std::move(*model));
}

}  // namespace

ModelRegistry new_model_registry(std::map<std::string, std::filesystem::path, std::less<>> mod_folders) {
  ModelRegistry registry;
  registry.mod_folders = std::move(mod_folders);
  return registry;
}

// Answers without touching the disk: for a reference not yet loaded it is enough that its mod has
// a folder, so true does not promise that a later load succeeds.
bool model_reference_known(const ModelRegistry& registry, std::string_view reference) {
  const auto found = registry.loaded.find(reference);
  if (found != registry.loaded.end() && std::holds_alternative<SharedModel>(found->second)) return true;
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos) return false;
  return registry.mod_folders.contains(reference.substr(0, colon));
}

SharedModel load_server_model(ModelRegistry& registry, std::string_view reference) {
  if (const auto found = registry.loaded.find(reference); found != registry.loaded.end()) {
    if (const auto* model = std::get_if<SharedModel>(&found->second)) return *model;
    // An entry holding error text is an earlier failure: it is neither read nor logged again.
    return nullptr;
  }
  // References come from mods: the cache is bounded, and a reference past the bound is not read.
  if (registry.loaded.size() >= max_cached_models) {
    if (!registry.cap_warned) {
      registry.cap_warned = true;
      models_log().warn("server model {}: more than {} server models", reference, max_cached_models);
    }
    return nullptr;
  }
  auto model = read_model(registry, reference);
  if (!model) {
    models_log().warn("server model {}: {}", reference, model.error().full());
    // Storing the failure keeps a reference asked for repeatedly from reading the disk each time.
    registry.loaded.emplace(std::string(reference), model.error().full());
    return nullptr;
  }
  registry.loaded.emplace(std::string(reference), *model);
  return *model;
}

}  // namespace brenvik::net::server
