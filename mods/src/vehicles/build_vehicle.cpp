/*
 * Turns one vehicle folder of a mod into a `.bnt` model in the cars folder and returns its
 * definition, table values and warnings. The definition is read first, as it chooses the model
 * file, the paints and the original car whose sound data is copied in. Paints are settled before
 * the textures are converted, because their number decides how each texture is encoded. The first
 * error ends the build. The model is written last, once its bytes have been parsed back, so an
 * earlier failure leaves that output file untouched.
 */
#include "brenvik/mods/vehicles/build_vehicle.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/vehicles/textures.hpp"
#include "vehicles/build_files.hpp"

namespace brenvik::mods {
namespace {

using namespace vehicles_detail;

// Both parts stay empty when the model keeps its own colours: no texture is tinted and no paint
// column is set.
struct Paints {
  std::vector<Paint> list;  // what the textures take
  std::map<std::string, std::string> set;
};

// Whether `path`, as written, names something below `folder` (`..` taken as written).
bool lexically_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // The test goes by path components, so `/m/car2` does not pass as lying in `/m/car`. For
  // `/m/car` and `/m/car/../x.glb` the relative path is `../x.glb`, whose first component gives it
  // away. An empty result means that no relative path exists and "." means the folder itself;
  // neither counts as inside. The empty test must come first, since an empty path has no first
  // component to look at.
  const std::filesystem::path inside = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !inside.empty() && inside != "." && *inside.begin() != "..";
}

// The path itself when it lies inside the folder once `..` and links are resolved.
std::optional<std::filesystem::path> inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // Both sides are resolved, since a folder that is itself reached through a link would otherwise
  // never match its resolved contents. The weak form accepts a path whose last parts do not exist,
  // so a result does not prove that the file is there.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  if (!lexically_inside(root, resolved)) return std::nullopt;
  return resolved;
}

// Where a path that leaves the vehicle's folder leads: a vehicle folder is `<mod>/vehicles/<name>`.
std::string_view leads_to(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // Meant for a path already known to leave the vehicle's folder, as one that stays inside would
  // get the first answer too. A path that cannot be resolved is reported as outside the mod.
  return inside_folder(folder.parent_path().parent_path(), path) ? "outside the vehicle's folder" : "outside the mod";
}

// The definition is optional: without a vehicle.ron the vehicle is built from the default values
// of VehicleDef.
Result<VehicleDef> read_def(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "vehicle.ron";
  if (!core::link_metadata(path)) return VehicleDef{};
  // A link may not lead the build to read a file outside the mod's vehicle folder.
  if (core::is_link(path) && !inside_folder(folder, path))
    return std::unexpected(core::Error(fmt::format("a link that leads {}", leads_to(folder, path))).context("vehicle.ron"));
  const std::string text = BRENVIK_TRY_CTX(core::read_text_file(path, kMaxModTextBytes), "vehicle.ron");
  return BRENVIK_TRY_CTX(read_vehicle_def(text), "vehicle.ron");
}

// Paints come either from the definition itself or from an original car, never from both. Trouble
// that still leaves a usable vehicle goes to `warnings`; the rest fails the build.
Result<Paints> settle_paints(const VehicleDef& def, const assets::Disc& disc, std::span<const assets::CarRow> rows,
                             std::vector<std::string>& warnings) {
  Paints paints;
  if (!def.paints_from) {
    // Too many paints of the mod's own are an error, whereas measured ones are cut to the limit
    // further down.
    if (def.paints.size() > kMaxPaints) return core::fail("at most {} paints, not {}", kMaxPaints, def.paints.size());
    for (Paint paint : def.paints) {
      // The clamped copy goes into the list, so the paint code and the tinting work from the same
      // numbers: 1.4 counts as 1.0 in both.
      for (float& c : paint) c = core::fclamp(c, 0.0f, 1.0f);
      paints.list.push_back(paint);
    }
    // The three columns go together. Pure red and pure blue give the code "r.b", two colours and
    // no reserved cluts.
    if (!paints.list.empty())
      paints.set = {{"clut_rgb", paint_code(paints.list)}, {"color", std::to_string(paints.list.size())},
                    {"reserved_cluts", "0"}};
    return paints;
  }
  const std::string& from = *def.paints_from;
  if (!def.paints.empty()) return core::fail("give paints or paints_from, not both");
  // Looked up before measuring, so that an unknown name gets this message and not one about a
  // failed disc read. The row is needed again below for its own paint columns.
  const assets::CarRow* row = original_car(rows, from);
  if (!row) return core::fail("paints_from: {} is not an original vehicle", from);
  const std::vector<Paint> measured =
      BRENVIK_TRY_CTX(measure_original_paints(disc, from), fmt::format("paints_from: {}", from));
  // measure_original_paints skips textures with fewer than two paints, so in practice the list is
  // empty here. The build goes on untinted.
  if (measured.size() <= 1) {
    warnings.push_back(fmt::format("paints_from: {} has a single paint; the model keeps its own", from));
    return paints;
  }
  const std::size_t k = std::min(measured.size(), kMaxPaints);
  paints.list.assign(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(k));
  // The row's number is kept within the paints that were taken: with four of them, 6 becomes 4 and
  // 0 becomes 1.
  const std::int64_t colour = std::clamp<std::int64_t>(row->color, 1, static_cast<std::int64_t>(k));
  paints.set = {{"clut_rgb", row->clut_rgb}, {"color", std::to_string(colour)},
                {"reserved_cluts", std::to_string(row->reserved_cluts)}};
  return paints;
}

