// The WASI host with nothing granted, through components built against WASI 0.2.0.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/abi.hpp"
#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/wasi.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods::wasm {
namespace {

// Holds one loaded component together with the linker and line log it was built with. A derived
// fixture changes only fixture_name(); gtest calls SetUp after construction, so the virtual call
// there reaches the override.
class Wasi : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base SetUp returns only from that function, so the state is asked again here
    // before loading a component for an engine that will not run.
    if (!IsSkipped()) load(fixture_name());
  }
  virtual std::string fixture_name() const { return "wasi-probe.wasm"; }

  // Replaces the whole state, so a test may call SetUp again to get a fresh instance. The ASSERTs
  // return from load only, but gtest does not run the body after a fatal failure in SetUp, so
  // tests use `instance` without a null check.
  void load(const std::string& fixture) {
    linker = Linker();
    lines.clear();
    // Captures the fixture, not a copy of `lines`. The stream's name goes before the text, so that
    // one vector shows both the order of the lines and where each went.
    add_wasi(linker, [this](std::string_view stream, std::string_view line) {
      lines.push_back(std::string(stream) + ": " + std::string(line));
    });
    std::ifstream in(std::string(BRENVIK_SERVER_MODS_FIXTURES) + "/" + fixture, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto component = read_component(bytes);
    ASSERT_TRUE(component) << component.error().full();
    auto store = make_store();
    // Instantiation can already run guest code, such as a start function, so the fuel is set
    // before it and not only before the first call.
    store->set_fuel(fuel_per_call);
    auto made = ComponentInstance::instantiate(std::make_shared<const Component>(std::move(*component)), linker, std::move(store));
    ASSERT_TRUE(made) << made.error().full();
    instance = std::move(*made);
  }

  // Refuels first, so that a test of many calls does not run out from their sum. It expects
  // success: a test of a failing call uses instance->call directly, because this helper would
  // record the error as a test failure.
  ComponentValue call(std::string_view name, std::vector<ComponentValue> args = {}) {
    instance->store().set_fuel(fuel_per_call);
    auto r = instance->call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error().full();
    // Two layers are unwrapped: the Result, then the optional value of a function that may return
    // nothing. A failure or a missing value gives a default ComponentValue, so the caller's
    // comparison still runs.
    return r && *r ? **r : ComponentValue{};
  }

  // Members are destroyed in reverse order, so the instance goes first, while the linker and the
  // `lines` its output callback writes to still exist.
  Linker linker;
  std::vector<std::string> lines;
  std::unique_ptr<ComponentInstance> instance;
};

TEST_P(Wasi, StandardOutputAndErrorBecomeLines) {
  auto print = [&](std::string text, bool to_stderr, bool flush) {
    return call("print", {ComponentValue::string(std::move(text)), ComponentValue::boolean(to_stderr), ComponentValue::boolean(flush)});
  };
  // Only text up to a line feed is handed on: `hello` arrives now, `wor` is held back, and the
  // next call's `ld` completes it as `world`.
  EXPECT_EQ(print("hello\nwor", false, false), ComponentValue::boolean(true));
  EXPECT_EQ(lines, std::vector<std::string>{"stdout: hello"});
  EXPECT_EQ(print("ld\n", false, false), ComponentValue::boolean(true));
  EXPECT_EQ(print("partial", true, true), ComponentValue::boolean(true));  // a flush ends the line
  // A write past what check-write permits fails the stream and writes nothing; the permit's worth
  // is a line cut at its length.
  EXPECT_EQ(print(std::string(5000, 'x'), true, false), ComponentValue::boolean(false));
  // Still hello, world and partial: the refused 5000 bytes added no line, not even a cut one.
  EXPECT_EQ(lines.size(), 3u);
  // The limit's edge: one byte more is refused whole, while exactly max_output_line bytes pass and
  // become a line with neither a line feed nor a flush.
  EXPECT_EQ(print(std::string(max_output_line, 'x') + "y", true, false), ComponentValue::boolean(false));
  EXPECT_EQ(print(std::string(max_output_line, 'x'), true, false), ComponentValue::boolean(true));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "stdout: world");
  EXPECT_EQ(lines[2], "stderr: partial");
  EXPECT_EQ(lines[3], "stderr: " + std::string(max_output_line, 'x'));
}

TEST(HandleTable, RefusesUnknownAndForeignHandles) {
  // A handle is good once, for its own resource type.
  HandleTable table;
  // The argument order differs between the methods: insert takes the resource type first (7),
  // while borrow and take want the handle first and the type second.
  auto first = table.insert(7, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  EXPECT_FALSE(table.borrow(*first, 8));  // another resource type
  // The refused borrow must not have used up the handle, so this take still succeeds. It removes
  // the entry, which is why the second take finds index 1 unknown and no entry is live.
  EXPECT_TRUE(table.take(*first, 7));
  auto again = table.take(*first, 7);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "unknown handle index 1");
  EXPECT_EQ(table.live(), 0u);
}

