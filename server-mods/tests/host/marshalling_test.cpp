// The canonical ABI of every host type, driven through the probe mod: arguments lifted from the
// guest's core values and memory, results lowered into its memory, and the faults that trap.
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/limits.hpp"
#include "host/probe.hpp"

namespace brenvik::server_mods::testing {
namespace {

using wasm::ComponentValue;
using V = ComponentValue;

// Drives host imports through a guest that passes on raw core values, and checks both directions
// of the conversion. A call takes flat arguments as 64-bit words plus an Image of bytes for the
// guest's arena; the host body's view of the arguments is recorded in mod->calls, and its answer
// is taken from mod->replies and lowered to the address in ret. Tests compare the recorded values,
// read the lowered bytes back from guest memory, or look for a trap's text. Probe::open must run
// before a call and again after a trap, because a trapped mod accepts no more calls.
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Also stands for u8 values in the expectations, such as colour channels: a scalar is compared by
// its number, not by its declared width.
V u(std::uint32_t v) { return V::scalar(v); }
V fl(float v) { return V::f32(v); }
V s(std::string t) { return V::string(std::move(t)); }
// Records, tuples and lists are all aggregates, so this builds each of them; rec({}) is the empty
// list.
V rec(std::vector<V> items) { return V::aggregate(std::move(items)); }
V vec3(float x, float y, float z) { return rec({fl(x), fl(y), fl(z)}); }

// Bytes laid out in the probe's arena before a call.
struct Image {
  // Offsets into this vector count from the start of the arena, but pointers stored in it must be
  // absolute guest addresses: put32(0, a + 32) points at what put(32, ...) wrote.
  std::vector<std::uint8_t> bytes;
  // Copies the host's byte order, which has to be little-endian to match WebAssembly memory.
  // Returns the image so that calls can be chained.
  Image& put32(std::size_t at, std::uint32_t v) {
    grow(at + 4);
    std::memcpy(bytes.data() + at, &v, 4);
    return *this;
  }
  Image& putf(std::size_t at, float v) { return put32(at, std::bit_cast<std::uint32_t>(v)); }
  Image& put8(std::size_t at, std::uint8_t v) {
    grow(at + 1);
    bytes[at] = v;
    return *this;
  }
  // Writes no terminating zero; the length travels as a separate argument or field.
  Image& put(std::size_t at, std::string_view text) {
    grow(at + text.size());
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return *this;
  }
  // Never shrinks, so fields can be written in any order. Gaps are filled with zeros, which makes
  // padding and fields left out read as 0.
  void grow(std::size_t n) {
    if (bytes.size() < n) bytes.resize(n);
  }
};

// The default result of every host function that returns one.
V default_reply(const wasm::Types& types, wasm::TypeRef type) {
  // Covers floats too, as zero has the same bits in each primitive type.
  if (type.is_prim) return V::scalar(0);
  const auto& def = types.at(type.id);
  if (std::holds_alternative<wasm::RecordType>(def)) {
    // A record needs a value for each field in declared order, so nested types are resolved
    // through the same type table.
    std::vector<V> fields;
    for (const auto& f : std::get<wasm::RecordType>(def).fields) fields.push_back(default_reply(types, f.type));
    return rec(fields);
  }
  return V::case_of(0);  // none, ok, or the empty list's zero length
}

class Probe : public wasm::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base SetUp returns only from the base, so it has to be asked for here before
    // loading anything.
    if (!IsSkipped()) open("probe.wasm");
  }

