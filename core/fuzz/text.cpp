// Text decoding and number parsing take outside bytes: they must never crash, and lossy decoding
// must always give valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenvik/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = decode_utf8_lossy(bytes);
  if (!is_valid_utf8(decoded)) std::abort();
  if (is_valid_utf8(bytes) && decoded != bytes) std::abort();
  (void)trim(decoded);
  (void)quote(decoded);
  (void)parse_int<std::int32_t>(bytes);
  (void)parse_int<std::uint64_t>(bytes);
  if (auto f = parse_f64(bytes)) (void)format_float(*f);
  if (auto f = parse_f32(bytes)) (void)format_float(*f, FloatForm::display);
  return 0;
}
