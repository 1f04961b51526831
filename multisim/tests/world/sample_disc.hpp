#pragma once
// The sample city's disc that make-sample-disc writes, made once per test binary.

#include "world_discs.hpp"

namespace brenvik::multisim::test {

inline const assets::AssetFs& sample_disc() {
  static const assets::AssetFs fs = open_disc_fs(sample_disc_image());
  return fs;
}

}  // namespace brenvik::multisim::test
