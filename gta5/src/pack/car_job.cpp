/*
 * Turns a plan row into a CarJob and carries it out. replacement_job and extra_car_job only gather
 * options and text lines; nothing is written until convert_car_job converts the model and stores
 * model.glb and vehicle.ron. car_job_with_log wraps that call, so that a failed job ends as a log
 * line and a count instead of an error for the caller.
 */
#include "brenvik/gta5/pack/car_job.hpp"

#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/ron/writer.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/gta5/glb/glb_writer.hpp"
#include "brenvik/gta5/wipers/wipers.hpp"

namespace brenvik::gta5 {
namespace {

// The limits are the same for every job; only the length centre and the paint vary.
ConvertOptions job_options(float length_centre, std::string_view paint) {
  ConvertOptions o;
  o.length_centre = length_centre;
  o.max_texture_size = 1024;
  o.triangle_budget = 60000;
  o.lod1_triangle_budget = 25000;
  o.paint = paint_colour(paint);
  o.mirror = true;
  return o;
}

std::string number(float value) { return core::format_float(value, core::FloatForm::display); }

// A folder that already exists is no error, so a build can run again over its earlier output.
core::Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::fail(ec.message());
  return {};
}

}  // namespace

// Invalid UTF-8 is replaced before quoting, so the quoting step works on decoded text.
std::string quote_string(std::string_view text) { return core::ron::quote_string(core::decode_utf8_lossy(text)); }

// The job takes its id, and so its output folder, from the replaced car, but its geometry from
// row.model. The handling lookup needs both: the model for the GTA data, the id for the own table.
CarJob replacement_job(const ReplacementCar& row, float length_centre, const HandlingSources& handling, bool gta_allowed,
                       BuildLog& log) {
  CarJob job{std::string(row.id), {}, job_options(length_centre, row.paint), row.model};
  if (row.name) job.lines.push_back("name: " + quote_string(*row.name));
  job.lines.push_back("paints_from: " + quote_string(core::ascii_uppercase(row.id)));
  for (std::string& line : car_handling_lines(handling.gta, handling.own, row.model, row.id, gta_allowed, log))
    job.lines.push_back(std::move(line));
  return job;
}

// Here the model name doubles as the car id, for the output folder as well as for the own handling
// table. There is no car to line up with, so the length centre is 0.
CarJob extra_car_job(const ExtraCar& row, const HandlingSources& handling, bool gta_allowed, BuildLog& log) {
  CarJob job{std::string(row.model), {}, job_options(0.0f, row.paint), row.model};
  job.lines.push_back("like: " + quote_string(row.like));
  if (row.name) job.lines.push_back("name: " + quote_string(*row.name));
  const auto paints = extra_car_paints(row.paint, row.like);
  // With fewer than two paints no list is written; the options still carry the colour of
  // row.paint.
  if (paints.size() >= 2) {
    std::string list;
    for (const std::string_view paint : paints) {
      const auto [r, g, b] = paint_colour(paint);
      if (!list.empty()) list += ", ";
      list += fmt::format("({}, {}, {})", number(r), number(g), number(b));
    }
    job.lines.push_back("paints: [" + list + "]");
  }
  for (std::string& line : car_handling_lines(handling.gta, handling.own, row.model, row.model, gta_allowed, log))
    job.lines.push_back(std::move(line));
  job.lines.push_back("traffic: (weight: 1, districts: [" + quote_string(row.district) + "], max_active: 1)");
  return job;
}

// Every line gets a trailing comma, the last one too, which RON allows: "mass: 1500" becomes "
// mass: 1500,".
std::string vehicle_ron_text(const CarJob& job) {
  std::string text = fmt::format("// {} from the GTA V Mega Realistic Car Pack 4.0\n(\n", job.model);
  for (const std::string& line : job.lines) text += "    " + line + ",\n";
  return text + ")\n";
}

core::Result<ConvertedCar> car_job_step(const std::filesystem::path& models_folder, std::string_view model,
                                        const ConvertOptions& options) {
  CarConverter converter;
  converter.pack_dir = models_folder;
  converter.model = std::string(model);
  // The converter holds a pointer to the caller's options, which outlive it because it is local to
  // this call.
  converter.options = &options;
  converter.shader_names = shader_names_init();
  ConvertSummary summary = BRENVIK_TRY(convert_car(converter));
  ConvertedCar car;
  car.model = {std::move(converter.nodes), std::move(converter.materials), std::move(converter.textures)};
  car.notes = std::move(summary.notes);
  car.triangles = summary.triangles;
  car.lod1_triangles = summary.lod1_triangles;
  car.size = summary.size;
  return car;
}

core::Result<std::string> convert_car_job(const std::filesystem::path& models_folder, const CarJob& job,
                                          const std::filesystem::path& build_folder) {
  ConvertedCar car = BRENVIK_TRY(car_job_step(models_folder, job.model, job.options));
  // Must come before write_glb, which stores car.model as the split leaves it. The triangle counts
  // logged below were taken before this step.
  const std::uint64_t wipers = split_wipers(car.model);
  const std::filesystem::path folder = build_folder / "vehicles" / job.id;
  // Created only after the conversion has succeeded, so a model that fails to convert leaves no
  // new folder behind.
  BRENVIK_CHECK(create_folders(folder));
  const core::Bytes glb = BRENVIK_TRY(write_glb(car.model));
  BRENVIK_CHECK(core::write_file_atomic(folder / "model.glb", glb));
  BRENVIK_CHECK(core::write_file_atomic(folder / "vehicle.ron", vehicle_ron_text(job)));

  std::string line = fmt::format("{}: {} {:.2f} x {:.2f} x {:.2f} m, {} / {} triangles", job.id, job.model, car.size[0],
                                 car.size[1], car.size[2], car.triangles, car.lod1_triangles);
  if (wipers > 0) line += fmt::format(", {} wiper triangles out", wipers);
  for (const std::string& note : car.notes) line += "\n    " + note;
  return line;
}

void car_job_with_log(const CarJob& job, const std::filesystem::path& models_folder,
                      const std::filesystem::path& build_folder, BuildLog& log, std::atomic<std::uint64_t>& failures) {
  auto line = convert_car_job(models_folder, job, build_folder);
  if (line) {
    build_log_push(log, std::move(*line));
  } else {
    failures.fetch_add(1);
    build_log_push(log, fmt::format("{}: {} FAILED: {}", job.id, job.model, line.error().full()));
  }
  // Raised last and on both branches, so that a job counted as done already has its log line and
  // its failure count in place.
  log.done.fetch_add(1);
}

}  // namespace brenvik::gta5
