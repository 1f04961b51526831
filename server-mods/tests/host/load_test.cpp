// Loading mods: the load errors of components that do not fit the host interface.
#include <gtest/gtest.h>

#include "host/probe.hpp"

namespace brenvik::server_mods::testing {
namespace {

// Checks what loading reports for components the host must refuse, and that matching ones run.
// Table cases load a fixture with load_mod's default engine and compare the complete error text,
// so a reworded message fails here. The byte-level tests skip the fixtures and hand small arrays
// straight to wasm::read_component. The tests on LoadAndRun take the engine as a parameter and go
// on to call the guest or inspect its imports.
struct LoadCase {
  std::string_view fixture;
  std::string_view error;  // the full text of the load error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LoadCase's namespace; a
// failing case is then shown by its fixture name.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.fixture; }

class LoadErrors : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadErrors, FailWithTheirTexts) {
  auto mod = load_mod(GetParam().fixture);
  ASSERT_FALSE(mod) << GetParam().fixture << " loaded";
  EXPECT_EQ(mod.error().full(), GetParam().error);
}

constexpr std::string_view not_offered =
    "component imports instance `brenvik:server/host@0.1.0`, but a matching implementation was not found in the linker";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LoadErrors,
    ::testing::Values(
        LoadCase{"core-module.wasm", "mod.wasm: not a component: the file is a core WebAssembly module"},
        LoadCase{"async-import.wasm", "mod.wasm: async functions are not supported"},
        LoadCase{"chat-mismatch.wasm",
                 "component imports instance `brenvik:server/host@0.1.0`, but a matching implementation was not found "
                 "in the linker: instance export `chat` has the wrong type: type mismatch with parameters: expected "
                 "`option<u32>`, found `u32`"},
        LoadCase{"sky-order.wasm",
                 "component imports instance `brenvik:server/host@0.1.0`, but a matching implementation was not found "
                 "in the linker: instance export `sky` has the wrong type: type mismatch with results: expected "
                 "`record { palette: option<u8>, night: option<f32>, rain: option<f32> }`, found `record { night: "
                 "option<f32>, palette: option<u8>, rain: option<f32> }`"},
        LoadCase{"missing-import.wasm",
                 "component imports instance `brenvik:server/host@0.1.0`, but a matching implementation was not found "
                 "in the linker: instance export `fly` was not found"},
        LoadCase{"no-player-died.wasm", "no export `player-died` found"},
        LoadCase{"too-many-instances.wasm", "instance limit of 16 reached"},
        LoadCase{"tick-f64.wasm",
                 "type-checking export func `tick`: type mismatch with parameters: expected `f32`, found `f64`"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names: core-module.wasm
      // is cut at the dot and becomes core_module. Two fixtures must differ before the dot, since
      // test names have to be unique.
      std::string name(info.param.fixture.substr(0, info.param.fixture.find('.')));
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(Load, RecordsAreCheckedByFieldName) {
  auto mod = load_mod("marker-colour.wasm");
  ASSERT_FALSE(mod);
  const std::string text = mod.error().full();
  // The comparison ends just before the type of the color field, so the rest of the message may
  // change without failing here.
  EXPECT_TRUE(text.starts_with(std::string(not_offered) + ": instance export `spawn` has the wrong type: type mismatch with parameters: expected `record { kind: variant { person(string), prop(tuple<string, bool>), marker(record { beam: bool, radius: f32, color: "))
      << text;
}

class LoadAndRun : public wasm::testing::EngineTest {};

TEST_P(LoadAndRun, AModThatImportsOnlyLogLoadsAndRuns) {
  auto mod = load_mod("minimal.wasm", GetParam());
  ASSERT_TRUE(mod) << mod.error().full();
  auto r = (*mod)->instance->call("start", {});
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ((*mod)->logs, std::vector<std::string>{"started"});
}

TEST(Load, BytesThatAreNoComponentAreRefused) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o'},
      {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff, 0x0f},  // section past the end
      {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x04, 0x00},                          // nested component
      {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x07, 0x02, 0x01, 0x5f},              // unknown type form
  };
  // Matched to bad by index. In the third input the header fills offsets 0 to 7, the section id is
  // at 8 and its size at 9 to 13, so the bytes run out at 14. In the last, the size is at 9, the
  // count at 10 and the form at 11.
  const std::vector<std::string> texts = {
      "unexpected end at offset 0",
      "not a WebAssembly file (bad magic number)",
      "unexpected end at offset 14",
      "nested components are not supported",
      "unknown type form 0x5f at offset 11",
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    auto c = wasm::read_component(bad[i]);
    ASSERT_FALSE(c) << i;
    EXPECT_EQ(c.error().full(), texts[i]) << i;
  }
}

TEST(Load, ACountLargerThanTheSectionIsRefusedBeforeAllocating) {
  // A type section claiming 2^32-1 entries in three bytes.
  const std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00,
                                           0x07, 0x05, 0xff, 0xff, 0xff, 0xff, 0x0f};
  auto c = wasm::read_component(bytes);
  ASSERT_FALSE(c);
  // The count itself takes the section's five bytes, offsets 10 to 14, so the reader stands at 15
  // with nothing left to hold an entry.
  EXPECT_EQ(c.error().full(), "count 4294967295 passes the end of the section at offset 15");
}

TEST_P(LoadAndRun, EveryHostFunctionOfTheProbeIsAccepted) {
  auto mod = load_mod("probe.wasm", GetParam());
  ASSERT_TRUE(mod) << mod.error().full();
  // Stays 0, and fails the check below, if the component has no import under the host interface's
  // name.
  std::size_t host_imports = 0;
  for (const auto& import : (*mod)->instance->component().imports)
    if (import.name == host_interface_name)
      host_imports = std::get<wasm::InstanceTypeDef>((*mod)->instance->component().types.at(import.desc.type.id)).exports.size();
  // A lower bound, so the interface can gain functions without an edit here.
  EXPECT_GE(host_imports, 39u);  // the functions, and the types they use
}

INSTANTIATE_TEST_SUITE_P(Engines, LoadAndRun, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::testing
