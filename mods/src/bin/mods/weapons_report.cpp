// `weapons`: what the server would register from the active mods, before it is started.
#include <fmt/format.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/mods/bin/mods/model_facts.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/bin/mods/weapon_lines.hpp"
#include "brenvik/mods/weapons/loader.hpp"

namespace brenvik::mods::tool {

// Problems in the mods are part of the report, not a failure of the command: the result is 0 even
// when weapons or models have errors. A failure to load the active mods is what ends it early.
Result<int> weapons_command(const StartUp& start, std::FILE* out) {
  const ActiveMods mods = BRENVIK_TRY(load_active_mods(start));
  const LoadedWeapons loaded = load_weapon_mods(mods.active);
  for (const ModWeapon& weapon : loaded.weapons) {
    fmt::print(out, "  {}:{}{}\n", shown(weapon.mod_id), shown(weapon.name),
               replaces_builtin(weapon.name) ? " (replaces the original)" : "");
    for (const std::string& line : weapon_body_lines(weapon.weapon)) fmt::print(out, "{}\n", line);
    if (!weapon.model_file) {
      // No model file of its own means that the weapon uses the model of the weapon it is like.
      fmt::print(out, "      model: its like's\n");
    } else if (auto model = assets::load_gltf_model(*weapon.model_file);
               !model) {
      // A model that fails to load costs just this line; the weapon's pair line and the remaining
      // weapons still follow.
      fmt::print(out, "      model: error: {}\n", shown(model.error().full()));
    } else {
      const ModelSize size = model_size(*model);
      fmt::print(out, "      model: {} triangles, {:.2f} x {:.2f} x {:.2f} m\n", triangle_count(*model), size.x, size.y,
                 size.z);
      for (const std::string& warning : model->warnings) fmt::print(out, "      warning: {}\n", shown(warning));
    }
    if (weapon.twin) fmt::print(out, "{}\n", pair_line(*weapon.twin));
  }
  for (const WeaponProblem& problem : loaded.problems)
    fmt::print(out, "  {}:{}  error: {}\n", shown(problem.mod_id), shown(problem.name), shown(problem.message));
  // Printed only when there are no problems either, since a mod whose weapons were all rejected
  // has already been reported above.
  if (loaded.weapons.empty() && loaded.problems.empty()) fmt::print(out, "no weapons in the active mods\n");
  return 0;
}

}  // namespace brenvik::mods::tool
