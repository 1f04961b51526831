/*
 * Writes the same disc contents either as an ISO image in memory or as loose files in a folder.
 * The boot file is left out of both when it is absent, while the two archives are written in
 * either case.
 */
#include "brenvik/testkit/disc/disc_writer.hpp"

#include <fstream>
#include <stdexcept>

namespace brenvik::testkit::disc {
namespace {

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

IsoImage write_disc_image(const DiscContents& contents) {
  IsoWriter iso;
  // Image names carry the ";1" version suffix; the folder variant uses the bare names.
  if (contents.boot_file) iso.add_file("TKLM_508.26;1", *contents.boot_file);
  iso.add_file("PACK_EE.PAK;1", contents.ee_archive);
  iso.add_file("PACK_IOP.PAK;1", contents.iop_archive);
  return iso.build();
}

void write_disc_folder(const std::filesystem::path& folder, const DiscContents& contents) {
  std::filesystem::create_directories(folder);
  if (contents.boot_file) write_file(folder / "TKLM_508.26", *contents.boot_file);
  write_file(folder / "PACK_EE.PAK", contents.ee_archive);
  write_file(folder / "PACK_IOP.PAK", contents.iop_archive);
}

}  // namespace brenvik::testkit::disc
