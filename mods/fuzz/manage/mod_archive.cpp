// Any bytes as a .zip through the install: no crash, and nothing written anywhere but below the
// mods folder, and no link made there (link entries become files).
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "brenvik/mods/manage/install.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  static const testkit::TempDir dir;
  const fs::path zip = dir.write("in.zip", std::span(data, size));
  const fs::path mods = dir / "mods";
  if (auto plan = mods::prepare_install(zip)) {
    (void)mods::install_mod(*plan, mods, true);
    (void)mods::install_mod(std::move(*plan), mods, true);  // over the first copy
  }
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path() != zip && entry.path() != mods) std::abort();
  std::error_code ec;
  if (fs::exists(mods, ec)) {
    for (auto it = fs::recursive_directory_iterator(mods); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_symlink()) std::abort();
    fs::remove_all(mods);
  }
  return 0;
}
