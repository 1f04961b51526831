#include "brenvik/core/platform.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "brenvik/core/text.hpp"

namespace brenvik::core {
namespace {

Result<std::filesystem::path> home_dir() {
  auto home = env_text("HOME");
  if (!home || home->empty()) return fail("no home folder: HOME is not set");
  return std::filesystem::path(*home);
}

Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (auto value = env_text(variable); value && !value->empty() && value->front() == '/')
    return std::filesystem::path(*value);
  return BRENVIK_TRY(home_dir()) / fallback;
}

}  // namespace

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
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(errno).context(dir.string()));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(errno).context(dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail("{}: not a folder", dir.string());
  if (st.st_uid != uid) return fail("{}: owned by another user", dir.string());
  if ((st.st_mode & 077) != 0) return fail("{}: open to other users", dir.string());
  return dir;
}

void set_thread_name(std::string_view name) {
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
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

void advise_large_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (bytes < large_page || begin > UINTPTR_MAX - bytes) return;
  const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(large_page - 1);
  // Failure (no large page support, memory not mapped by us) leaves ordinary pages: nothing to do.
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brenvik::core
