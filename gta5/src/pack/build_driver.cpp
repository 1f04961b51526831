/*
 * Builds the car pack mod in a scratch folder and puts it in place of the old one only once it is
 * complete. build_car_pack_mod gathers the handling data and the original cars' centres, turns the
 * plan into jobs, and runs them on a worker pool that shares the log and a failure counter. Cars
 * that fail are counted and the rest go on, but if all of them fail the build is given up.
 * swap_into_place then installs the result by renaming folders.
 */
#include "brenvik/gta5/pack/build_driver.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "brenvik/gta5/pack/handling.hpp"
#include "brenvik/gta5/pack/handling_csv.hpp"
#include "brenvik/gta5/pack/pack_folder.hpp"
#include "brenvik/gta5/pack/pack_mod.hpp"
#include "brenvik/gta5/pack/plan.hpp"
#include "pack/swap.hpp"

namespace brenvik::gta5 {
namespace {

namespace fs = std::filesystem;

core::Error system_error(const std::error_code& ec, const fs::path& context) {
  core::Error error(ec.message());
  error.context(context.string());
  return error;
}

// Looks at the path itself without following links, so a dangling link counts as existing. A
// status that cannot be read counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

core::Result<void> remove_tree(const fs::path& path, std::optional<fs::path> context) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return {};
  if (context) return std::unexpected(system_error(ec, *context));
  return core::fail(ec.message());
}

core::Result<void> move_folder(const fs::path& from, const fs::path& to, const fs::path& context) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(system_error(ec, context));
  return {};
}

// A replacement is known by its id but an extra car by its model name, so rows of the handling
// file may use either.
bool in_plan(std::string_view id) {
  const auto replacements = replacement_plan();
  const auto extras = extra_car_plan();
  return std::any_of(replacements.begin(), replacements.end(), [&](const ReplacementCar& r) { return r.id == id; }) ||
         std::any_of(extras.begin(), extras.end(), [&](const ExtraCar& r) { return r.model == id; });
}

}  // namespace

// Moves the old mod aside, the new one in, and then deletes the old. The old mod is not deleted
// before the new one has taken its place.
core::Result<void> swap_into_place(const fs::path& build, const fs::path& mod, const fs::path& aside) {
  // A folder left over from an interrupted swap would block the rename below.
  if (path_exists(aside)) BRENVIK_CHECK(remove_tree(aside, std::nullopt));
  const bool had_mod = path_exists(mod);
  if (had_mod) BRENVIK_CHECK(move_folder(mod, aside, mod));
  if (auto moved = move_folder(build, mod, mod); !moved) {
    if (had_mod) {
      std::error_code ec;
      // Puts the old mod back. Its own error is ignored so that the caller gets the one that
      // stopped the swap.
      fs::rename(aside, mod, ec);
    }
    return moved;
  }
  if (path_exists(aside)) BRENVIK_CHECK(remove_tree(aside, aside));
  return {};
}

// Gives 1 for 0 processors, 4 for 4 and 8 for 32.
unsigned car_pack_pool_threads(unsigned processors) { return std::clamp(processors, 1u, 8u); }

core::Result<CarPackOutcome> build_car_pack_mod(const CarPackRequest& request, const assets::Disc& disc,
                                                const fs::path& mods_folder, BuildLog& log) {
  const auto models = find_pack_stream_dir(request.pack_folder);
  if (!models) return core::fail("{} holds no .yft models (nor its stream folder)", request.pack_folder.string());
  const fs::path root = pack_root(*models);

  const GtaHandlingData gta = read_handling_meta(root, request.gta_data_folder);
  for (const std::string& message : gta.messages) build_log_push(log, message);
  HandlingTable own;
  if (request.handling_csv) own = BRENVIK_TRY(read_handling_csv(*request.handling_csv));
  for (const auto& [id, row] : own)
    if (!in_plan(id)) build_log_push(log, fmt::format("handling file: {} is no vehicle of the plan", id));

  build_log_push(log, "Measuring the original cars on the disc\u2026");
  const GameCarCentres centres = measure_game_cars(disc);

  const HandlingSources handling{gta, own};
  std::vector<CarJob> jobs;
  for (const ReplacementCar& row : replacement_plan()) {
    if (!pack_has_model(*models, row.model)) {
      build_log_push(log, fmt::format("{}: the pack has no {}, keeps the original", row.id, row.model));
      continue;
    }
    const auto centre = centres.find(std::string(row.id));
    // A car whose centre was not measured gets 0. Replacements take GTA handling only under
    // EveryCar, while the extra cars below take it under every choice but NoCar.
    jobs.push_back(replacement_job(row, centre != centres.end() ? centre->second : 0.0f, handling,
                                   request.gta_handling == HandlingChoice::EveryCar, log));
  }
  for (const ExtraCar& row : extra_car_plan())
    if (pack_has_model(*models, row.model))
      jobs.push_back(extra_car_job(row, handling, request.gta_handling != HandlingChoice::NoCar, log));
  if (jobs.empty()) return core::fail("{} holds none of the plan's cars", models->string());

  std::error_code ec;
  fs::create_directories(mods_folder, ec);
  if (ec) return std::unexpected(system_error(ec, mods_folder));
  const fs::path build = mods_folder / (".build-" + std::string(kPackModId));
  // Files left from an earlier build would otherwise end up in the new mod.
  if (path_exists(build)) BRENVIK_CHECK(remove_tree(build, build));

  log.total.store(jobs.size());
  build_log_push(log, fmt::format("Converting {} cars\u2026", jobs.size()));
  std::atomic<std::uint64_t> failures{0};
  // Starting a thread can throw std::system_error, which is returned as a failure here.
  try {
    core::WorkerPool pool("carpack", car_pack_pool_threads(std::max(1u, std::thread::hardware_concurrency())));
    pool.for_each(jobs.size(), [&](std::size_t i) { car_job_with_log(jobs[i], *models, build, log, failures); });
  } catch (const std::system_error& e) {
    return core::fail("car pack worker pool: {}", e.what());
  }
  const std::uint64_t failed = failures.load();
  // jobs is not empty at this point, so equal counts mean that every car failed.
  if (failed == jobs.size()) {
    fs::remove_all(build, ec);
    return core::fail("no car converted");
  }

  // Both writes come before the swap, so if one fails the installed mod is still untouched.
  BRENVIK_CHECK(write_cargrid_patch(disc, build));
  BRENVIK_CHECK(write_pack_mod_ron(build));
  const fs::path mod = mods_folder / std::string(kPackModId);
  BRENVIK_CHECK(swap_into_place(build, mod, mods_folder / (".remove-" + std::string(kPackModId))));
  return CarPackOutcome{mod, jobs.size() - failed, failed};
}

}  // namespace brenvik::gta5
