/*
 * Reads semantic versions and version requirements from RON strings, handing the text to the
 * type's own parse.
 */
#include "brenvik/core/ron/versions.hpp"

namespace brenvik::core::ron {
namespace {

template <class T>
Result<void> read_parsed(Parser& p, T& out) {
  // Taken before the string is read, so a parse error does not point past it.
  const Position at = BRENVIK_TRY(p.position());
  const std::string text = BRENVIK_TRY(p.read_string());
  auto parsed = T::parse(text);
  if (!parsed) return std::unexpected(p.error_at(at, parsed.error().message()));
  out = std::move(*parsed);
  return {};
}

}  // namespace

Result<void> read(Parser& p, semver::Version& out) { return read_parsed(p, out); }
Result<void> read(Parser& p, semver::VersionReq& out) { return read_parsed(p, out); }

}  // namespace brenvik::core::ron
