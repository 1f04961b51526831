#pragma once
// Test helper: the engines that the runtime's tests run on, as a test parameter. The interpreter
// is always there; the compiled engine needs a C compiler, and its tests are skipped with the
// reason when there is none.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"

namespace brenvik::server_mods::wasm::testing {

enum class EngineParam { interpreter, aot };

inline const auto all_engines = ::testing::Values(EngineParam::interpreter, EngineParam::aot);

std::string engine_param_name(const ::testing::TestParamInfo<EngineParam>& info);

// The compiled engine of this test run, shared by its tests, with its cache in a private
// temporary folder removed at exit; or why it cannot run here.
const core::Result<std::shared_ptr<AotEngine>>& test_aot_engine();

// The engine as the program selects it (Engine::select): the interpreter by its setting, the
// compiled engine with the test run's cache folder, each selected once.
const Engine& selected_engine(EngineParam engine);

// A fresh store of the engine; the compiled engine must be available (see EngineTest).
std::unique_ptr<EngineStore> make_test_store(EngineParam engine);

// A parameterised test over the engines: skips the compiled engine's run when it is missing.
class EngineTest : public ::testing::TestWithParam<EngineParam> {
 protected:
  void SetUp() override;
  std::unique_ptr<EngineStore> make_store() const { return make_test_store(GetParam()); }
};

}  // namespace brenvik::server_mods::wasm::testing
