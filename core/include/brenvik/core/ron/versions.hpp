#pragma once
// Semantic versions and version requirements written as strings in the struct notation; a
// string that does not parse is an error at the string's position with the version parser's
// message.

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/write.hpp"
#include "brenvik/core/semver.hpp"

namespace brenvik::core::ron {

Result<void> read(Parser& p, semver::Version& out);
Result<void> read(Parser& p, semver::VersionReq& out);
// Written as strings in their display forms.
inline void write(Writer& w, const semver::Version& v) { w.string(v.to_string()); }
inline void write(Writer& w, const semver::VersionReq& r) { w.string(r.to_string()); }

}  // namespace brenvik::core::ron
