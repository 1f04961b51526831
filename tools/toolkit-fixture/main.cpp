// toolkit-fixture: the toolkit's fixture in a real window, for the Xvfb tests and the benchmark.
// Options: --registry FILE (the registry after each frame), --answer PATH (the folder picker's
// answer; the pickers are scripted), --log-lines N, --repaint-ms N, --repaint-always.

#include <cstdio>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/modmanager/toolkit/run.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "fixture_view.hpp"

namespace {

using namespace brenvik;
namespace toolkit = modmanager::toolkit;

class FixtureApp : public toolkit::App {
 public:
  explicit FixtureApp(toolkit_fixture::FixtureState state) : state_(std::move(state)) {}
  void update(toolkit::Frame& frame) override { toolkit_fixture::fixture_update(state_, frame); }

 private:
  toolkit_fixture::FixtureState state_;
};

}  // namespace

int main(int argc, char** argv) {
  core::log::init(core::log::Level::warn);
  toolkit::RunOptions options;
  options.app_name = "toolkit-fixture";
  options.title = std::string(toolkit_fixture::kTitle);
  options.inner_size = {1180.0f, 760.0f};
  options.min_inner_size = {820.0f, 520.0f};
  toolkit::ScriptedPlatform platform;
  toolkit_fixture::FixtureState state;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--registry" && has_value) {
      options.registry_file = argv[++i];
    } else if (arg == "--answer" && has_value) {
      platform.queue_answer(argv[++i]);
    } else if (arg == "--log-lines" && has_value) {
      state.log_lines = core::parse_int<std::size_t>(argv[++i]).value_or(30);
    } else if (arg == "--repaint-ms" && has_value) {
      state.repaint_ms = core::parse_int<int>(argv[++i]).value_or(0);
    } else if (arg == "--repaint-always") {
      state.repaint_always = true;
    } else {
      std::fprintf(stderr, "toolkit-fixture: unknown argument %s\n", core::quote(arg).c_str());
      return 2;
    }
  }
  auto result = toolkit::run(options, platform, [&](toolkit::Creation&) { return std::make_unique<FixtureApp>(state); });
  if (!result) core::exit_with("toolkit-fixture", result.error());
  return 0;
}
