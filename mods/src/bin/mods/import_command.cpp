// `import-pcsx2`: an emulator HD texture pack made into a mod of the mods folder.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/import/texture_pack.hpp"

namespace brenvik::mods::tool {
namespace {

constexpr std::string_view kImportUsage = "usage: mods import-pcsx2 <replacements dir> [--id <id>] [--copy]";

struct ImportArgs {
  std::filesystem::path pack;
  std::string id{kDefaultImportId};
  bool copy = false;
};

// Reads the words after the command word, in any order. A word that is neither `--copy` nor the
// `--id` pair is the pack folder, and exactly one is required. A repeated `--id` keeps the last
// value.
Result<ImportArgs> read_import_args(std::span<const std::string> args) {
  if (args.empty()) return core::fail(std::string(kImportUsage));
  ImportArgs out;
  bool have_pack = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--copy") {
      out.copy = true;
    } else if (args[i] == "--id") {
      // `--id` as the last word has no value to take. Otherwise the next word is the id, even if
      // it looks like an option.
      if (i + 1 == args.size()) return core::fail(std::string(kImportUsage));
      out.id = args[++i];
    } else {
      if (have_pack) return core::fail(std::string(kImportUsage));
      out.pack = args[i];
      have_pack = true;
    }
  }
  if (!have_pack) return core::fail(std::string(kImportUsage));
  return out;
}

}  // namespace

Result<int> import_command(const StartUp& start, std::FILE* out) {
  // The command is reached by matching args.front(), so there is at least one word and dropping it
  // leaves the import's own arguments.
  const ImportArgs args = BRENVIK_TRY(read_import_args(std::span(start.args).subspan(1)));
  std::error_code ec;
  // An error while looking counts as "no such folder", so the import then goes the way of a new
  // mod.
  const bool exists = std::filesystem::is_directory(start.mods_dir / args.id, ec);
  const ImportResult result = BRENVIK_TRY(exists ? import_pcsx2_over(start.mods_dir, args.id, args.pack, args.copy)
                                                 : import_pcsx2_new(start.mods_dir, args.id, args.pack, args.copy));
  fmt::print(out, "imported into {} ({} replacement textures)\n", shown_path(result.mod_folder), result.textures);
  const std::vector<std::string>& listed = start.settings.mods;
  if (std::ranges::find(listed, args.id) != listed.end()) {
    fmt::print(out, "{} is already in `mods`; it loads on the next start\n", core::quote(args.id));
    return 0;
  }
  // The settings file is not written here; the user gets the line to put in it. The new id goes
  // last: with `a` and `b` listed and `c` imported, the line names a, b, c.
  std::vector<std::string> ids;
  for (const std::string& id : listed) ids.push_back(core::quote(id));
  ids.push_back(core::quote(args.id));
  fmt::print(out, "enable it in settings.ron: mods: [{}]\n", fmt::join(ids, ", "));
  return 0;
}

}  // namespace brenvik::mods::tool