  // Starts a fresh mod with default replies and learns where its arena lies. Tests call it again
  // to change the fixture or to replace a mod that has trapped; mod, arena and ret then change
  // together, so addresses computed earlier must not be reused.
  void open(std::string_view fixture) {
    auto m = load_mod(fixture, GetParam());
    ASSERT_TRUE(m) << m.error().full();
    mod = std::move(*m);
    for (const Signature& sig : host_signatures(mod->types))
      if (sig.type.result) mod->replies[std::string(sig.name)] = default_reply(mod->linker.types(), *sig.type.result);
    // Functions that return lists get an empty aggregate in place of the generic default set
    // above.
    mod->replies["players"] = rec({});
    mod->replies["vehicles"] = rec({});
    mod->replies["entities"] = rec({});
    mod->replies["events"] = rec({});
    mod->replies["pickups-taken"] = rec({});
    ASSERT_TRUE(mod->instance->call("start", {}));
    ASSERT_EQ(mod->logs.size(), 1u);
    // The guest's start export logs one line: six characters of prefix, then the arena's address
    // in hexadecimal.
    arena = static_cast<std::uint32_t>(std::stoull(mod->logs[0].substr(6), nullptr, 16));
    // Results land 32 KiB above the arena's start, clear of the images, which stay below 1 KiB.
    ret = arena + 0x8000;
    // Drops the start line, so that tests see just the lines of their own calls.
    mod->logs.clear();
  }

  // Calls an import through the probe and returns the arguments the host body saw.
  std::vector<V> lifted(std::string_view import, const std::vector<std::uint64_t>& args, const Image& image = {}) {
    // Forgets earlier calls, so that the count below is that of this call alone.
    mod->calls.clear();
    auto r = probe_call(*mod, import, args, image.bytes);
    EXPECT_TRUE(r) << import << ": " << r.error().full();
    // Indexing creates an empty entry if the host body was never reached; the size check then
    // reports 0 and the caller compares against an empty list.
    auto& calls = mod->calls[std::string(import)];
    EXPECT_EQ(calls.size(), 1u) << import;
    return calls.empty() ? std::vector<V>{} : calls.back();
  }

  // Success becomes the text "no trap", so a caller that searches for a fault's message fails and
  // prints what happened.
  std::string trap(std::string_view import, const std::vector<std::uint64_t>& args, const Image& image = {}) {
    auto r = probe_call(*mod, import, args, image.bytes);
    return r ? std::string("no trap") : r.error().full();
  }

  // Fetched anew on each use, because the guest can grow its memory between calls and a kept span
  // would have the old size.
  std::span<std::uint8_t> memory() { return mod->instance->memory(); }
  // Takes an address at any alignment, but it must lie inside guest memory with four bytes to
  // spare, as nothing here checks it.
  std::uint32_t read32(std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, memory().data() + at, 4);
    return v;
  }
  float readf(std::uint32_t at) { return std::bit_cast<float>(read32(at)); }
  // Expects a pointer and a byte length at the given address, and returns the bytes as they are,
  // so it suits guests that use UTF-8.
  std::string read_string(std::uint32_t at) {
    const std::uint32_t p = read32(at), n = read32(at + 4);
    return std::string(reinterpret_cast<const char*>(memory().data() + p), n);
  }

  std::unique_ptr<LoadedMod> mod;
  std::uint32_t arena = 0, ret = 0;
};

