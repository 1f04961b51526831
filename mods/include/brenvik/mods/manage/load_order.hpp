#pragma once
// The load-order rules of the `mods` list: a mod loads after the mods it needs, the HD texture
// pack ("hd-textures") before the materials generated for it ("generated-materials"), and
// turning a mod on turns on the installed mods it needs. Needs between mods of one cycle are
// not followed, so that a pass over its own result never moves anything.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/mods/lib/installed_mods.hpp"
#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

inline constexpr std::string_view kHdTexturesId = "hd-textures";
inline constexpr std::string_view kGeneratedMaterialsId = "generated-materials";

// Puts `ids` into load order in place (the first manifest of an id counts) and returns whether
// anything moved. Later copies of a listed id go to the end, in their order.
bool check_load_order(std::vector<std::string>& ids, std::span<const Manifest> manifests);
// Adds the id ("hd-textures" at the front, others at the end) and, recursively, the installed
// mods it needs; an id already listed changes nothing.
void turn_on_mod(std::vector<std::string>& ids, std::string_view id, std::span<const Manifest> manifests);
// `turn_on_mod`, then `check_load_order`; whether the order pass moved anything.
bool turn_on_in_order(std::vector<std::string>& ids, std::string_view id, std::span<const Manifest> manifests);

// The manifests of the installed mods that were read, in the listing's order.
std::vector<Manifest> valid_manifests(std::span<const InstalledMod> installed);

inline constexpr std::string_view kHdAfterNote = "the HD texture pack must load before the generated materials";
inline constexpr std::string_view kHdOffNote = "the generated materials are made for the HD texture pack, which is off";
inline constexpr std::string_view kHdMissingNote =
    "the generated materials are made for the HD texture pack, which is not installed";

// What the installed-mods panel shows above the list.
struct LoadOrderState {
  std::optional<std::string_view> note;  // one of the three notes above
  bool needs_fix = false;
  bool hd_textures_installed = false;  // `hd-textures` in the mods folder is a folder (links followed)
  bool shows_notes() const { return needs_fix || note.has_value(); }
};
LoadOrderState load_order_state(std::span<const std::string> ids, std::span<const InstalledMod> installed,
                                const std::filesystem::path& mods_dir);

}  // namespace brenvik::mods
