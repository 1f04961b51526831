#pragma once
// Cheaper loop charges for the interpreter. A prepared module charges every loop header; in the
// interpreter each charge is seven dispatched instructions, about a third of a small loop's
// work. Here a small innermost loop is run four iterations to a check: one charge pays four
// headers, and every way out of the four copies gives back the headers it did not reach, so that
// the counter is exact wherever the host or a callee can see it. A loop whose counter cannot pay
// four headers runs as prepared, charge by charge, and spends the same units and traps at the same
// header as it would have.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brenvik::server_mods::wasm {

// What batching may add to a module beyond its own size: the batched module is at most twice the
// prepared one plus this many bytes, so that a module made of loops that copy badly costs the
// interpreter no more than its size.
inline constexpr std::size_t max_batching_growth = 32 * 1024;

// The prepared module with its batchable loops rewritten, or nothing when it has none (or is not a
// module the interpreter could load, which the interpreter then refuses on its own terms). Loops
// are batched while what they add fits the bound above.
std::optional<std::vector<std::uint8_t>> batch_loop_charges(std::span<const std::uint8_t> prepared);

}  // namespace brenvik::server_mods::wasm