TEST_P(Probe, ScalarsAndFlatAggregatesAreLifted) {
  const std::uint32_t a = arena;
  struct Case {
    std::string_view import;
    std::vector<std::uint64_t> args;
    Image image;
    std::vector<V> expected;
  };
  // Arguments are in flattened form: a string is pointer and length, an option is a discriminant
  // and its payload, and ret comes last where the result goes to memory. Payload slots are passed
  // even when unused, so chat ignores the 999 after discriminant 0, and behave's case 1 still has
  // four zeros. The u8 in set-time keeps the low byte of 300, which is 300 - 256 = 44. In
  // set-interactions one 20-byte element holds two strings and a float.
  const std::vector<Case> cases = {
      {"take-weapon", {0xdeadbeef}, {}, {u(0xdeadbeef)}},
      {"set-health", {3, bits(0.5f)}, {}, {u(3), fl(0.5f)}},
      {"restrain", {1, 2}, {}, {u(1), V::boolean(true)}},  // any non-zero byte is true
      {"restrain", {1, 0}, {}, {u(1), V::boolean(false)}},
      {"teleport", {7, bits(1.5f), bits(-2.0f), bits(3.25f)}, {}, {u(7), vec3(1.5f, -2.0f, 3.25f)}},
      {"log", {a, 5}, Image{}.put(0, "hello"), {}},
      {"chat", {1, 42, a, 2}, Image{}.put(0, "hi"), {V::some(u(42)), s("hi")}},
      {"chat", {0, 999, a, 0}, {}, {V::none(), s("")}},
      {"send", {0, 0, a, 2, a + 2, 3}, Image{}.put(0, "abxyz"), {V::none(), s("ab"), s("xyz")}},
      {"kick", {9, a, 3}, Image{}.put(0, "bye"), {u(9), s("bye")}},
      {"set-skin", {4, 1, a, 5}, Image{}.put(0, "ped01"), {u(4), V::some(s("ped01"))}},
      {"set-time", {1, 300, 1, bits(0.25f), ret}, {}, {V::some(u(44)), V::some(fl(0.25f))}},  // u8 wraps
      {"set-weather", {0, bits(9.0f), ret}, {}, {V::none()}},
      {"give-weapon", {2, a, 6, 17, ret}, Image{}.put(0, "pistol"), {u(2), s("pistol"), u(17)}},
      {"behave", {5, 2, bits(1), bits(2), bits(3), 1, ret}, {},
       {u(5), V::case_of(2, rec({vec3(1, 2, 3), V::boolean(true)}))}},
      {"behave", {5, 1, 0, 0, 0, 0, ret}, {}, {u(5), V::case_of(1)}},
      {"say", {3, a, 4, bits(2.5f), ret}, Image{}.put(0, "oi!!"), {u(3), s("oi!!"), fl(2.5f)}},
      {"drive-to", {8, bits(10), bits(0), bits(-10), ret}, {}, {u(8), vec3(10, 0, -10)}},
      {"tag", {8, 1, a, 3, ret}, Image{}.put(0, "red"), {u(8), V::some(s("red"))}},
      {"place", {6, bits(1), bits(2), bits(3), bits(0.5f), ret}, {}, {u(6), vec3(1, 2, 3), fl(0.5f)}},
      {"place-pickup", {1, a, 5, 1, 30, bits(4), bits(5), bits(6), ret}, Image{}.put(0, "rifle"),
       {u(1), s("rifle"), V::some(u(30)), vec3(4, 5, 6)}},
      {"storage-set", {a, 3, 1, a + 3, 2}, Image{}.put(0, "keyv1"), {s("key"), V::some(s("v1"))}},
      {"storage-get", {a, 3, ret}, Image{}.put(0, "key"), {s("key")}},
      {"spawn-vehicle", {11, a, 4, bits(1), bits(2), bits(3), bits(0.25f), 1, bits(7), bits(8), bits(9), 1, ret},
       Image{}.put(0, "taxi"), {u(11), s("taxi"), vec3(1, 2, 3), fl(0.25f), V::some(vec3(7, 8, 9)), V::boolean(true)}},
      {"move-along", {9, a, 2, bits(4.0f), 2, 1, bits(0.5f), 1, 0, ret},
       Image{}.putf(0, 1).putf(4, 2).putf(8, 3).putf(12, 4).putf(16, 5).putf(20, 6),
       {u(9), rec({vec3(1, 2, 3), vec3(4, 5, 6)}), fl(4.0f), V::case_of(2),
        V::some(rec({fl(0.5f), V::boolean(true), V::boolean(false)}))}},
      {"set-interactions", {4, a, 1, ret},
       Image{}.put32(0, a + 32).put32(4, 4).put32(8, a + 36).put32(12, 5).putf(16, 2.5f).put(32, "doorEnter"),
       {u(4), rec({rec({s("door"), s("Enter"), fl(2.5f)})})}},
  };
  for (const Case& c : cases) {
    // The text given to log is checked in mod->logs instead of mod->calls. It is the first line
    // there, because the probe adds a line of its own after the call.
    if (c.import == "log") {
      mod->logs.clear();
      ASSERT_TRUE(probe_call(*mod, c.import, c.args, c.image.bytes));
      ASSERT_FALSE(mod->logs.empty());
      EXPECT_EQ(mod->logs.front(), "hello");
      continue;
    }
    EXPECT_EQ(lifted(c.import, c.args, c.image), c.expected) << c.import;
  }
}