TEST_P(Wasi, RandomNumbersComeFromTheSystem) {
  EXPECT_NE(call("random-u64"), call("random-u64"));  // 2^-64 to fail by chance
  const ComponentValue bytes = call("random-bytes", {ComponentValue::scalar(32)});
  ASSERT_EQ(bytes.text.size(), 32u);  // a list<u8>: its bytes in `text`
  EXPECT_NE(bytes, call("random-bytes", {ComponentValue::scalar(32)}));
  // The guest packs two numbers in one 64-bit result; the upper half must be the 100 asked for.
  // The lower half depends on the random values and is not checked.
  EXPECT_EQ(call("insecure-sum", {ComponentValue::scalar(100)}).bits >> 32, 100u);
  const ComponentValue seed = call("seed");
  ASSERT_EQ(seed.items.size(), 2u);
}

TEST_P(Wasi, ARandomByteCountPastTheLimitTrapsTheCall) {
  // One past the limit, 65536 + 1 = 65537, is the smallest count to be refused. The call goes to
  // the instance directly because an error is the expected result.
  auto r = instance->call("random-bytes", std::vector{ComponentValue::scalar(max_random_bytes + 1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "random byte count 65537 passes the limit of 65536");
}

TEST_P(Wasi, ClocksWork) {
  const ComponentValue wall = call("wall");
  EXPECT_GT(wall.items.at(0).bits, 1'700'000'000u);  // seconds since 1970: after November 2023
  // The nanoseconds within the current second, so they stay below one full second.
  EXPECT_LT(wall.items.at(1).bits, 1'000'000'000u);
  const ComponentValue first = call("monotonic");
  const ComponentValue second = call("monotonic");
  // Equal readings are allowed, since two calls may fall within one tick of the clock; only going
  // backwards fails.
  EXPECT_LE(first.items.at(0).bits, second.items.at(0).bits);
  EXPECT_EQ(first.items.at(1).bits, 1u);
}

TEST_P(Wasi, TheEnvironmentIsEmpty) {
  const ComponentValue env = call("environment");
  EXPECT_EQ(env, ComponentValue::aggregate({ComponentValue::scalar(0), ComponentValue::scalar(0), ComponentValue::boolean(false)}));
}

TEST_P(Wasi, ExitStopsTheMod) {
  for (bool failed : {false, true}) {
    // An instance that has exited takes no more calls, so each round needs a new one.
    SetUp();
    auto r = instance->call("quit", std::vector{ComponentValue::boolean(failed)});
    ASSERT_FALSE(r);
    // An exit ends the call with an error even when the mod reports success; only the message
    // tells the two apart.
    EXPECT_EQ(r.error().message(), failed ? exit_error_text : exit_ok_text);
    // The stop lasts: another export, which has nothing to do with exiting, must fail too.
    EXPECT_FALSE(instance->call("random-u64", {}));
  }
}

// Needs no engine, only the linker's lookup by name. Any patch number of 0.2 is matched, even
// 0.2.99, while another minor or major version, a pre-release, a missing version and an interface
// that is not offered give null.
TEST(WasiVersions, CompatibleVersionsAreServed) {
  Linker linker;
  add_wasi(linker);
  EXPECT_NE(linker.find("wasi:cli/exit@0.2.0"), nullptr);
  EXPECT_NE(linker.find("wasi:cli/exit@0.2.12"), nullptr);
  EXPECT_NE(linker.find("wasi:cli/exit@0.2.99"), nullptr);
  EXPECT_EQ(linker.find("wasi:cli/exit@0.3.0"), nullptr);
  EXPECT_EQ(linker.find("wasi:cli/exit@1.0.0"), nullptr);
  EXPECT_EQ(linker.find("wasi:cli/exit@0.2.0-rc"), nullptr);
  EXPECT_EQ(linker.find("wasi:cli/exit"), nullptr);
  EXPECT_EQ(linker.find("wasi:http/types@0.2.0"), nullptr);
}

TEST(WasiVersions, EveryInterfaceOfTheWorldIsOffered) {
  Linker linker;
  add_wasi(linker);
  for (std::string_view iface :
       {"wasi:io/poll", "wasi:io/streams", "wasi:io/error", "wasi:clocks/wall-clock", "wasi:clocks/monotonic-clock",
        "wasi:random/random", "wasi:random/insecure", "wasi:random/insecure-seed", "wasi:cli/environment", "wasi:cli/exit",
        "wasi:cli/stdin", "wasi:cli/stdout", "wasi:cli/stderr", "wasi:cli/terminal-input", "wasi:cli/terminal-output",
        "wasi:cli/terminal-stdin", "wasi:cli/terminal-stdout", "wasi:cli/terminal-stderr", "wasi:filesystem/types",
        "wasi:filesystem/preopens", "wasi:sockets/network", "wasi:sockets/instance-network", "wasi:sockets/tcp",
        "wasi:sockets/udp", "wasi:sockets/tcp-create-socket", "wasi:sockets/udp-create-socket", "wasi:sockets/ip-name-lookup"})
    EXPECT_NE(linker.find(std::string(iface) + "@0.2.12"), nullptr) << iface;
  // The C library's file and socket calls reach the descriptor's and the sockets' methods.
  EXPECT_EQ(linker.find("wasi:filesystem/types@0.2.12")->functions.size(), 29u);
  // The component model names a resource's method `[method]resource.name`, and the lookup takes
  // that full string.
  EXPECT_NE(linker.find("wasi:sockets/tcp@0.2.12")->find("[method]tcp-socket.set-keep-alive-idle-time"), nullptr);
  EXPECT_NE(linker.find("wasi:sockets/udp@0.2.12")->find("[method]outgoing-datagram-stream.send"), nullptr);
}

TEST(WasiStreams, ZeroesAreWrittenUpToWhatCheckWritePermits) {
  std::vector<std::string> lines;
  Linker linker;
  add_wasi(linker, [&](std::string_view stream, std::string_view line) { lines.push_back(std::string(stream) + ": " + std::string(line)); });
  // Calls the host function's body directly, with no guest and no engine between, so the stream is
  // passed as a bare number: 2 is stderr and 1 is stdout.
  const HostFunction* zeroes = linker.find("wasi:io/streams@0.2.12")->find("[method]output-stream.blocking-write-zeroes-and-flush");
  ASSERT_NE(zeroes, nullptr);
  auto written = zeroes->body(std::vector{ComponentValue::scalar(2), ComponentValue::scalar(3)});
  ASSERT_TRUE(written);
  EXPECT_EQ(**written, ComponentValue::ok());
  // Zero bytes are kept as text. The three make up a line without a line feed because this method
  // also flushes.
  EXPECT_EQ(lines, std::vector<std::string>{"stderr: " + std::string(3, '\0')});
  // A count past the permit fails the stream rather than building a buffer of that size.
  auto refused = zeroes->body(std::vector{ComponentValue::scalar(1), ComponentValue::scalar(~std::uint64_t{0})});
  // The host call itself succeeds; the refusal is inside the value it returns, as case 1 (the
  // error) of a WASI result. A trap would show up here instead.
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)->bits, 1u);
  EXPECT_EQ((*refused)->payload(), ComponentValue::case_of(0, ComponentValue::scalar(1)));  // last-operation-failed
  EXPECT_EQ(lines.size(), 1u);
}

TEST(WasiStreams, AWriteLongerThanCheckWritePermitsFailsTheStream) {
  std::vector<std::string> lines;
  Linker linker;
  add_wasi(linker, [&](std::string_view stream, std::string_view line) { lines.push_back(std::string(stream) + ": " + std::string(line)); });
  const HostFunction* write = linker.find("wasi:io/streams@0.2.12")->find("[method]output-stream.write");
  ASSERT_NE(write, nullptr);
  // A list<u8> is carried in `text`, so `bits` stays 0 and `items` empty.
  auto bytes = [](std::string text) { return ComponentValue{0, std::move(text), {}}; };  // a list<u8>
  // The permit's worth: one full line, then a line of its own after the line feed.
  auto full = write->body(std::vector{ComponentValue::scalar(1), bytes(std::string(max_output_line, 'a'))});
  ASSERT_TRUE(full);
  EXPECT_EQ(**full, ComponentValue::ok());
  auto two = write->body(std::vector{ComponentValue::scalar(1), bytes("\nb\nc")});
  ASSERT_TRUE(two);
  // The first write was cut into a line at its full length, so the line feed that opens the second
  // ends a new, empty line. Then `b` is complete, and `c` waits for its own line feed.
  EXPECT_EQ(lines, (std::vector<std::string>{"stdout: " + std::string(max_output_line, 'a'), "stdout: ", "stdout: b"}));
  auto refused = write->body(std::vector{ComponentValue::scalar(1), bytes(std::string(max_output_line + 1, 'x'))});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)->bits, 1u);
  EXPECT_EQ((*refused)->payload(), ComponentValue::case_of(0, ComponentValue::scalar(1)));  // last-operation-failed
  // The refused write neither adds a line nor pushes out the `c` still held back.
  EXPECT_EQ(lines.size(), 3u);
}

