/*
 * Decides which of the listed mods can be active together and records why the others cannot.
 * resolve_active_mods walks the ids in load order, reads each mod.ron through read_manifest and
 * check_manifest, and then tests the mod against those accepted before it, so the order of the ids
 * affects the result. A mod that fails a test goes to the disabled list with a ModError, which
 * mod_error_text words for the log. Further functions tell which active mods change the world and
 * step through candidate folders.
 */
#include "brenvik/mods/lib/active_set.hpp"

#include <algorithm>
#include <set>

#include <fmt/ranges.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"

namespace brenvik::mods {
namespace {

const core::log::Logger logger("brenvik_mods");

constexpr std::string_view id_rule = "lower-case letters, digits, '-' and '_'";

// Joins several lambdas into one callable for std::visit. An error kind that no lambda accepts
// then fails to compile instead of going without a text.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// False when the metadata cannot be read, so a missing path and an unreadable one are treated
// alike.
bool is_folder(const std::filesystem::path& path) {
  auto meta = core::metadata(path);
  return meta && meta->kind == core::FileKind::folder;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A non-empty relative path whose components, split at '/' and '\', are all ordinary names: no
// root, no drive prefix, no ".." anywhere and no "." at the start ("." further in is ignored).
bool stays_inside(std::string_view path) {
  // A leading separator is a root, with '\' counted on every platform so that a mod is judged the
  // same everywhere.
  if (path.empty() || is_separator(path.front())) return false;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return false;
  bool first = true;
  // The loop also runs for start equal to the size; the empty component after a trailing separator
  // is passed over like the one in "a//b".
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      // Unlike a resolver, this refuses "a/../b" although it would end up inside. "./a" is refused
      // as well, while "a/./b" passes because first is already false at the ".".
      if (component == ".." || (first && component == ".")) return false;
      first = false;
    }
    start = end + 1;
  }
  return true;
}

std::string label(const ActiveMod& mod) { return fmt::format("{}@{}", mod.id(), mod.manifest.version); }

// The major version must match and the minor must not be newer than this build's. A build
// providing 1.3 would take 1.0 to 1.3 and refuse 1.4 and 2.0; the patch number plays no part.
bool api_version_accepted(const semver::Version& version) {
  return version.major == mod_api_version.major && version.minor <= mod_api_version.minor;
}

// Whether a found version meets a dependency's requirement: every comparator accepts it, and a
// pre-release version only when some comparator names the same major.minor.patch with a
// pre-release part of its own. A requirement without comparators ("*") therefore meets no
// pre-release version.
bool meets_requirement(const semver::VersionReq& requirement, const semver::Version& found) {
  if (!requirement.matches(found)) return false;
  if (!found.is_prerelease()) return true;
  // With ">=1.2.0-beta.1", the version 1.2.0-beta.3 passes here because a comparator names 1.2.0
  // with a pre-release part, whereas 1.3.0-beta.1 fails although it is higher. A comparator
  // without a patch number never admits a pre-release.
  return std::ranges::any_of(requirement.comparators, [&](const semver::Comparator& c) {
    return c.patch && !c.pre.empty() && c.major == found.major && c.minor == found.minor && *c.patch == found.patch;
  });
}

// Returns the first unmet dependency in manifest order, with the most telling reason: wrong
// version, disabled, listed later, or not listed at all. Only mods already accepted can satisfy a
// dependency, so load order matters.
std::optional<ModError> check_dependencies(const Manifest& manifest, const ActiveMods& so_far,
                                           std::span<const std::string> later_ids) {
  for (const Dependency& dependency : manifest.dependencies) {
    // The active mods are searched before the disabled ones because an id listed twice can be in
    // both: active from its first listing and disabled for the second. Such a dependency is still
    // met.
    const auto active = std::ranges::find_if(so_far.active, [&](const ActiveMod& m) { return m.id() == dependency.id; });
    if (active != so_far.active.end()) {
      if (!meets_requirement(dependency.version, active->manifest.version))
        return mod_errors::DependencyVersion{dependency.id, dependency.version, active->manifest.version};
      continue;
    }
    if (std::ranges::any_of(so_far.disabled, [&](const DisabledMod& d) { return d.id == dependency.id; }))
      return mod_errors::DependencyDisabled{dependency.id};
    if (std::ranges::find(later_ids, dependency.id) != later_ids.end()) return mod_errors::DependencyLater{dependency.id};
    return mod_errors::DependencyNotEnabled{dependency.id, dependency.version};
  }
  return std::nullopt;
}

// A conflict counts whichever side names it. The mod already active stays, and the one now being
// checked is turned away.
std::optional<ModError> check_conflicts(const Manifest& manifest, const ActiveMods& so_far) {
  for (const ActiveMod& other : so_far.active) {
    const bool named = std::ranges::find(manifest.conflicts, other.id()) != manifest.conflicts.end() ||
                       std::ranges::find(other.manifest.conflicts, manifest.id) != other.manifest.conflicts.end();
    if (named) return mod_errors::Conflict{other.id()};
  }
  return std::nullopt;
}

}  // namespace

