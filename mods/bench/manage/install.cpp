// Mod installs against the plain work they stand for: a stored 1 GiB archive and a deflated
// 256 MiB archive of 1 MiB entries against a plain libzip extraction of the same entries, and a
// folder of 10,000 small files against a plain copy. Rounds alternate between the two, the best
// of each counts. Goals: each install within 1.1 times its plain counterpart, and the peak
// memory growth of the installs under 32 MiB whatever the archive's size. Then a folder 2,000
// levels deep, whose install's memory must grow at most linearly in its deepest path, and a
// sparse 1 GiB file holding 20 KiB, which must take no more than a few MiB on the disc.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/manage/install.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace brenvik;

namespace {

constexpr int kRounds = 3;
constexpr int kDeepLevels = 2000;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Every entry of the archive into the folder by its name, as a program using libzip directly
// would, with the same buffer size.
void plain_extract(const fs::path& archive_path, const fs::path& out) {
  int code = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (!archive) throw std::runtime_error("cannot open " + archive_path.string());
  std::vector<char> buffer(64 << 10);
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const std::string name = zip_get_name(archive, i, 0);
    const fs::path target = out / name;
    fs::create_directories(target.parent_path());
    zip_file_t* entry = zip_fopen_index(archive, i, 0);
    std::FILE* file = std::fopen(target.c_str(), "wb");
    for (zip_int64_t got; (got = zip_fread(entry, buffer.data(), buffer.size())) > 0;)
      std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file);
    std::fclose(file);
    zip_fclose(entry);
  }
  zip_discard(archive);
}

void plain_copy(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

struct Case {
  std::string label;
  fs::path source;
  bool archive = false;
};

void run(const Case& c, const testkit::TempDir& dir, long& worst_growth_kib) {
  auto plan = mods::prepare_install(c.source);
  if (!plan) throw std::runtime_error(plan.error().full());
  const fs::path mods_dir = dir / "mods";
  const fs::path plain = dir / "plain";
  double best_install = 1e30, best_plain = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    (void)mods::remove_tree(mods_dir);
    const long before = peak_rss_kib();
    best_install = std::min(best_install, testkit::best_seconds(1, [&] {
      auto installed = mods::install_mod(*plan, mods_dir, false);
      if (!installed) throw std::runtime_error(installed.error().full());
    }));
    worst_growth_kib = std::max(worst_growth_kib, peak_rss_kib() - before);
    (void)mods::remove_tree(plain);
    best_plain = std::min(best_plain, testkit::best_seconds(1, [&] {
      if (c.archive)
        plain_extract(c.source, plain);
      else
        plain_copy(c.source, plain);
    }));
  }
  (void)mods::remove_tree(mods_dir);
  (void)mods::remove_tree(plain);
  std::printf("%-40s install %7.3f s  plain %7.3f s  ratio %.3f (goal <= 1.1)\n", c.label.c_str(), best_install,
              best_plain, best_install / best_plain);
}

}  // namespace

int main() {
  testkit::TempDir dir;
  testkit::ModRon bench_mod;
  bench_mod.id = "bench";
  const std::string manifest = testkit::mod_ron_text(bench_mod);
  std::fprintf(stderr, "writing the sources...\n");
  // In a child process, so that what writing them costs in memory does not hide the installs'.
  const pid_t writer = fork();
  if (writer == 0) {

    std::vector<testkit::StreamedEntry> stored;
    for (int i = 0; i < 16; ++i) stored.push_back({fmt::format("data/stored{:02}.bin", i), 64ull << 20, true, testkit::Fill::noise});
    std::vector<testkit::StreamedEntry> deflated;
    for (int i = 0; i < 256; ++i) deflated.push_back({fmt::format("data/part{:03}.txt", i), 1ull << 20, false});
    for (auto* entries : {&stored, &deflated}) entries->push_back({"mod.ron", 0, true});
    // The streamed writer makes generated data only: the manifest is added by libzip afterwards.
    const auto add_manifest = [&](const fs::path& path) {
      int code = 0;
      zip_t* archive = zip_open(path.c_str(), 0, &code);
      zip_source_t* source = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
      zip_file_replace(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, "mod.ron", 0)), source, 0);
      zip_close(archive);
    };
    testkit::write_streamed_zip(dir / "stored.zip", stored);
    add_manifest(dir / "stored.zip");
    testkit::write_streamed_zip(dir / "deflated.zip", deflated);
    add_manifest(dir / "deflated.zip");
    dir.write("folder/mod.ron", manifest);
    for (int i = 0; i < 10000; ++i) {
      dir.write(fmt::format("folder/data/{:02}/file{:05}.txt", i % 100, i), fmt::format("small file {}\n", i));
    }
    dir.write("deep/mod.ron", manifest);
    std::string deep = (dir / "deep").string();
    for (int level = 0; level < kDeepLevels; ++level) ::mkdir((deep += "/d").c_str(), 0755);
    dir.write("sparse/mod.ron", manifest);
    const int sparse = ::open((dir / "sparse/data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string piece(10 << 10, 'x');
    (void)!::pwrite(sparse, piece.data(), piece.size(), 0);
    (void)!::pwrite(sparse, piece.data(), piece.size(), off_t{1} << 29);
    (void)!::ftruncate(sparse, off_t{1} << 30);
    ::close(sparse);
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  if (writer < 0 || waitpid(writer, &status, 0) != writer || status != 0) {
    std::fprintf(stderr, "writing the sources failed\n");
    return 1;
  }
  std::printf("peak memory before the installs: %.1f MiB\n", peak_rss_kib() / 1024.0);

  long worst_growth_kib = 0;
  run({"stored zip, 1 GiB in 64 MiB entries", dir / "stored.zip", true}, dir, worst_growth_kib);
  run({"deflated zip, 256 MiB in 1 MiB entries", dir / "deflated.zip", true}, dir, worst_growth_kib);
  run({"folder of 10,000 small files", dir / "folder", false}, dir, worst_growth_kib);
  std::printf("peak memory growth of an install: %.1f MiB (goal < 32)\n", worst_growth_kib / 1024.0);

  // A deep folder: memory linear in its deepest path, well under what one copy of every
  // folder's path (the square of the depth) would hold.
  long deep_growth_kib = 0;
  run({"folder 2,000 levels deep", dir / "deep", false}, dir, deep_growth_kib);
  const double deepest = static_cast<double>((dir / "mods/.install-bench").string().size() + 2 * kDeepLevels);
  const double deep_goal_kib = 512 * deepest / 1024;
  std::printf("peak memory growth of the deep install: %.2f MiB (goal < %.2f, 512 bytes a byte of its deepest path) %s\n",
              deep_growth_kib / 1024.0, deep_goal_kib / 1024, deep_growth_kib < deep_goal_kib ? "met" : "missed");

  // A sparse file: the install writes its data, not its length.
  auto plan = mods::prepare_install(dir / "sparse");
  if (!plan || !mods::install_mod(*plan, dir / "mods", false)) return 1;
  struct stat st{};
  ::stat((dir / "mods/bench/data.bin").c_str(), &st);
  const double written_mib = static_cast<double>(st.st_blocks) * 512 / (1 << 20);
  std::printf("sparse file of 1 GiB holding 20 KiB: %.2f MiB on the disc after the install (goal < 4) %s\n",
              written_mib, written_mib < 4 ? "met" : "missed");
}
