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
  // The chain may carry outside text: what a terminal would act on is escaped.
  fmt::print(stderr, "{}: {}\n", program, escape_controls(error.full()));
  std::fflush(stderr);
}

void exit_with(std::string_view program, const Error& error) {
  report(program, error);
  std::exit(1);
}

}  // namespace brenvik::core
