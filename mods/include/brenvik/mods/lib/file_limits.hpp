#pragma once
// The most bytes that the text files of mods and settings may hold. A larger file is refused
// before it is read, with the file and the limit named, and counts as broken like any file that
// does not read: its mod, vehicle, weapon or dress is reported and the program goes on. Models
// are held to the glTF reader's limit (`assets::kMaxGltfModelBytes`, 256 MiB with the files they
// name) and a mod's files for the disc to the asset file system's (`assets::kMaxModFileBytes`).

#include <cstdint>

#include "brenvik/core/files.hpp"

namespace brenvik::mods {

// Text files in the struct notation: settings.ron, mod.ron, vehicle.ron, weapon.ron,
// `*.dress.ron`, table patches and the vehicle build's stamp and image fingerprints.
inline constexpr std::uint64_t kMaxModTextBytes = core::kMaxTextFileBytes;

}  // namespace brenvik::mods