// Every text is worded to follow the mod's name, as in the line log_active_mods writes.
std::string mod_error_text(const ModError& error) {
  using namespace mod_errors;
  using core::quote;
  return std::visit(
      Overloaded{
          [](const InvalidId&) { return fmt::format("not a valid mod id ({})", id_rule); },
          [](const NotFound&) { return std::string("not found in the mods directory"); },
          [](const BadManifest& e) { return fmt::format("mod.ron: {}", e.message); },
          [](const IdMismatch& e) {
            return fmt::format("mod.ron declares id {}; it must match the directory name", quote(e.declared));
          },
          [](const ListedTwice&) { return std::string("listed more than once"); },
          [](const ApiVersion& e) {
            return fmt::format("made for mod API {}, this build provides {}", e.version, mod_api_version);
          },
          [](const DependencyNotEnabled& e) {
            return fmt::format("needs {} ({}), which is not enabled", quote(e.id), e.requirement);
          },
          [](const DependencyLater& e) {
            return fmt::format("needs {}, which must come earlier in the load order", quote(e.id));
          },
          [](const DependencyDisabled& e) { return fmt::format("needs {}, which is disabled", quote(e.id)); },
          [](const DependencyVersion& e) {
            return fmt::format("needs {} {}, found {}", quote(e.id), e.requirement, e.found);
          },
          [](const Conflict& e) { return fmt::format("conflicts with {}", quote(e.id)); },
      },
      error);
}

// The first character must be a letter or digit, so "-x" and "_x" fail. Dots and separators are
// not allowed, which lets a valid id serve as a single folder name below the mods directory.
bool is_valid_mod_id(std::string_view id) {
  if (id.empty()) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front())) return false;
  return std::ranges::all_of(id, [&](char c) { return lower_or_digit(c) || c == '_' || c == '-'; });
}

// Parses the text and returns the manifest only if all its fields pass; the first broken rule is
// the one reported. Nothing here looks at the disk, so a listed script or image may still be
// missing.
Result<Manifest> check_manifest(std::string_view text) {
  Manifest manifest = BRENVIK_TRY(parse_manifest(text));
  using core::quote;
  if (!is_valid_mod_id(manifest.id)) return core::fail("invalid id {} ({})", quote(manifest.id), id_rule);
  // The name is trimmed for the test only; a name of nothing but blanks counts as empty, and the
  // manifest keeps its text as written.
  if (core::trim(manifest.name).empty()) return core::fail("empty name");
  for (const Dependency& dependency : manifest.dependencies) {
    if (!is_valid_mod_id(dependency.id))
      return core::fail("invalid dependency id {} ({})", quote(dependency.id), id_rule);
    // A mod is never active while its own dependencies are checked, so depending on itself could
    // not be met.
    if (dependency.id == manifest.id) return core::fail("depends on itself");
  }
  for (const std::string& conflict : manifest.conflicts) {
    if (!is_valid_mod_id(conflict)) return core::fail("invalid conflict id {} ({})", quote(conflict), id_rule);
    if (conflict == manifest.id) return core::fail("conflicts with itself");
  }
  for (const std::string& script : manifest.scripts)
    if (!stays_inside(script))
      return core::fail("script path {} must be relative to scripts/ and stay inside it", quote(script));
  // Image paths are held to the same rule as script paths: both separators, roots, drive
  // prefixes and ".." components are refused.
  for (const std::string& image : manifest.warm_images)
    if (!stays_inside(image))
      return core::fail("warm_images: {} must stay inside the mod (relative, no ..)", quote(image));
  for (const RadioDivision& point : manifest.radio_divisions)
    if (point.division > 9) return core::fail("radio division {} is not 0\u2013{}", point.division, 9);
  return manifest;
}

