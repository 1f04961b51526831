#pragma once
// One car of the car pack build: its conversion options and vehicle.ron entries, made from a
// plan row; the job converts the car, cuts out its wipers, writes model.glb and vehicle.ron into
// the build folder and reports its line to the build log.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/gta5/convert/car_model.hpp"
#include "brenvik/gta5/convert/convert_car.hpp"
#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/gta5/pack/handling.hpp"
#include "brenvik/gta5/pack/plan.hpp"

namespace brenvik::gta5 {

struct CarJob {
  std::string id;                  // the output folder's name; begins the log line
  std::vector<std::string> lines;  // vehicle.ron entries, without indentation or comma
  ConvertOptions options;
  std::string_view model;  // the GTA V model name, from the plan table
};

// A string of the struct notation, as its reader reads it back: bytes that are not UTF-8 become
// U+FFFD, control characters and other unprintable ones \u{...} escapes.
std::string quote_string(std::string_view text);

// The handling sources of one build.
struct HandlingSources {
  const GtaHandlingData& gta;
  const HandlingTable& own;
};

CarJob replacement_job(const ReplacementCar& row, float length_centre, const HandlingSources& handling, bool gta_allowed,
                       BuildLog& log);
CarJob extra_car_job(const ExtraCar& row, const HandlingSources& handling, bool gta_allowed, BuildLog& log);

// The car's vehicle.ron.
std::string vehicle_ron_text(const CarJob& job);

// A fresh conversion of the model in the models folder.
core::Result<ConvertedCar> car_job_step(const std::filesystem::path& models_folder, std::string_view model,
                                        const ConvertOptions& options);

// Converts the car, writes its two files and returns its log line.
core::Result<std::string> convert_car_job(const std::filesystem::path& models_folder, const CarJob& job,
                                          const std::filesystem::path& build_folder);

// The job as the build's pool runs it: its line (or failure line) to the log, a failure counted,
// and then the log's done counter advanced.
void car_job_with_log(const CarJob& job, const std::filesystem::path& models_folder,
                      const std::filesystem::path& build_folder, BuildLog& log, std::atomic<std::uint64_t>& failures);

}  // namespace brenvik::gta5
