// riders/riders.ron comes from a mod: any bytes either parse into a configuration whose fields
// are what the file could set, or fail with an error; a model name that passes the check is a
// plain file name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenvik/sim/riders/riders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::sim;
  const auto config = parse_rider_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) {
    if (config.error().message().empty()) std::abort();
    return 0;
  }
  if (config->tuning != default_rider_config().tuning) std::abort();
  if (rider_model_name_ok(config->model))
    for (char c : config->model)
      if (c == '/' || c == '.' || c == '\\') std::abort();
  return 0;
}
