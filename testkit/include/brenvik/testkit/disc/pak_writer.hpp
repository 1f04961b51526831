#pragma once
// Writes the game's PAK archives in both variants ('C' with 12-byte numbered records and
// 15-byte name-list headers carrying an extra word, 'k' with 8 and 11): the label, the 31
// extension codes, numbered file families and the front-compressed name list, with every file's
// bytes in whole 2048-byte sectors after the directory.
//
// Layout (offsets from the archive's first byte): magic at 0, variant at 7, label at 8, name-list
// size at 28, extension codes at 276, family count at 400, record table size at 404, families at
// 408, then the record table and the name list. Tests damage archives by overwriting those
// fields, or give their own name list with `name_list_bytes`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit::disc {

inline constexpr std::size_t kPakSector = 2048;

// A file of the name list. `name` is the raw name; an extension code from 1 to 31 is written as
// the name's last byte, which the reader turns into "." and the code's text.
struct PakNamedFile {
  std::string name;
  Bytes data;
  std::uint8_t extension_code = 0;
  std::uint32_t aux_word = 0;
  std::uint8_t top_bits = 0;
};

// A numbered family: the files "name\N.extension" for N = first, first + 1, ...; a member
// without bytes is written as a record of two zero words (no file).
struct PakFamily {
  std::string extension;
  std::string name;
  std::uint32_t first = 0;
  std::vector<std::optional<Bytes>> members;
  std::optional<std::uint32_t> last;  // default: first + members - 1
  std::uint32_t aux_word = 0;
};

class PakWriter {
 public:
  explicit PakWriter(char variant = 'k') : variant_(variant) {}

  PakWriter& label(std::string text);
  // Extension code i (1 to 31) is codes[i - 1].
  PakWriter& extension_codes(std::vector<std::string> codes);
  PakWriter& add_file(std::string name, Bytes data, std::uint8_t extension_code = 0);
  PakWriter& add_file(std::string name, std::string_view text, std::uint8_t extension_code = 0);
  PakWriter& add(PakNamedFile file);
  PakWriter& add_family(PakFamily family);
  // A name list to write in place of the generated one (its files then have no data).
  PakWriter& name_list_bytes(Bytes list);

  Bytes build() const;

 private:
  char variant_;
  std::string label_ = "[TESTPAK]";
  std::vector<std::string> codes_;
  std::vector<PakNamedFile> named_;
  std::vector<PakFamily> families_;
  std::optional<Bytes> name_list_;
};

// One name-list record: the kept prefix length, the fragment and the entry's fields.
Bytes pak_name_record(char variant, std::uint8_t keep, std::string_view fragment, std::uint32_t start_sector,
                      std::uint32_t size_word, std::uint32_t aux_word = 0);

}  // namespace brenvik::testkit::disc
