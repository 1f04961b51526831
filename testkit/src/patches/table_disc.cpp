/*
 * Writes a disc folder whose main archive holds the given files and whose second archive has none.
 */
#include "brenvik/testkit/patches/table_disc.hpp"

#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"

namespace brenvik::testkit::patches {

void write_table_disc(const std::filesystem::path& folder, const ArchiveFiles& ee_files) {
  disc::PakWriter ee('C');
  for (const auto& [path, contents] : ee_files) {
    std::string name = path;
    // Names inside the archive use backslashes, so "a/b.txt" is stored as "a\b.txt". The map's key
    // is const, hence the copy.
    for (char& c : name)
      if (c == '/') c = '\\';
    ee.add_file(name, std::string_view(contents));
  }
  disc::DiscContents contents;
  contents.ee_archive = ee.build();
  contents.iop_archive = disc::PakWriter('k').build();
  disc::write_disc_folder(folder, contents);
}

}  // namespace brenvik::testkit::patches
