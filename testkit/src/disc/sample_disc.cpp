/*
 * Runs an external tool to write a sample disc image and opens the result as an asset file system.
 * Each step returns its error to the caller, so written_disc_fs tries to open the image just when
 * the tool has succeeded.
 */
#include "brenvik/testkit/disc/sample_disc.hpp"

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/testkit/process.hpp"

namespace brenvik::testkit {

core::Result<void> write_sample_disc(const std::filesystem::path& tool, const std::filesystem::path& iso,
                                     const std::vector<std::string>& options) {
  // The image path comes before the options, and the tool runs in the image's own folder.
  std::vector<std::string> args = {iso.string()};
  args.insert(args.end(), options.begin(), options.end());
  const ProgramRun run = run_program(tool, args, {}, iso.parent_path());
  if (run.status != 0) return core::fail("{} {} failed (status {}): {}", tool.string(), iso.string(), run.status, run.err);
  return {};
}

core::Result<assets::AssetFs> open_disc_fs(const std::filesystem::path& path) {
  auto disc = assets::open_disc(path);
  if (!disc) return std::unexpected(std::move(disc.error()));
  return assets::build_asset_fs(std::move(*disc), {});
}

core::Result<assets::AssetFs> written_disc_fs(const std::filesystem::path& tool, const std::filesystem::path& iso) {
  if (auto written = write_sample_disc(tool, iso); !written) return std::unexpected(std::move(written.error()));
  return open_disc_fs(iso);
}

}  // namespace brenvik::testkit
