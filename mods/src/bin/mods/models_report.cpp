// `models`: the glTF models of each active mod's `models` folder, then its cast dresses with the
// models they add.
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/bin/mods/dress.hpp"
#include "brenvik/mods/bin/mods/model_facts.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/lib/file_limits.hpp"

namespace brenvik::mods::tool {
namespace {

// Links in a mod folder are followed only while they stay inside the mod.
constexpr std::string_view kLeavesTheMod = "a link that leads out of the mod";

// Formats a list as "[1, 2]", or "[]" when it is empty.
std::string numbers(const auto& list) { return fmt::format("[{}]", fmt::join(list, ", ")); }

// Prints one mod's own models and returns how many files were found, not how many loaded. A broken
// model therefore still counts, and the command does not claim that there are none.
std::size_t models_pass(const ActiveMod& mod, std::FILE* out) {
  const std::vector<std::filesystem::path> files = list_model_files(mod.folder / "models");
  for (const std::filesystem::path& file : files) {
    const std::string name = shown_path(file.stem());
    // The link test comes before the load, so a file outside the mod is not opened; it is reported
    // through the same error branch as a failed load.
    auto model = resolves_inside(file, mod.folder) ? assets::load_gltf_model(file)
                                                   : core::fail(kLeavesTheMod);
    if (!model) {
      fmt::print(out, "  {}:{}  error: {}\n", shown(mod.id()), name, shown(model.error().full()));
      continue;
    }
    const ModelSize size = model_size(*model);
    fmt::print(out, "  {}:{}  {} joints, {} triangles, {:.2f} x {:.2f} x {:.2f} m\n", shown(mod.id()), name,
               model->joints.size(), triangle_count(*model), size.x, size.y, size.z);
    for (const assets::ModelClip& clip : model->clips)
      fmt::print(out, "      clip {:<10} {:.2f} s, {} channels\n", shown(clip.name), clip.duration, clip.channels.size());
    for (const std::string& warning : model->warnings) fmt::print(out, "      warning: {}\n", shown(warning));
  }
  return files.size();
}

// What loading an added model gave: the text after "adds {entry}" and the loader's warnings.
struct AddedModel {
  // Begins with ": " because it is printed straight after the entry's name.
  std::string outcome;
  std::vector<std::string> warnings;
};

// Loads first and looks at the path only when that fails. A file that exists gets the loader's
// error; anything else is reported as not in this mod, without the word "error", since another mod
// may supply it.
AddedModel load_added_model(const std::filesystem::path& path) {
  auto model = assets::load_gltf_model(path);
  if (model) return {fmt::format(": {} triangles on {}", triangle_count(*model), joint_node_names(*model)), model->warnings};
  auto meta = core::link_metadata(path);
  if (meta && meta->kind == core::FileKind::file) return {": error: " + shown(model.error().full()), {}};
  return {": not in this mod (another mod's, or missing)", {}};
}

// A dress (or several) may name one model many times; each file is loaded once.
using AddedModels = std::map<std::filesystem::path, AddedModel>;

void print_added(std::FILE* out, AddedModels& added, const std::filesystem::path& path, const std::string& entry) {
  // `fresh` is true only the first time a path is seen. Later entries naming the same file reuse
  // the stored outcome and print its warnings again.
  auto [it, fresh] = added.try_emplace(path);
  if (fresh) it->second = load_added_model(path);
  fmt::print(out, "      adds {}{}\n", shown(entry), it->second.outcome);
  for (const std::string& warning : it->second.warnings) fmt::print(out, "      warning: {}\n", shown(warning));
}

// Prints one mod's dresses with the models they add, and returns the number of dress files found,
// failed ones included.
std::size_t dress_pass(const ActiveMod& mod, AddedModels& added, std::FILE* out) {
  const std::filesystem::path data_ee = mod.folder / "data" / "ee";
  const std::vector<std::filesystem::path> files = list_dress_files(data_ee / "cast");
  for (const std::filesystem::path& file : files) {
    const std::string name = shown_path(file.filename());
    // The order matters: the link test comes before the read, the read is capped at
    // kMaxModTextBytes, and the text must be valid UTF-8 before the parser gets it. The first step
    // that fails gives the error shown for the file.
    auto dress = core::without_exceptions([&]() -> Result<Dress> {
      if (!resolves_inside(file, mod.folder)) return core::fail(kLeavesTheMod);
      const std::string text = BRENVIK_TRY(core::read_text_file(file, kMaxModTextBytes));
      if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
      return read_dress(text);
    });
    if (!dress) {
      fmt::print(out, "  {}:cast/{}  error: {}\n", shown(mod.id()), name, shown(dress.error().full()));
      continue;
    }
    fmt::print(out, "  {}:cast/{}  hides parts {}, textures {}\n", shown(mod.id()), name, numbers(dress->hide_parts),
               numbers(dress->hide_textures));
    for (const std::string& entry : dress->add) {
      // The lookup accepts backslashes, so `models\hat.glb` is looked for as models/hat.glb under
      // data/ee, while the report shows the entry as written. An empty entry, a rooted one or one
      // with ".." has no path; its error does not stop the remaining entries.
      const auto path = dress_model_path(data_ee, entry);
      if (!path) {
        fmt::print(out, "      adds {}: error: not a relative path inside this mod's data/ee folder\n", shown(entry));
        continue;
      }
      print_added(out, added, *path, entry);
    }
  }
  return files.size();
}

}  // namespace

Result<int> models_command(const StartUp& start, std::FILE* out) {
  const ActiveMods mods = BRENVIK_TRY(load_active_mods(start));
  std::size_t count = 0;
  for (const ActiveMod& mod : mods.active) count += models_pass(mod, out);
  // Shared by all mods' dresses. The keys are full paths under each mod's folder, so equal entries
  // in two mods stay apart.
  AddedModels added;
  for (const ActiveMod& mod : mods.active) count += dress_pass(mod, added, out);
  // The count covers both passes, so a mod with dresses but no models of its own does not trigger
  // this line.
  if (count == 0) fmt::print(out, "no models in the active mods\n");
  return 0;
}

}  // namespace brenvik::mods::tool