// spawn's 22 flat values do not fit the 16 of a call: they come through a parameter block.
TEST_P(Probe, SpawnTakesItsArgumentsFromAParameterBlock) {
  // (handle u32, entity) laid out: handle 0; entity at 4: kind variant (disc at 4, payload at 8:
  // marker = beam 8, radius 12, color 16..19), position 20..31, yaw 32, behaviour (disc 36,
  // payload 40: vec3 40..51, run 52), interactions 56 (ptr, len), label 64 (disc, string at 68).
  const std::uint32_t block = 0x100;
  // The block starts 0x100 into the arena, so image offsets use block while stored pointers add
  // arena. The interaction at 0x200 takes 20 bytes: "buy" at 0x310 with length 3, "it" at 0x313
  // with length 2, and the float at 0x210. The label is the four bytes at 0x300.
  Image image;
  image.put32(block + 0, 77)
      .put8(block + 4, 2)
      .put8(block + 8, 1)
      .putf(block + 12, 1.5f)
      .put8(block + 16, 255).put8(block + 17, 128).put8(block + 18, 0).put8(block + 19, 64)
      .putf(block + 20, 10).putf(block + 24, 20).putf(block + 28, 30)
      .putf(block + 32, 0.75f)
      .put8(block + 36, 2)
      .putf(block + 40, 1).putf(block + 44, 2).putf(block + 48, 3).put8(block + 52, 0)
      .put32(block + 56, arena + 0x200).put32(block + 60, 1)
      .put8(block + 64, 1).put32(block + 68, arena + 0x300).put32(block + 72, 4)
      .put32(0x200, arena + 0x310).put32(0x204, 3).put32(0x208, arena + 0x313).put32(0x20c, 2).putf(0x210, 1.25f)
      .put(0x300, "Shop").put(0x310, "buyit");
  const V expected_entity = rec({
      V::case_of(2, rec({V::boolean(true), fl(1.5f), rec({u(255), u(128), u(0), u(64)})})),
      vec3(10, 20, 30),
      fl(0.75f),
      V::case_of(2, rec({vec3(1, 2, 3), V::boolean(false)})),
      rec({rec({s("buy"), s("it"), fl(1.25f)})}),
      V::some(s("Shop")),
  });
  // Two core arguments are left: the block's address in place of the parameters, then the return
  // area.
  const auto args = lifted("spawn", {arena + block, ret}, image);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], u(77));
  EXPECT_EQ(args[1], expected_entity);
  EXPECT_EQ(read32(ret), 0u);  // ok
}

// spawn-model's 16 flat values are exactly the limit: they come as core arguments.
TEST_P(Probe, SpawnModelTakesExactlySixteenFlatArguments) {
  const std::uint32_t a = arena;
  Image image;
  // The list at 0x40 has two string pairs of 8 bytes each, for the two bytes at 0x60 and the three
  // at 0x62.
  image.put(0, "crate").put32(0x40, a + 0x60).put32(0x44, 2).put32(0x48, a + 0x62).put32(0x4c, 3).put(0x60, "ab").put(0x62, "cde");
  // Sixteen values precede ret, which is not counted among the parameters. The last option has
  // discriminant 1 and length 0, so it must arrive as a present, empty string and not as none.
  const auto args = lifted("spawn-model", {21, a, 5, bits(1), bits(2), bits(3), bits(0.5f), bits(2.0f), a + 0x40, 2, 1,
                                           1, bits(80.0f), 1, a + 5, 0, ret},
                           image);
  const V model = rec({s("crate"), vec3(1, 2, 3), fl(0.5f), fl(2.0f), rec({s("ab"), s("cde")}), V::boolean(true),
                       V::some(fl(80.0f)), V::some(s(""))});
  EXPECT_EQ(args, (std::vector<V>{u(21), model}));
}

