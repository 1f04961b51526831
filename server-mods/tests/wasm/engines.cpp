/*
 * Shares one compiled engine among the tests of a process. The first use of test_aot_engine()
 * names a cache folder after the process id, registers its removal at exit and opens the engine
 * there; later uses get the same engine or the same error. The selected engine and the skip in
 * SetUp both go by that result, and make_test_store() needs it to hold an engine.
 */
#include "wasm/engines.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "brenvik/core/platform.hpp"

namespace brenvik::server_mods::wasm::testing {
namespace {

std::filesystem::path& test_cache_dir() {
  static std::filesystem::path dir;
  return dir;
}

void remove_test_cache() {
  std::error_code ec;
  if (!test_cache_dir().empty()) std::filesystem::remove_all(test_cache_dir(), ec);
}

}  // namespace

std::string engine_param_name(const ::testing::TestParamInfo<EngineParam>& info) {
  return info.param == EngineParam::aot ? "Compiled" : "Interpreter";
}

const core::Result<std::shared_ptr<AotEngine>>& test_aot_engine() {
  static const core::Result<std::shared_ptr<AotEngine>> engine = []() -> core::Result<std::shared_ptr<AotEngine>> {
    const auto base = BRENVIK_TRY(core::user_temp_dir());
    test_cache_dir() = base / ("mod-code-tests-" + std::to_string(::getpid()));
    // The folder's static path is built before this registration and the engine's static result
    // after it, so at exit the engine reference goes first, then the folder, then the path.
    std::atexit(remove_test_cache);
    AotSettings settings;
    settings.cache_dir = test_cache_dir();
    return AotEngine::open(settings);
  }();
  return engine;
}

// Named in full: a test file of the same unity batch has a fixture called Engine.
using SelectedEngine = ::brenvik::server_mods::wasm::Engine;

const SelectedEngine& selected_engine(EngineParam engine) {
  static const SelectedEngine interpreter = [] {
    EngineSettings settings;
    settings.interpreter_only = true;
    return SelectedEngine::select(settings);
  }();
  static const SelectedEngine compiled = [] {
    // This check also fills test_cache_dir(), which is read below.
    if (!test_aot_engine()) return SelectedEngine::interpreter();
    EngineSettings settings;
    settings.aot.cache_dir = test_cache_dir();  // shared with the test run's own compiled engine
    return SelectedEngine::select(settings);
  }();
  return engine == EngineParam::aot ? compiled : interpreter;
}

std::unique_ptr<EngineStore> make_test_store(EngineParam engine) {
  if (engine == EngineParam::interpreter) return make_interpreter_store();
  return (*test_aot_engine())->make_store();
}

void EngineTest::SetUp() {
  if (GetParam() == EngineParam::aot && !test_aot_engine())
    GTEST_SKIP() << "the compiled engine cannot run here (no C compiler?): " << test_aot_engine().error().full();
}

}  // namespace brenvik::server_mods::wasm::testing
