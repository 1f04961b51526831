// make-sample-disc: writes the made-up game disc as an ISO9660 image, and optionally as the
// folder an extracted disc would be.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"
#include "generated_city.hpp"
#include "sample_disc.hpp"

namespace {

// Both texts reach stdio through data(), which needs a terminating null; string literals have one,
// but a substring view would not.
constexpr std::string_view kProgram = "make-sample-disc";
constexpr std::string_view kUsage =
    "usage: make-sample-disc OUT.iso [--extracted DIR] [--generated-city] [--plain]\n"
    "\n"
    "Writes a small made-up game disc (boot file, PACK_EE.PAK, PACK_IOP.PAK) as an ISO9660 image.\n"
    "  --extracted DIR   also write the three files into DIR, as an extracted disc\n"
    "  --generated-city  replace the small city by a generated 6 km square street grid\n"
    "  --plain           write groups.dat and the road network in their plain forms, so that the\n"
    "                    shared world runs the city in one frame at (0, 0)\n"
    "  --help            show this text\n";

// What the command line asks for; image has no usable default, so parse() refuses to return
// without one.
struct Options {
  std::filesystem::path image;
  std::optional<std::filesystem::path> extracted;
  bool generated_city = false;
  brenvik::tools::WorldForm world_form = brenvik::tools::WorldForm::versioned;
};

// Prints the message and the usage to stderr and exits with 1, whereas --help prints to stdout and
// exits with 0.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n\n%s", kProgram.data(), message.c_str(), kUsage.data());
  std::exit(1);
}

// Reads the arguments in one pass, left to right, so the first --help or error met ends the
// program and later arguments are not looked at.
Options parse(int argc, char** argv) {
  Options options;
  bool have_image = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    } else if (arg == "--extracted") {
      if (i + 1 >= argc) usage_error("--extracted needs a folder");
      // Takes the next argument whatever it looks like, so "--extracted --plain" names a folder
      // "--plain"; when the option is repeated, the last folder wins.
      options.extracted = argv[++i];
    } else if (arg == "--generated-city") {
      options.generated_city = true;
    } else if (arg == "--plain") {
      options.world_form = brenvik::tools::WorldForm::plain;
    } else if (arg.starts_with("-")) {
      // Tested after the known options, so what still begins with a dash is an error and not an
      // image name.
      usage_error("unknown option " + std::string(arg));
    } else if (have_image) {
      usage_error("more than one output image given");
    } else {
      options.image = arg;
      have_image = true;
    }
  }
  // Checked after the loop because the image may stand before, between or after the options.
  if (!have_image) usage_error("no output image given");
  return options;
}

brenvik::core::Result<void> write_extracted(const std::filesystem::path& folder,
                                            const brenvik::testkit::disc::DiscContents& disc) {
  std::error_code ec;
  // With an error code passed, a failure is reported through ec instead of thrown, and a folder
  // that already exists is no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return brenvik::core::fail("creating {}: {}", folder.string(), ec.message());
  if (disc.boot_file) BRENVIK_CHECK(brenvik::core::write_file_atomic(folder / "TKLM_508.26", *disc.boot_file));
  BRENVIK_CHECK(brenvik::core::write_file_atomic(folder / "PACK_EE.PAK", disc.ee_archive));
  BRENVIK_CHECK(brenvik::core::write_file_atomic(folder / "PACK_IOP.PAK", disc.iop_archive));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Built once, so the image and the extracted folder hold the same contents.
  const auto disc = options.generated_city ? brenvik::tools::build_generated_city_disc(options.world_form)
                                           : brenvik::tools::build_sample_disc(options.world_form);
  const auto image = brenvik::testkit::disc::write_disc_image(disc);
  // The image is written before the folder, so it stays in place if writing the folder fails.
  if (auto written = brenvik::core::write_file_atomic(options.image, image.bytes); !written)
    brenvik::core::exit_with(kProgram, written.error());
  if (options.extracted) {
    if (auto written = write_extracted(*options.extracted, disc); !written)
      brenvik::core::exit_with(kProgram, written.error());
  }
  return 0;
}