TEST_P(Probe, ResultsAreLoweredIntoTheReturnArea) {
  // players: list<player-info>, each 32 bytes: id 0, name 4 (ptr, len), position 12, driving 24, health 28.
  mod->replies["players"] = rec({rec({u(5), s("Ada"), vec3(1, 2, 3), V::boolean(true), fl(90)}),
                                 rec({u(6), s("Bob"), vec3(4, 5, 6), V::boolean(false), fl(50)})});
  ASSERT_TRUE(probe_call(*mod, "players", {ret}));
  // The return area holds the list's address and its count; the elements lie in memory that the
  // guest allocated.
  const std::uint32_t list = read32(ret);
  ASSERT_EQ(read32(ret + 4), 2u);
  EXPECT_EQ(list % 4, 0u);
  EXPECT_EQ(read32(list), 5u);
  EXPECT_EQ(read_string(list + 4), "Ada");
  EXPECT_EQ(readf(list + 12), 1.0f);
  EXPECT_EQ(readf(list + 20), 3.0f);
  EXPECT_EQ(memory()[list + 24], 1);
  EXPECT_EQ(readf(list + 28), 90.0f);
  // The second element starts at 32, so its name is at 32 + 4 = 36 and its driving flag at 32 + 24
  // = 56.
  EXPECT_EQ(read32(list + 32), 6u);
  EXPECT_EQ(read_string(list + 36), "Bob");
  EXPECT_EQ(memory()[list + 56], 0);

  // sky: palette option<u8> at 0 (payload 1), night at 4 (payload 8), rain at 12 (payload 16).
  mod->replies["sky"] = rec({V::some(u(3)), V::none(), V::some(fl(0.5f))});
  ASSERT_TRUE(probe_call(*mod, "sky", {ret}));
  EXPECT_EQ(memory()[ret], 1);
  EXPECT_EQ(memory()[ret + 1], 3);
  // Just the discriminant is checked for none, since its payload bytes carry no meaning.
  EXPECT_EQ(memory()[ret + 4], 0);
  EXPECT_EQ(memory()[ret + 12], 1);
  EXPECT_EQ(readf(ret + 16), 0.5f);

  // events: world-event is 12 bytes: discriminant 0, payload at 4.
  mod->replies["events"] = rec({V::case_of(1, u(12)), V::case_of(2, rec({u(13), V::boolean(true)}))});
  ASSERT_TRUE(probe_call(*mod, "events", {ret}));
  const std::uint32_t events = read32(ret);
  ASSERT_EQ(read32(ret + 4), 2u);
  EXPECT_EQ(memory()[events], 1);
  EXPECT_EQ(read32(events + 4), 12u);
  // The second event starts at 12: its payload begins at 16 with the u32, and the flag follows at
  // 20.
  EXPECT_EQ(memory()[events + 12], 2);
  EXPECT_EQ(read32(events + 16), 13u);
  EXPECT_EQ(memory()[events + 20], 1);

  // pickups-taken: list<tuple<u32, u32>>.
  mod->replies["pickups-taken"] = rec({rec({u(4), u(40)})});
  ASSERT_TRUE(probe_call(*mod, "pickups-taken", {ret}));
  EXPECT_EQ(read32(read32(ret)), 4u);
  EXPECT_EQ(read32(read32(ret) + 4), 40u);

  // vehicle: option<string>; park-car: result<_, string> with the host's refusal as its err side.
  mod->replies["vehicle"] = V::some(s("taxi"));
  // The return area is reused by each call here, so a result must be read before the next call
  // overwrites it.
  ASSERT_TRUE(probe_call(*mod, "vehicle", {1, ret}));
  EXPECT_EQ(memory()[ret], 1);
  EXPECT_EQ(read_string(ret + 4), "taxi");
  mod->replies["park-car"] = V::err("no car model \"tank\"");
  ASSERT_TRUE(probe_call(*mod, "park-car", {arena, 4, bits(0), bits(0), bits(0), bits(0), ret}, Image{}.put(0, "tank").bytes));
  EXPECT_EQ(memory()[ret], 1);
  EXPECT_EQ(read_string(ret + 4), "no car model \"tank\"");

  // time: a scalar result comes back as the core result.
  mod->replies["time"] = V::f64(12.5);
  mod->logs.clear();
  ASSERT_TRUE(probe_call(*mod, "time", {}));
  // No return area is passed. The probe logs the core result as 16 hexadecimal digits, so the f64
  // is compared bit for bit: 12.5 is 4029000000000000.
  EXPECT_EQ(mod->logs.back(), "ret=" + fmt::format("{:016x}", std::bit_cast<std::uint64_t>(12.5)));

  // vehicles and entities: list<vehicle-info>, 24 bytes each.
  mod->replies["entities"] = rec({rec({u(3), vec3(1, 2, 3), fl(0.5f), fl(6)})});
  ASSERT_TRUE(probe_call(*mod, "entities", {ret}));
  EXPECT_EQ(read32(read32(ret)), 3u);
  // The last float follows a u32, three position floats and one more float: 4 + 12 + 4 = 20.
  EXPECT_EQ(readf(read32(ret) + 20), 6.0f);
}

