#pragma once
// A whole made-up game disc: the boot file and the two archives, as an ISO9660 image or as the
// folder an extracted disc would be.

#include <filesystem>
#include <optional>

#include "brenvik/testkit/disc/iso_writer.hpp"

namespace brenvik::testkit::disc {

struct DiscContents {
  std::optional<Bytes> boot_file;  // TKLM_508.26
  Bytes ee_archive;                // PACK_EE.PAK
  Bytes iop_archive;               // PACK_IOP.PAK
};

// The root holds "TKLM_508.26;1", "PACK_EE.PAK;1" and "PACK_IOP.PAK;1", as a pressed disc has them.
IsoImage write_disc_image(const DiscContents& contents);

// Writes the three files under their upper-case names into `folder` (created when missing).
void write_disc_folder(const std::filesystem::path& folder, const DiscContents& contents);

}  // namespace brenvik::testkit::disc
