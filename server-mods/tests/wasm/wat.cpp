/*
 * Turns the text of a core WebAssembly module into its binary form in memory: wabt parses the
 * text, resolves symbolic names to indices and writes the bytes, and a failure is reported to the
 * running gtest test.
 */
#include "wasm/wat.hpp"

#include <gtest/gtest.h>
#include <wabt/binary-writer.h>
#include <wabt/resolve-names.h>
#include <wabt/stream.h>
#include <wabt/wast-lexer.h>
#include <wabt/wast-parser.h>

namespace brenvik::server_mods::wasm::testing {

std::vector<std::uint8_t> wat(std::string_view text) {
  wabt::Errors errors;
  auto lexer = wabt::WastLexer::CreateBufferLexer("test.wat", text.data(), text.size(), &errors);
  wabt::Features features;
  wabt::WastParseOptions options(features);
  std::unique_ptr<wabt::Module> module;
  if (wabt::Failed(wabt::ParseWatModule(lexer.get(), &module, &errors, &options)) ||
      wabt::Failed(wabt::ResolveNamesModule(module.get(), &errors))) {
    // Does not stop the test: the caller goes on with an empty vector.
    ADD_FAILURE() << "module text does not assemble: " << (errors.empty() ? "" : errors.front().message);
    return {};
  }
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write(features, true, false, false);
  EXPECT_TRUE(wabt::Succeeded(wabt::WriteBinaryModule(&stream, module.get(), write)));
  const auto& data = stream.output_buffer().data;
  return {data.begin(), data.end()};
}

}  // namespace brenvik::server_mods::wasm::testing