// The sound car: engine_sound, else like, else the car it replaces, else taxi.
std::string sound_car(std::string_view name, const VehicleDef& def, bool replaces_original) {
  // Lower case because the name becomes part of the disc path `cars/<name>.bnt`.
  if (def.engine_sound) return core::ascii_lowercase(*def.engine_sound);
  if (def.like) return core::ascii_lowercase(*def.like);
  if (replaces_original) return core::ascii_lowercase(name);
  return "taxi";
}

// The pointer leads into `vehicle.paint_images` and holds only while that container is unchanged.
// Null means that the texture takes no paint.
const RgbaImage* paint_image_of(const assets::ImportedVehicle& vehicle, std::uint16_t id) {
  for (const auto& [paint_id, image] : vehicle.paint_images)
    if (paint_id == id) return &image;
  return nullptr;
}

// Each base image takes one of three ways. Without paints, or without a paint image of the same
// id, it is encoded as it is; with one paint the paint image is tinted and encoded like any other;
// with two or more it becomes a palette texture that holds every paint. A paint image whose id has
// no base image is not used.
Result<std::vector<assets::BntTextureChunk>> convert_textures(const assets::ImportedVehicle& vehicle,
                                                              std::span<const Paint> paints, ReplacementSink& sink) {
  std::vector<assets::BntTextureChunk> textures;
  for (const auto& [id, image] : vehicle.base_images) {
    const RgbaImage* paint_image = paints.empty() ? nullptr : paint_image_of(vehicle, id);
    std::vector<std::uint8_t> gim;
    if (!paint_image)
      gim = BRENVIK_TRY(encode_vehicle_texture(sink, image));
    else if (paints.size() == 1)
      gim = BRENVIK_TRY(encode_vehicle_texture(sink, tint_image(*paint_image, paints.front())));
    else
      gim = BRENVIK_TRY(build_paint_texture(*paint_image, paints, sink));
    textures.push_back({id, std::move(gim)});
  }
  return textures;
}

}  // namespace

// Returns a pointer into `rows`, so the rows must outlive it, or null when no row matches. The
// first match wins.
const assets::CarRow* original_car(std::span<const assets::CarRow> rows, std::string_view file) {
  for (const assets::CarRow& row : rows)
    if (core::equals_ignoring_ascii_case(row.file, file)) return &row;
  return nullptr;
}

// Writes one group of letters per paint, joined by dots, naming the channels that dominate its
// colour.
std::string paint_code(std::span<const Paint> paints) {
  std::string code;
  for (std::size_t i = 0; i < paints.size(); ++i) {
    if (i) code += '.';
    const Paint& p = paints[i];
    const float largest = core::fmax(p[0], core::fmax(p[1], p[2]));
    // Too dark to name a channel. Written as a negated comparison so that a NaN lands here as
    // well.
    if (!(largest >= 0.2f)) {
      code += '_';
      continue;
    }
    // The threshold is relative to the strongest channel, so at least one letter is always
    // written. For 0.9, 0.6, 0.1 it is 0.54, which red and green reach: "rg".
    const float threshold = largest * 0.6f;
    for (int c = 0; c < 3; ++c)
      if (p[c] >= threshold) code += "rgb"[c];
  }
  return code;
}

// A model named in the definition may have any file name but must lie inside the folder; without
// one, model.glb is preferred to model.gltf. Whether a named model exists is not checked here.
Result<std::filesystem::path> vehicle_model_path(const std::filesystem::path& folder, const VehicleDef& def) {
  if (def.model) {
    // Joining a path that has a root would drop the folder in front of it, and an empty one would
    // name the folder itself, so both are refused before the join.
    const std::filesystem::path relative(*def.model);
    if (def.model->empty() || relative.has_root_path())
      return core::fail("model: {} must be a relative path inside the vehicle's folder", core::quote(*def.model));
    // Judged as written first, so that the message says where the path itself leads; a path that
    // stays inside as written may still leave through a link.
    const std::filesystem::path path = folder / relative;
    // From `mod/vehicles/car`, the path `../van/m.glb` stays in the mod and gets the first
    // message, while `../../../m.glb` leaves it and gets the second.
    const bool as_written = lexically_inside(folder, path);
    if (!as_written && lexically_inside(folder.parent_path().parent_path(), path))
      return core::fail("model: {} leads outside the vehicle's folder: the model must lie inside it",
                        core::quote(*def.model));
    if (!as_written) return core::fail("model: {} leads outside the mod", core::quote(*def.model));
    auto resolved = inside_folder(folder, path);
    if (!resolved)
      return core::fail("model: {} goes through a link that leads {}", core::quote(*def.model), leads_to(folder, path));
    // The resolved path is returned, so the loader is given the very location that was checked.
    return *resolved;
  }
  // Kept back until both names have been tried: a linked model.glb does not matter when model.gltf
  // is a regular file. Only the first link found is reported.
  std::optional<std::string> link;
  for (const char* name : {"model.glb", "model.gltf"}) {
    const std::filesystem::path path = folder / name;
    if (vehicles_detail::is_regular_file(path)) return path;
    // A link is never taken for the model; saying where it leads tells the author why.
    if (!link && core::is_link(path))
      link = fmt::format("{} is a link, not a file{}", name,
                         inside_folder(folder, path) ? "" : fmt::format(", and it leads {}", leads_to(folder, path)));
  }
  if (link) return core::fail("{}", *link);
  return core::fail("no model.glb or model.gltf");
}