TEST_P(Probe, FaultsInArgumentsTrapTheCall) {
  const std::uint32_t a = arena;
  struct Case {
    std::string_view import;
    std::vector<std::uint64_t> args;
    Image image;
    std::string_view trap;
  };
  // Addresses are picked so that one check fails at a time: 0xfffffff0 and 0xfffffffc are
  // multiples of 4, so they pass the alignment check and fail on bounds. A log of 0xffffffff bytes
  // from the arena would wrap to just below its start in 32-bit arithmetic, so the end must be
  // computed wider. The long move-along list claims 0x10000000 points of 12 bytes, or 3 GiB.
  // Discriminants 2 for chat and 3 for behave and move-along are the first past the valid ones.
  const std::vector<Case> cases = {
      {"log", {0xffffff00u, 16}, {}, "string pointer/length out of bounds of memory"},
      {"log", {a, 0xffffffffu}, {}, "string pointer/length out of bounds of memory"},
      {"log", {a, 2}, Image{}.put8(0, 0xff).put8(1, 0xfe), "string is not valid utf-8"},
      {"spawn", {a + 1, ret}, {}, "pointer not aligned"},
      {"spawn", {0xfffffff0u, ret}, {}, "pointer out of bounds"},
      {"sky", {ret + 2}, {}, "pointer not aligned"},
      {"sky", {0xfffffffcu}, {}, "pointer out of bounds"},
      {"chat", {2, 0, a, 0}, {}, "invalid option discriminant"},
      {"behave", {5, 3, 0, 0, 0, 0, ret}, {}, "invalid variant discriminant"},
      {"move-along", {9, a, 0, 0, 3, 0, 0, 0, 0, ret}, {}, "invalid enum discriminant"},
      {"move-along", {9, a + 2, 1, 0, 0, 0, 0, 0, 0, ret}, {}, "list pointer not aligned"},
      {"move-along", {9, a, 0x10000000u, 0, 0, 0, 0, 0, 0, ret}, {}, "list pointer/length out of bounds of memory"},

  };
  for (const Case& c : cases) {
    // A trapped mod cannot serve the next case, so each one gets a new instance and the addresses
    // of the table must hold for it as well.
    open("probe.wasm");
    const std::string text = trap(c.import, c.args, c.image);
    EXPECT_NE(text.find(c.trap), std::string::npos) << c.import << ": " << text;
    // The trap poisons the mod: nothing of it runs again.
    EXPECT_FALSE(mod->instance->call("start", {}));
  }
}

TEST_P(Probe, AListOfMoreElementsThanOneCallMayLiftTrapsTheCall) {
  // 2^20 + 1 points of zeros fit the probe's memory once it has grown by 16 MiB.
  ASSERT_TRUE(mod->instance->call("tick", std::vector{V::f32(4.0f)}));
  // The list takes 1048577 * 12 = 12582924 bytes from address 0. It has to fit, or the bounds
  // check would trap before the limit on elements is reached.
  ASSERT_GE(memory().size(), ((1u << 20) + 1) * 12u);
  const std::string text = trap("move-along", {9, 0, (1u << 20) + 1, 0, 0, 0, 0, 0, 0, ret});
  EXPECT_NE(text.find("list too long to lift"), std::string::npos) << text;
}