// What WASI withholds: folders, the network, standard input and terminals; and nothing waits.
class WasiDenied : public Wasi {
 protected:
  std::string fixture_name() const override { return "wasi-denied.wasm"; }
};

TEST_P(WasiDenied, NoFolderIsOpened) { EXPECT_EQ(call("preopens"), ComponentValue::scalar(0)); }

TEST_P(WasiDenied, SocketsAndNameLookupsAreRefused) {
  // The outer 1 is the error case of the result, the inner 1 is `access-denied` in the error codes
  // of wasi:sockets/network.
  const ComponentValue access_denied = ComponentValue::case_of(1, ComponentValue::scalar(1));
  for (bool ipv6 : {false, true}) {
    EXPECT_EQ(call("tcp", {ComponentValue::boolean(ipv6)}), access_denied) << ipv6;
    EXPECT_EQ(call("udp", {ComponentValue::boolean(ipv6)}), access_denied) << ipv6;
  }
  // A literal address would need no name server, yet it is refused like a name.
  for (std::string host : {"localhost", "127.0.0.1", "example.com"})
    EXPECT_EQ(call("lookup", {ComponentValue::string(host)}), access_denied) << host;
}

TEST_P(WasiDenied, PollReportsEveryPollableReadyAtOnce) {
  // The guest subscribes to waits of an hour, blocks on each and checks that each is ready.
  for (std::uint32_t count : {0u, 1u, 5u, 64u})
    for (bool instant : {false, true}) {
      // The guest returns the indices of the ready pollables, which must be all of them in order:
      // a count of 5 gives 0, 1, 2, 3, 4, and a count of 0 gives an empty list.
      ComponentValue expected = ComponentValue::aggregate({});
      for (std::uint32_t i = 0; i < count; ++i) expected.items.push_back(ComponentValue::scalar(i));
      EXPECT_EQ(call("poll-all", {ComponentValue::scalar(count), ComponentValue::boolean(instant)}), expected) << count << " " << instant;
    }
}

