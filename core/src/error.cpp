#include "brenvik/core/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brenvik/core/text.hpp"

namespace brenvik::core {

std::string Error::full() const {
  std::string out;
  for (const auto& line : chain_) {
    if (!out.empty()) out += ": ";
    out += line;
  }
  return out;
}

Error os_error(int errnum) {
  return Error(fmt::format("{} (os error {})", std::strerror(errnum), errnum));
}

void report(std::string_view program, const Error& error) {
  // The chain may carry outside text: what a terminal would act on is escaped, line by line (a
  // message may hold several, a usage text for one).
  std::string text;
  const std::string full = error.full();
  for (std::size_t start = 0;;) {
    const std::size_t end = full.find('\n', start);
    text += escape_controls(std::string_view(full).substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    text += '\n';
    start = end + 1;
  }
  fmt::print(stderr, "{}: {}\n", program, text);
  std::fflush(stderr);
}

void exit_with(std::string_view program, const Error& error) {
  report(program, error);
  std::exit(1);
}

}  // namespace brenvik::core