TEST_P(Probe, StringsOfMoreBytesThanOneCallMayLiftTrapTheCall) {
  // Every interaction names the same region of zeros (8 MiB less the room of the probe's own log
  // line after the call) twice: n elements lift nearly 16n MiB of strings from 20n bytes of list.
  ASSERT_TRUE(mod->instance->call("tick", std::vector{V::f32(4.0f)}));
  constexpr std::uint32_t region = (8u << 20) - 64;
  // The region is taken from the end of memory; this keeps it off the first 64 KiB of the arena,
  // where the image and the return area lie.
  ASSERT_GE(memory().size(), std::size_t{arena} + 0x10000 + region);
  const auto at = static_cast<std::uint32_t>(memory().size() - region);
  // Zero bytes are valid UTF-8, so the strings can fail on their size alone.
  std::memset(memory().data() + at, 0, region);
  // Builds n elements of 20 bytes that share one region. The budget counts the bytes copied out,
  // so sharing does not make them cheaper.
  auto interactions = [&](std::uint32_t n) {
    Image image;
    for (std::uint32_t i = 0; i < n; ++i)
      image.put32(20 * i, at).put32(20 * i + 4, region).put32(20 * i + 8, at).put32(20 * i + 12, region).putf(20 * i + 16, 1);
    return image;
  };
  // 64 MiB is the budget: four elements use it all, five pass it. The fuel pays for the copies.
  mod->fuel = std::int64_t{1} << 40;
  // Four elements lift 4 * 2 * 8388544 = 67108352 bytes, 512 below the budget.
  const auto ok = lifted("set-interactions", {4, arena, 4, ret}, interactions(4));
  ASSERT_EQ(ok.size(), 2u);
  ASSERT_EQ(ok[1].items.size(), 4u);
  // Looks at the second string of the last element, to show that the list was lifted to its end.
  EXPECT_EQ(ok[1].items[3].items[1].text.size(), region);
  // Ties the numbers above to the real limit: if it is lowered, this fails and the element counts
  // need another look.
  ASSERT_LE(std::uint64_t{4} * 2 * region, wasm::max_lifted_string_bytes);
  // A fifth element brings the sum to 83885440 bytes, past the 67108864 allowed.
  const std::string text = trap("set-interactions", {4, arena, 5, ret}, interactions(5));
  EXPECT_NE(text.find("strings too long to lift: more than 67108864 bytes in one call"), std::string::npos) << text;
  EXPECT_FALSE(mod->instance->call("start", {}));
}

TEST_P(Probe, AnAllocationFunctionThatReturnsUnusableMemoryTrapsTheCall) {
  for (const auto& [mode, text] : std::vector<std::pair<std::string, std::string>>{
           {"misaligned", "pointer not aligned"},
           {"outside", "pointer out of bounds"},
           {"reenter", "cannot enter component instance"}}) {
    open("probe.wasm");
    // The guest's message export switches its allocation function to the named mode, so this must
    // come before the call whose result needs memory.
    ASSERT_TRUE(mod->instance->call("message", std::vector{u(0), s("realloc"), s(mode)}));
    // A list with an element and a name needs guest memory, so lowering it has to go through the
    // allocation function.
    mod->replies["players"] = rec({rec({u(5), s("Ada"), vec3(1, 2, 3), V::boolean(true), fl(90)})});
    const std::string got = trap("players", {ret});
    EXPECT_NE(got.find(text), std::string::npos) << mode << ": " << got;
  }
}

TEST_P(Probe, ARefusalFromTheHostIsAnOrdinaryResult) {
  // An err reply is lowered like other results, with discriminant 1 and the text at 4. The call
  // succeeds, and the start call at the end shows that the mod still runs, unlike after a trap.
  mod->replies["remove"] = V::err("no such entity");
  ASSERT_TRUE(probe_call(*mod, "remove", {4, ret}));
  EXPECT_EQ(memory()[ret], 1);
  EXPECT_EQ(read_string(ret + 4), "no such entity");
  EXPECT_TRUE(mod->instance->call("start", {}));
}

