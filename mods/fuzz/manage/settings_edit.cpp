// The settings edit takes any text the user wrote: it either refuses with the file untouched and
// no temporary left, or writes a text that reads back to the ids and differs from the old one
// only where the list stands. The first byte picks the id list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "brenvik/core/files.hpp"
#include "brenvik/core/ron/writer.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/mods/manage/settings_edit.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

std::string without_whitespace(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!brenvik::core::is_unicode_white_space(brenvik::core::next_code_point(text, i)))
      out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  static const testkit::TempDir dir;
  static const std::vector<std::vector<std::string>> id_lists = {
      {}, {"a"}, {"hd-textures", "generated-materials"}, {"x", "x", "y"}, {"q\"b", "s\\t"}};
  if (size == 0) return 0;
  const auto& ids = id_lists[data[0] % id_lists.size()];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto settings = dir / "settings.ron";
  dir.write("settings.ron", input);

  const auto edited = mods::edit_settings_mods(settings, ids);
  const auto bytes = core::read_file(settings);
  if (!bytes) std::abort();
  const std::string output(bytes->begin(), bytes->end());
  if (std::filesystem::exists(dir / "settings.ron.tmp")) std::abort();
  if (!edited) {
    if (output != input) std::abort();
    return 0;
  }
  const auto read_back = mods::parse_mod_settings(output);
  if (!read_back || read_back->mods != ids) std::abort();
  if (const auto before = mods::parse_mod_settings(input);
      before && (before->mods_dir != read_back->mods_dir || before->cache_dir != read_back->cache_dir))
    std::abort();

  // Outside the common start and end, the new text holds only the list (and, for an inserted
  // field, its name and comma): with white space left out, a piece of "mods:[...],". Where an
  // inserted field's text also begins what follows it, the common start takes that in and the
  // piece is a rotation of the insertion: hence the doubled list.
  std::size_t prefix = 0;
  while (prefix < input.size() && prefix < output.size() && input[prefix] == output[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < input.size() - prefix && suffix < output.size() - prefix &&
         input[input.size() - 1 - suffix] == output[output.size() - 1 - suffix])
    ++suffix;
  std::string list = "mods:[";
  for (const auto& id : ids) list += core::ron::quote_string(id) + ",";
  list += "],";
  list += list;
  if (list.find(without_whitespace(std::string_view(output).substr(prefix, output.size() - prefix - suffix))) ==
      std::string::npos)
    std::abort();
  return 0;
}
