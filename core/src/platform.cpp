/*
 * Works out, from the environment and Linux system calls, where a user's files belong and what the
 * processor and memory allow. The home and XDG lookups go through env_text, so an unset variable
 * and one that is not UTF-8 both count as missing; their fallbacks rest on home_dir, whose failure
 * goes back to the caller. Those lookups build paths without creating anything, while
 * user_temp_dir makes its folder and checks it before returning it. Thread naming and the large
 * page advice are hints that report no failure.
 */
#include "brenvik/core/platform.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "brenvik/core/text.hpp"

namespace brenvik::core {
namespace {

// A relative or empty value is passed over as if unset: with XDG_CACHE_HOME=cache the result is
// .cache under the home folder. HOME is needed only for that fallback.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (auto value = env_text(variable); value && !value->empty() && value->front() == '/')
    return std::filesystem::path(*value);
  return BRENVIK_TRY(home_dir()) / fallback;
}

constexpr std::size_t kUserDirsLimit = 64 << 10;

// The first 64 KiB of a file, cut after its last line end when the file is longer, so that a
// line is read whole or not at all; empty when it cannot be read.
std::string read_head_lines(const std::filesystem::path& path) {
  // The extra byte tells a file of exactly the limit, kept whole, from a longer one that must be
  // cut.
  std::string text(kUserDirsLimit + 1, '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  if (text.size() > kUserDirsLimit) text.resize(text.rfind('\n', kUserDirsLimit - 1) + 1);  // npos + 1 is 0
  return text;
}

// The value of `key` in a shell-style assignment list (the last assignment counts), its double
// quotes and backslash escapes undone.
std::optional<std::string> assigned_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.starts_with(key)) continue;
    line = trim_start(line.substr(key.size()));
    // The key must be followed by `=`, blanks aside, so a longer name that merely begins with the
    // key is not taken for it.
    if (!line.starts_with('=')) continue;
    line = trim(line.substr(1));
    if (!line.starts_with('"')) {
      found = std::string(line);
      continue;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    // A line whose quote never closes is ignored, and an earlier assignment stays in force.
    if (closed) found = std::move(value);
  }
  return found;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  auto home = env_text("HOME");
  if (!home || home->empty()) return fail("no home folder: HOME is not set");
  return std::filesystem::path(*home);
}

Result<std::filesystem::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> documents_dir() {
  if (auto config = config_home()) {
    const std::string text = read_head_lines(*config / "user-dirs.dirs");
    if (auto value = assigned_value(text, "XDG_DOCUMENTS_DIR"); value && is_valid_utf8(*value)) {
      // Taking six characters drops the slash as well: appending a path that starts with one would
      // replace the home folder instead of extending it.
      if (value->starts_with("$HOME/")) return BRENVIK_TRY(home_dir()) / value->substr(6);
      if (value->starts_with('/')) return std::filesystem::path(*value);
    }
  }
  return BRENVIK_TRY(home_dir()) / "Documents";
}

EnvValue env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return {};
  std::string_view text(raw);
  if (!is_valid_utf8(text)) return {EnvValue::Kind::not_unicode, {}};
  return {EnvValue::Kind::text, std::string(text)};
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  if (value.kind != EnvValue::Kind::text) return std::nullopt;
  return value.text;
}

Result<std::filesystem::path> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> user_temp_dir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const uid_t uid = ::getuid();
  auto dir = base / ("brenvik-" + std::to_string(uid));
  // An existing entry is accepted here because the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(errno).context(dir.string()));
  struct stat st{};
  // lstat does not follow links, so a symbolic link fails the folder test even when it points to a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(errno).context(dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail("{}: not a folder", dir.string());
  if (st.st_uid != uid) return fail("{}: owned by another user", dir.string());
  // Any group or other permission bit refuses the folder: 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) return fail("{}: open to other users", dir.string());
  return dir;
}

void set_thread_name(std::string_view name) {
  // Linux takes at most 15 bytes and a terminator. The cut then moves back off UTF-8 continuation
  // bytes: 14 ASCII letters and a two-byte character shorten to 14 bytes.
  std::size_t cut = std::min<std::size_t>(name.size(), 15);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string shortened(name.substr(0, cut));
  ::pthread_setname_np(::pthread_self(), shortened.c_str());
}

std::string thread_name() {
  char buf[32] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

void advise_large_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (bytes < large_page || begin > UINTPTR_MAX - bytes) return;
  // The range shrinks inward to whole 2 MiB pages: 4 MiB starting at address 3 MiB gives 4 to 6
  // MiB, one page. The test above also keeps these sums from wrapping.
  const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(large_page - 1);
  // Failure (no large page support, memory not mapped by us) leaves ordinary pages: nothing to do.
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brenvik::core