TEST_P(WasiDenied, StandardInputIsClosed) {
  // `closed` has no payload, so it is the bare index 1 inside the error case, unlike
  // last-operation-failed, which is case 0 and carries an error.
  const ComponentValue closed = ComponentValue::case_of(1, ComponentValue::scalar(1));  // stream-error `closed`
  for (bool blocking : {false, true})
    for (bool skip : {false, true})
      EXPECT_EQ(call("stdin", {ComponentValue::boolean(blocking), ComponentValue::boolean(skip)}), closed) << blocking << " " << skip;
}

TEST_P(WasiDenied, NoStreamIsATerminal) { EXPECT_EQ(call("terminals"), ComponentValue::scalar(0)); }

TEST_P(WasiDenied, ADescriptorCannotBeForged) {
  // No descriptor is ever handed out, so any handle the mod makes up traps before the host runs.
  for (std::uint32_t handle : {0u, 1u, 2u, 1000u}) {
    // Reloads before each forged call, so that a failure can't be left over from the trap before
    // it.
    SetUp();
    auto stat = instance->call("forged-stat", std::vector{ComponentValue::scalar(handle)});
    ASSERT_FALSE(stat) << handle;
    // The error must speak of the handle, otherwise a failure for some other reason would pass as
    // a refusal.
    EXPECT_NE(stat.error().full().find("handle"), std::string::npos) << stat.error().full();
    SetUp();
    auto open = instance->call("forged-open", std::vector{ComponentValue::scalar(handle), ComponentValue::string("/etc/passwd")});
    ASSERT_FALSE(open) << handle;
  }
}

// Parameterised tests belong to the fixture class they name, so each derived fixture needs its own
// instantiation; this one does not cover WasiDenied.
INSTANTIATE_TEST_SUITE_P(Engines, Wasi, testing::all_engines, testing::engine_param_name);
INSTANTIATE_TEST_SUITE_P(Engines, WasiDenied, testing::all_engines, testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::wasm

namespace brenvik::server_mods::wasm {
namespace {

// A module built with the C library for WASI, through the preview-1 adapter: it imports the
// filesystem, poll, stdin and terminal interfaces with their full types.
class WasiLibc : public Wasi {
 protected:
  std::string fixture_name() const override { return "wasi-libc.wasm"; }
};

TEST_P(WasiLibc, LinksAndRunsWithNothingGranted) {
  EXPECT_EQ(call("open-file").bits, 76u);  // ENOTCAPABLE: no folder is opened, so no path is reachable
  EXPECT_EQ(call("read-stdin"), ComponentValue::scalar(1));
  EXPECT_EQ(call("sleep-hour"), ComponentValue::scalar(0));  // returns at once
  EXPECT_EQ(call("stdout-tty"), ComponentValue::scalar(0));
  EXPECT_EQ(call("hello"), ComponentValue::scalar(0));
  // Comparing the whole vector also shows that the calls before `hello` printed nothing.
  EXPECT_EQ(lines, std::vector<std::string>{"stdout: hello from the C library"});
}

INSTANTIATE_TEST_SUITE_P(Engines, WasiLibc, testing::all_engines, testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::wasm