// Lists whatever is not a folder, at any depth, as paths that start with `folder`. One entry or
// folder that cannot be read fails the whole listing.
Result<std::vector<std::filesystem::path>> list_tree_files(const std::filesystem::path& folder) {
  // One path that grows and shrinks as the walk goes down and up, and the names left in each
  // folder on the way: a deep tree costs memory linear in its depth, and no call recurses.
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::size_t length = 0;  // of the folder's path
  };
  std::string at = folder.string();
  std::vector<Level> levels;
  levels.push_back({BRENVIK_TRY(core::list_dir_names(at)), 0, at.size()});
  std::vector<std::filesystem::path> files;
  while (!levels.empty()) {
    // The push_back below may move the levels in memory, so this reference must not be used after
    // it.
    Level& level = levels.back();
    // Cuts off what the previous step appended: with a length of 7, "car/tex/a.png" becomes
    // "car/tex" again.
    at.resize(level.length);
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    (at += '/') += level.names[level.next++];
    const core::Metadata meta = BRENVIK_TRY(core::link_metadata(at));
    if (meta.kind == core::FileKind::folder)
      levels.push_back({BRENVIK_TRY(core::list_dir_names(at)), 0, at.size()});
    else
      files.emplace_back(at);
  }
  return files;
}

Result<BuiltVehicle> build_vehicle(std::string_view name, const std::filesystem::path& folder,
                                   const std::filesystem::path& cars_folder, ReplacementSink& sink,
                                   const assets::Disc& disc, std::span<const assets::CarRow> rows) {
  // The name also becomes the output file's name, so it is checked before anything is read or
  // written.
  if (!is_valid_mod_id(name)) return core::fail("the directory name must be a valid id ({})", name);
  BuiltVehicle built;
  built.def = BRENVIK_TRY(read_def(folder));
  const VehicleDef& def = built.def;
  built.replaces_original = original_car(rows, name) != nullptr;
  if (def.like && !original_car(rows, *def.like)) return core::fail("like: {} is not an original vehicle", *def.like);

  const std::filesystem::path model_path = BRENVIK_TRY(vehicle_model_path(folder, def));
  assets::ImportedVehicle vehicle = BRENVIK_TRY(assets::load_gltf_vehicle(model_path));
  built.warnings = std::move(vehicle.warnings);

  const Paints paints = BRENVIK_TRY(settle_paints(def, disc, rows, built.warnings));
  built.set = paints.set;
  if (!paints.list.empty() && vehicle.paint_images.empty())
    built.warnings.push_back("paints: no material is named paint\u2026, so none takes them");

  const std::string sound = sound_car(name, def, built.replaces_original);
  // `like` was checked against the rows above, but an unknown engine_sound first shows here, as a
  // file missing from the disc.
  const assets::Bytes sound_bytes = BRENVIK_TRY_CTX(assets::read_disc_file(disc, fmt::format("cars/{}.bnt", sound)),
                                                    fmt::format("engine_sound: no original car {}", sound));
  // Only `so_ctr` is taken from the original car; the rest of the model stays as imported.
  vehicle.model.so_ctr = BRENVIK_TRY(assets::parse_bnt_model(sound_bytes)).so_ctr;

  const std::vector<assets::BntTextureChunk> textures = BRENVIK_TRY(convert_textures(vehicle, paints.list, sink));
  const std::vector<std::uint8_t> bytes = assets::write_bnt_model(vehicle.model, textures);
  // Parsing the written bytes proves that they can be read back, and a model without submodels is
  // refused before it reaches the cars folder.
  if (BRENVIK_TRY(assets::parse_bnt_model(bytes)).submodels.empty()) return core::fail("no parts");
  BRENVIK_CHECK(write_whole_file(cars_folder / (std::string(name) + ".bnt"), bytes));
  return built;
}

}  // namespace brenvik::mods
