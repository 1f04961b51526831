#pragma once
// The WASI 0.2 host, with nothing granted. Random numbers come from the operating system, the
// clocks work, the environment and the arguments are empty, there is no working folder, `exit`
// stops the mod, and standard output and error become lines for the host's log. No call blocks
// and none reaches a file or the network.
//
// Offered: wasi:random (random, insecure, insecure-seed), wasi:clocks (wall-clock, monotonic-clock),
// wasi:cli (environment, exit, stdin, stdout, stderr, the terminal interfaces), wasi:io (error,
// poll, streams), wasi:filesystem (types, preopens) and wasi:sockets (network, instance-network,
// tcp, udp, tcp-create-socket, udp-create-socket, ip-name-lookup). Withheld without failing the
// import check: every pollable is ready at once, so `poll` reports them all and `block` returns;
// standard input is a closed stream; no stream is a terminal; no folder is opened, so no
// descriptor ever exists; every socket and name lookup is refused with `access-denied`.

#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods::wasm {

inline constexpr std::string_view wasi_version = "0.2.12";

// The most random bytes one call hands out (C libraries ask for 256 at a time).
inline constexpr std::uint64_t max_random_bytes = 65'536;

// The text of the trap that ends a mod calling `exit`.
inline constexpr std::string_view exit_ok_text = "mod exited";
inline constexpr std::string_view exit_error_text = "mod exited with an error status";

// What a mod writes to standard output ("stdout") or error ("stderr"), one line at a time without
// its line end; a line longer than max_output_line is cut there, and a flush ends a partial line.
using OutputLine = std::function<void(std::string_view stream, std::string_view line)>;
inline constexpr std::size_t max_output_line = 4096;

void add_wasi(Linker& linker, OutputLine output = {});

}  // namespace brenvik::server_mods::wasm
