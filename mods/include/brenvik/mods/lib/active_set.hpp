#pragma once
// The active mod set: which of the listed game mods are used, in the listed order, and why each
// of the others is turned off. Resolution never fails; every problem turns off the one mod it
// concerns.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/semver.hpp"
#include "brenvik/mods/lib/active_mod.hpp"
#include "brenvik/mods/lib/manifest.hpp"

namespace brenvik::mods {

// The mod API version this build provides.
inline const semver::Version mod_api_version{0, 60, 0, {}, {}};

// Why a listed mod is turned off, one record per reason.
namespace mod_errors {
struct InvalidId {
  bool operator==(const InvalidId&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct BadManifest {
  std::string message;  // the error with its whole chain
  bool operator==(const BadManifest&) const = default;
};
struct IdMismatch {
  std::string declared;
  bool operator==(const IdMismatch&) const = default;
};
struct ListedTwice {
  bool operator==(const ListedTwice&) const = default;
};
struct ApiVersion {
  semver::Version version;
  bool operator==(const ApiVersion&) const = default;
};
struct DependencyNotEnabled {
  std::string id;
  semver::VersionReq requirement;
  bool operator==(const DependencyNotEnabled&) const = default;
};
struct DependencyLater {
  std::string id;
  bool operator==(const DependencyLater&) const = default;
};
struct DependencyDisabled {
  std::string id;
  bool operator==(const DependencyDisabled&) const = default;
};
struct DependencyVersion {
  std::string id;
  semver::VersionReq requirement;
  semver::Version found;
  bool operator==(const DependencyVersion&) const = default;
};
struct Conflict {
  std::string id;  // the active mod it conflicts with
  bool operator==(const Conflict&) const = default;
};
}  // namespace mod_errors

using ModError = std::variant<mod_errors::InvalidId, mod_errors::NotFound, mod_errors::BadManifest,
                              mod_errors::IdMismatch, mod_errors::ListedTwice, mod_errors::ApiVersion,
                              mod_errors::DependencyNotEnabled, mod_errors::DependencyLater,
                              mod_errors::DependencyDisabled, mod_errors::DependencyVersion, mod_errors::Conflict>;

// The reason as the log and the tools show it.
std::string mod_error_text(const ModError& error);

struct DisabledMod {
  std::string id;  // as listed
  ModError reason;
  bool operator==(const DisabledMod&) const = default;
};

struct ActiveMods {
  std::vector<ActiveMod> active;      // in the listed order
  std::vector<DisabledMod> disabled;  // in the listed order
};

// A non-empty text of lower-case ASCII letters, digits, '_' and '-', beginning with a letter or
// a digit.
bool is_valid_mod_id(std::string_view id);

// Parses a `mod.ron` text and checks ids, the name, relations, paths and division numbers.
Result<Manifest> check_manifest(std::string_view text);
// `mod.ron` in the folder, read and checked.
Result<Manifest> read_manifest(const std::filesystem::path& mod_folder);

ActiveMods resolve_active_mods(const std::filesystem::path& mods_dir, std::span<const std::string> ids);

// "mods: ..." and one warning per turned-off mod, under the target brenvik_mods.
void log_active_mods(const ActiveMods& mods);

// Whether the mod changes the game world: it has data/ee, vehicles or weapons, or asks for
// left-hand drive. Files under data/iop alone do not count.
bool changes_world(const ActiveMod& mod);
// "{id}@{version}" of every active mod that changes the world, in order.
std::vector<std::string> world_mod_labels(std::span<const ActiveMod> mods);

// A candidate folder with a one-byte tag.
struct TaggedDir {
  std::filesystem::path path;
  std::uint8_t tag = 0;
  bool operator==(const TaggedDir&) const = default;
};
// The step of a walk over candidate folders: from `next` on, the first candidate that exists as
// a folder (links followed), with `next` moved past it; none at the end.
std::optional<TaggedDir> next_existing_dir(std::span<const TaggedDir> candidates, std::size_t& next);

}  // namespace brenvik::mods
