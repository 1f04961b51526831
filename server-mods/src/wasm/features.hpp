#pragma once
// The WebAssembly features that the runtime accepts: those of the core standard that the common
// C and component toolchains emit.

#include <wabt/feature.h>

namespace brenvik::server_mods::wasm {

inline wabt::Features core_features() {
  wabt::Features features;  // wabt's defaults: mutable globals, sign extension, saturating
                            // conversions, multi-value, bulk memory, reference types, SIMD
  features.disable_simd();
  return features;
}

}  // namespace brenvik::server_mods::wasm