// Reads mod.ron up to kMaxModTextBytes and passes it to check_manifest. Errors from reading or
// decoding carry the path as context, while those from check_manifest come back as they are.
Result<Manifest> read_manifest(const std::filesystem::path& mod_folder) {
  const std::filesystem::path path = mod_folder / "mod.ron";
  const std::string where = fmt::format("reading {}", path.string());
  return core::without_exceptions([&]() -> Result<Manifest> {
    const core::Bytes bytes = BRENVIK_TRY_CTX(core::read_file(path, kMaxModTextBytes), where);
    // The encoding is checked first, so that the parser and the error texts quoting its strings
    // get valid UTF-8.
    if (!core::is_valid_utf8(bytes)) {
      core::Error error("stream did not contain valid UTF-8");
      error.context(where);
      return std::unexpected(std::move(error));
    }
    return check_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

// Sorts the listed ids into active and disabled, both in list order, with one entry for each
// listing. The checks run from cheap to dependent: the id alone, the folder, the manifest, and
// last the mods accepted so far.
ActiveMods resolve_active_mods(const std::filesystem::path& mods_dir, std::span<const std::string> ids) {
  ActiveMods result;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const auto disable = [&](ModError reason) { result.disabled.push_back({id, std::move(reason)}); };
    // Every id is remembered here, even one disabled further down, so a second listing is always
    // reported as a repeat and never gets another try.
    if (!seen.insert(id).second) {
      disable(mod_errors::ListedTwice{});
      continue;
    }
    // Has to come before the id is joined to the mods directory, since an id with separators or
    // ".." could name a folder elsewhere.
    if (!is_valid_mod_id(id)) {
      disable(mod_errors::InvalidId{});
      continue;
    }
    const std::filesystem::path folder = mods_dir / id;
    if (!is_folder(folder)) {
      disable(mod_errors::NotFound{});
      continue;
    }
    auto manifest = read_manifest(folder);
    if (!manifest) {
      disable(mod_errors::BadManifest{manifest.error().full()});
      continue;
    }
    // Dependencies and conflicts are looked up by manifest id, while folders are found by listed
    // id, so the two must agree.
    if (manifest->id != id) {
      disable(mod_errors::IdMismatch{manifest->id});
      continue;
    }
    if (!api_version_accepted(manifest->api_version)) {
      disable(mod_errors::ApiVersion{manifest->api_version});
      continue;
    }
    // Passing only the ids after this one is what lets a dependency be reported as listed too
    // late. For the last id the span is empty.
    if (auto reason = check_dependencies(*manifest, result, ids.subspan(i + 1))) {
      disable(std::move(*reason));
      continue;
    }
    if (auto reason = check_conflicts(*manifest, result)) {
      disable(std::move(*reason));
      continue;
    }
    // Reached only after every check has passed; from now on later mods see this one in their
    // dependency and conflict checks.
    result.active.push_back({std::move(*manifest), folder, std::nullopt});
  }
  return result;
}

void log_active_mods(const ActiveMods& mods) {
  if (mods.active.empty()) {
    logger.info("mods: none active");
  } else {
    logger.info("mods: {}", fmt::join(mod_labels(mods.active), ", "));
  }
  for (const DisabledMod& disabled : mods.disabled)
    logger.warn("mod {} disabled: {}", core::quote(disabled.id), mod_error_text(disabled.reason));
}

// A mod changes the world if it ships any of these folders or asks for left-hand drive. Other
// content, such as scripts, does not count.
bool changes_world(const ActiveMod& mod) {
  for (std::string_view folder : {"data/ee", "vehicles", "weapons"})
    if (mod_path_exists(mod.folder, folder)) return true;
  return mod.manifest.left_hand_drive;
}

std::vector<std::string> world_mod_labels(std::span<const ActiveMod> mods) {
  std::vector<std::string> labels;
  for (const ActiveMod& mod : mods)
    if (changes_world(mod)) labels.push_back(label(mod));
  return labels;
}

// Returns the next candidate that is a folder and leaves next just behind it, so repeated calls
// walk the list. If only the second of three exists, the first call returns it with next at 2, and
// the second call returns nothing with next at 3.
std::optional<TaggedDir> next_existing_dir(std::span<const TaggedDir> candidates, std::size_t& next) {
  while (next < candidates.size()) {
    const TaggedDir& candidate = candidates[next++];
    if (is_folder(candidate.path)) return candidate;
  }
  return std::nullopt;
}

}  // namespace brenvik::mods
