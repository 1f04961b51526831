// The struct-notation reader takes outside text: it must never crash, must stay within its
// nesting limit, and whatever it reads as a value must write out and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/value.hpp"
#include "brenvik/core/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool implicit : {false, true}) {
    const ron::Options options{.implicit_some = implicit};
    auto value = ron::parse<ron::Value>(text, options);
    (void)ron::parse_with(text, options, [](ron::Parser& p) { return p.skip_value(); });
    if (!value) continue;
    for (const auto& layout : {ron::Layout::compact(), ron::Layout::pretty_lines("\r\n", "\n")}) {
      ron::Layout named = layout;
      named.record_names = true;
      ron::Writer w(named);
      ron::write(w, *value);
      auto written = w.finish();
      if (!written) std::abort();
      auto again = ron::parse<ron::Value>(*written);
      if (!again) std::abort();
      // NaN never compares equal; compare the written forms instead.
      ron::Writer w2(named);
      ron::write(w2, *again);
      if (*w2.finish() != *written) std::abort();
    }
  }
  if (auto v = semver::Version::parse(text)) {
    if (semver::Version::parse(v->to_string()) != v) std::abort();
  }
  if (auto r = semver::VersionReq::parse(text)) {
    auto again = semver::VersionReq::parse(r->to_string());
    if (!again || *again != *r) std::abort();
  }
  return 0;
}
