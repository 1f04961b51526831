#pragma once
// Errors as values: a message with a chain of context lines, carried by Result<T>.

#include <exception>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brenvik::core {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message: the latest context, or the original message when none was added.
  const std::string& message() const { return chain_.front(); }
  // Outermost first, the root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& root_cause() const { return chain_.back(); }

  // Wraps the error in a new outer message; the old messages become its causes.
  Error& context(std::string outer) {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }

  // The message and every cause, joined by ": ".
  std::string full() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Adds an outer context line to a failed result; a success passes through.
template <class T>
Result<T> context(Result<T> result, std::string_view outer) {
  if (!result) result.error().context(std::string(outer));
  return result;
}

// The result of `body`, with an exception that it throws (memory that runs out, a library's own
// failure) turned into an error: for the work on one file from outside, which fails that file
// alone and never ends the program.
template <class F>
auto without_exceptions(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The error of the last OS call, as "<description> (os error N)".
Error os_error(int errnum);

// Prints "<program>: <error with causes>" to standard error; the caller exits with status 1.
void report(std::string_view program, const Error& error);
[[noreturn]] void exit_with(std::string_view program, const Error& error);

}  // namespace brenvik::core

// `{}` shows the outermost message, `{:#}` the whole chain joined by ": ".
template <>
struct fmt::formatter<brenvik::core::Error> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for Error");
    return it;
  }
  template <class Ctx>
  auto format(const brenvik::core::Error& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", alternate ? e.full() : e.message());
  }
};

// Evaluates a Result; on failure returns its error from the enclosing function, else yields
// the value. BRENVIK_CHECK is the form for Result<void>.
#define BRENVIK_TRY(expr)                                                             \
  ({                                                                                  \
    auto brenvik_try_result_ = (expr);                                                \
    if (!brenvik_try_result_)                                                         \
      return std::unexpected<::brenvik::core::Error>(std::move(brenvik_try_result_).error()); \
    std::move(*brenvik_try_result_);                                                  \
  })

#define BRENVIK_CHECK(expr)                                                           \
  do {                                                                                \
    auto brenvik_check_result_ = (expr);                                              \
    if (!brenvik_check_result_)                                                       \
      return std::unexpected<::brenvik::core::Error>(std::move(brenvik_check_result_).error()); \
  } while (0)

// Like BRENVIK_TRY, adding an outer context line to the error.
#define BRENVIK_TRY_CTX(expr, ctx)                                                    \
  ({                                                                                  \
    auto brenvik_try_result_ = (expr);                                                \
    if (!brenvik_try_result_) {                                                       \
      auto brenvik_try_error_ = std::move(brenvik_try_result_).error();               \
      brenvik_try_error_.context(ctx);                                                \
      return std::unexpected<::brenvik::core::Error>(std::move(brenvik_try_error_));  \
    }                                                                                 \
    std::move(*brenvik_try_result_);                                                  \
  })