TEST_P(Probe, ExportArgumentsAreLoweredIntoTheGuest) {
  mod->logs.clear();
  // These are the guest's exports, so the values go from host to guest. The text mixes characters
  // of one, two and four UTF-8 bytes, which shows a length counted in characters instead of bytes.
  ASSERT_TRUE(mod->instance->call("chat", std::vector{u(7), s("héllo 🙂")}));
  ASSERT_TRUE(mod->instance->call("player-died", std::vector{u(7), V::some(u(9))}));
  ASSERT_TRUE(mod->instance->call("player-died", std::vector{u(7), V::none()}));
  EXPECT_EQ(mod->logs, (std::vector<std::string>{"chat from 0000000000000007", "héllo 🙂", "died by 0000000000000009",
                                                 "died by none"}));
}

// One string as the guest stores it and as the host should see it, in UTF-8. The length counts
// bytes for UTF-8 and Latin-1 and 16-bit units for UTF-16; in the Latin-1 fixture the top bit of
// the length marks the string as UTF-16.
struct EncodingCase {
  std::string_view fixture;
  std::vector<std::uint8_t> bytes;
  std::uint32_t length;  // as the guest passes it
  std::string_view text;
};

TEST_P(Probe, StringsComeInTheEncodingTheComponentDeclares) {
  // The emoji U+1F642 is the surrogate pair d83d de42, stored low byte first. With two letters
  // before it that makes 8 bytes and length 4; in the last case one letter and the pair make 3
  // units, with the top bit set.
  const std::vector<EncodingCase> cases = {
      {"probe.wasm", {'h', 0xc3, 0xa9}, 3, "hé"},
      {"probe-utf16.wasm", {'h', 0, 0xe9, 0, 0x3d, 0xd8, 0x42, 0xde}, 4, "hé🙂"},
      {"probe-latin1.wasm", {'h', 0xe9}, 2, "hé"},
      {"probe-latin1.wasm", {'h', 0, 0x3d, 0xd8, 0x42, 0xde}, 3 | 0x80000000u, "h🙂"},
  };
  for (const auto& c : cases) {
    open(c.fixture);
    Image image;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) image.put8(i, c.bytes[i]);
    ASSERT_TRUE(probe_call(*mod, "log", {arena, c.length}, image.bytes)) << c.fixture;
    EXPECT_EQ(mod->logs.front(), c.text) << c.fixture;
    // And back: an export's string is lowered in the same encoding and logged by the guest.
    mod->logs.clear();
    // The characters decide the form on the way back: the emoji does not fit Latin-1, so that
    // string has to return as UTF-16.
    ASSERT_TRUE(mod->instance->call("player-joined", std::vector{u(1), s(std::string(c.text))})) << c.fixture;
    EXPECT_EQ(mod->logs, std::vector<std::string>{std::string(c.text)}) << c.fixture;
  }
}

TEST_P(Probe, BadStringsInEveryEncodingTrap) {
  // The first argument is an offset that the loop adds to the arena. Offset 1 gives an odd
  // address, refused by the Latin-1 fixture too, even without the UTF-16 bit. The units d800 and
  // dc00 are halves of a surrogate pair with no partner. A length of 0x7fffffff units means
  // 0xfffffffe bytes, far past the memory.
  const std::vector<std::tuple<std::string_view, std::vector<std::uint64_t>, std::vector<std::uint8_t>, std::string_view>> cases = {
      {"probe-utf16.wasm", {1, 2}, {}, "string pointer not aligned to 2"},
      {"probe-utf16.wasm", {0, 1}, {0x00, 0xd8}, "string is not valid utf-16"},
      {"probe-utf16.wasm", {0, 0x7fffffffu}, {}, "string pointer/length out of bounds of memory"},
      {"probe-latin1.wasm", {1, 2}, {}, "string pointer not aligned to 2"},
      {"probe-latin1.wasm", {0, 1 | 0x80000000u}, {0x00, 0xdc}, "string is not valid utf-16"},
  };
  for (const auto& [fixture, args, bytes, text] : cases) {
    open(fixture);
    Image image;
    for (std::size_t i = 0; i < bytes.size(); ++i) image.put8(i, bytes[i]);
    const std::string got = trap("log", {arena + args[0], args[1]}, image);
    EXPECT_NE(got.find(text), std::string::npos) << fixture << ": " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Probe, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::testing
