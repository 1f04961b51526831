#pragma once
// The Linux forms of the platform facilities the programs use: per-user folders, environment
// values, thread names and the processor count.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

// An environment variable: absent, present but not valid UTF-8, or a text.
struct EnvValue {
  enum class Kind { absent, not_unicode, text } kind = Kind::absent;
  std::string text;
};
EnvValue env_value(const char* name);
// The variable's text; absent and non-UTF-8 values give nothing.
std::optional<std::string> env_text(const char* name);

// The user's home folder: $HOME; an error when it is unset or empty.
Result<std::filesystem::path> home_dir();
// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home();
// The user's documents folder: XDG_DOCUMENTS_DIR of config_home()/user-dirs.dirs when it is
// "$HOME/..." or an absolute path, else ~/Documents. At most the first 64 KiB of that file are
// read.
Result<std::filesystem::path> documents_dir();
// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> data_home();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> cache_home();
// A temporary folder of this user's alone ("brenvik-<uid>" in the system's temporary folder),
// created with mode 0700; one that exists must be a real folder owned by this user with no
// access for others, so that another user cannot plant it.
Result<std::filesystem::path> user_temp_dir();

// Names the calling thread; names longer than 15 bytes are cut at a character boundary.
void set_thread_name(std::string_view name);
std::string thread_name();

// Processors this process may run on (its affinity mask), at least 1.
unsigned processor_count();
// Whether this processor runs AVX2 (asked once): code built for it too chooses by this.
bool processor_has_avx2();

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages, so
// that arrays read all over at random (a city's road geometry) need few address translations.
// Only pages not yet touched are sure to get them: call it before filling the memory. A hint only:
// without large pages, or for ranges holding no whole large page, nothing changes.
void advise_large_pages(const void* data, std::size_t bytes);

}  // namespace brenvik::core
