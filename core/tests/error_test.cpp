/*
 * Checks how errors gather context, pass through the Result macros, and end up as printed reports.
 * Three small functions form a call chain, each able to fail because of the innermost one, so the
 * tests can see every layer's context in order. Other tests turn exceptions and system error codes
 * into errors and capture what reaches stderr.
 */
#include "brenvik/core/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brenvik::core {
namespace {

Result<int> parse_port(bool ok) {
  if (!ok) return fail("invalid digit found in string");
  return 7777;
}

Result<int> read_config(bool ok) {
  // On failure the macro returns from this function with "--bind" added; on success it yields the
  // port, so the result is 7778.
  const int port = BRENVIK_TRY_CTX(parse_port(ok), "--bind");
  return port + 1;
}

Result<void> start(bool ok) {
  // Discards the value and passes on only a failure, here with a second layer of context.
  BRENVIK_CHECK(context(read_config(ok), "settings.ron"));
  return {};
}

TEST(Error, ChainFormsShowOutermostAndWholeChain) {
  struct Case {
    Error error;
    std::string plain, alternate;
  } cases[] = {
      {Error("broken"), "broken", "broken"},
      {Error("root").context("middle").context("outer"), "outer", "outer: middle: root"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.plain);
    EXPECT_EQ(fmt::format("{:#}", c.error), c.alternate);
  }
}

TEST(Error, TryPropagatesWithContext) {
  EXPECT_EQ(*read_config(true), 7778);
  auto failed = start(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "settings.ron: --bind: invalid digit found in string");
  EXPECT_EQ(failed.error().root_cause(), "invalid digit found in string");
  EXPECT_TRUE(start(true));
}

// A Result returned normally passes through unchanged, failed or not. A thrown bad_alloc gets
// fixed wording, while a runtime_error hands over its own text.
TEST(Error, ExceptionsOfOneFilesWorkBecomeErrors) {
  EXPECT_EQ(without_exceptions([] { return read_config(true); }), 7778);
  EXPECT_EQ(without_exceptions([] { return read_config(false); }).error().full(), "--bind: invalid digit found in string");
  const auto out_of_memory = without_exceptions([]() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(out_of_memory);
  EXPECT_EQ(out_of_memory.error().full(), "out of memory");
  const auto library = without_exceptions([]() -> Result<void> { throw std::runtime_error("filesystem error: cannot open"); });
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().full(), "filesystem error: cannot open");
}

TEST(Error, OsErrorNamesTheCode) {
  EXPECT_EQ(os_error(2).message(), "No such file or directory (os error 2)");
}

TEST(Error, ReportPrintsProgramAndChain) {
  testing::internal::CaptureStderr();
  report("brenvik-mirror", Error("address in use").context("--bind 0.0.0.0:7778"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "brenvik-mirror: --bind 0.0.0.0:7778: address in use\n");
}

// exit_with ends the process, so the death test runs it in a child and checks both the status and
// stderr.
TEST(Error, ExitWithEndsWithStatusOne) {
  EXPECT_EXIT(exit_with("mods", Error("no game disc")), testing::ExitedWithCode(1), "mods: no game disc");
}

}  // namespace
}  // namespace brenvik::core

namespace brenvik::core {
namespace {

// The report of a fatal error carries outside text too: what a terminal acts on is escaped.
TEST(Error, ReportEscapesControlCharacters) {
  // The carriage return is escaped although it stands next to a line feed that is kept.
  Error error("bad name \x1b[2J\r\nusage: x\x07");
  error.context("loading mod \"x\"");
  testing::internal::CaptureStderr();
  report("brenvik-server", error);
  // Line ends stay: a message may hold a usage text on lines of its own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "brenvik-server: loading mod \"x\": bad name \\u{1b}[2J\\u{d}\nusage: x\\u{7}\n");
}

}  // namespace
}  // namespace brenvik::core
