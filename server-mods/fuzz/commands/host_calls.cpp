// Fuzz entry point: bytes become calls of the host functions with any values of their parameter
// types (through host_bodies, below the ABI), with the queued commands applied on a test server
// between calls. No crash; every refusal is a text; the command budget, the log budget and the
// registry's bounds hold.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/commands/budget.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/host/interface.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::server_mods;
using wasm::ComponentValue;

namespace {

// Calls abort instead of using assert, so the checks also hold in builds with NDEBUG, and the
// fuzzer reports the failure as a crash of the current input.
void require(bool held) {
  if (!held) std::abort();
}

// The bytes, read from the front; past their end every read is zero.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::uint8_t byte() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    return b;
  }
  std::uint32_t u32() { return byte() | (byte() << 8) | (std::uint32_t(byte()) << 16) | (std::uint32_t(byte()) << 24); }
  bool done() const { return bytes.empty(); }
};

// Bytes below 200 choose a listed value: byte 28 gives 28 % 18 = 10, which is 200, exactly the
// player range set in the entry point, with 199.9 and 200.1 on either side. Higher bytes take the
// bit pattern of the next 32 bits as it is, so odd NaNs and subnormals occur too.
float any_f32(Reader& r) {
  static const float picks[] = {0, 1, -1, 0.5f, 10, 10.5f, 50, 100, 120, 199.9f, 200, 200.1f, 99999.9f, 100000,
                                1e6f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
  const std::uint8_t b = r.byte();
  if (b < 200) return picks[b % std::size(picks)];
  return std::bit_cast<float>(r.u32());
}

// Byte 17 picks 17 % 15 = 2, "BANSHEE", which matches the view's "banshee" only after
// lower-casing. From 128 on the string is raw: 128 gives no bytes, 254 gives 126.
std::string any_string(Reader& r) {
  static const char* picks[] = {"", "banshee", "BANSHEE", "saloon01", "MP", "ak47", "rocket", "city:barrier",
                                "barrier", "ped_cop", "a\tb", "a\u0085b", "..", "cast/boss", "\xc3\xa9"};
  const std::uint8_t b = r.byte();
  if (b < 128) return picks[b % std::size(picks)];
  std::string raw;
  const std::size_t n = b == 255 ? 70'000 : (b - 128);  // now and then longer than a value may be
  // Past the input's end 'x' fills the rest, so one byte of 255 is enough for a full-length string
  // without 70,000 bytes of input.
  for (std::size_t i = 0; i < n; ++i) raw += static_cast<char>(r.done() ? 'x' : r.byte());
  return core::decode_utf8_lossy(raw);  // lifted strings are always UTF-8
}

// Walks the type depth first and builds a value of its shape, taking bytes as it goes. Once the
// input is used up every read is zero, which makes lists empty, options none and variants their
// first case, so the walk soon ends.
ComponentValue any_value(Reader& r, const wasm::Types& types, wasm::TypeRef t, int depth = 0) {
  if (t.is_prim) {
    switch (t.prim) {
      case wasm::Prim::bool_: return ComponentValue::boolean(r.byte() & 1);
      case wasm::Prim::u8: return ComponentValue::scalar(r.byte());
      case wasm::Prim::u32: {
        const std::uint8_t b = r.byte();
        // Byte 9 gives 1, the id of the one player in the view; the other small numbers mostly
        // name nobody.
        return ComponentValue::scalar(b < 240 ? b % 8 : r.u32());  // mostly a few handles and players
      }
      case wasm::Prim::f32: return ComponentValue::f32(any_f32(r));
      case wasm::Prim::string: return ComponentValue::string(any_string(r));
      default: return ComponentValue::scalar(r.u32());
    }
  }
  return std::visit(
      [&](const auto& def) -> ComponentValue {
        using T = std::decay_t<decltype(def)>;
        std::vector<ComponentValue> items;
        if constexpr (std::is_same_v<T, wasm::RecordType>) {
          for (const auto& f : def.fields) items.push_back(any_value(r, types, f.type, depth + 1));
          return ComponentValue::aggregate(std::move(items));
        } else if constexpr (std::is_same_v<T, wasm::TupleType>) {
          for (const auto& e : def.elements) items.push_back(any_value(r, types, e, depth + 1));
          return ComponentValue::aggregate(std::move(items));
        } else if constexpr (std::is_same_v<T, wasm::ListType>) {
          const std::uint8_t b = r.byte();
          // Lists nested more than two levels down stay empty, since 1100 elements at every level
          // would multiply beyond memory and time. The length byte is read before the depth is
          // looked at.
          const std::size_t n = depth > 2 ? 0 : (b == 255 ? 1100 : b % 20);  // now and then past a limit
          for (std::size_t i = 0; i < n; ++i) items.push_back(any_value(r, types, def.element, depth + 1));
          return ComponentValue::aggregate(std::move(items));
        } else if constexpr (std::is_same_v<T, wasm::VariantType>) {
          const std::uint32_t c = r.byte() % def.cases.size();
          if (!def.cases[c].type) return ComponentValue::case_of(c);
          return ComponentValue::case_of(c, any_value(r, types, *def.cases[c].type, depth + 1));
        } else if constexpr (std::is_same_v<T, wasm::OptionType>) {
          if (!(r.byte() & 1)) return ComponentValue::none();
          return ComponentValue::some(any_value(r, types, def.element, depth + 1));
        } else if constexpr (std::is_same_v<T, wasm::EnumType>) {
          return ComponentValue::case_of(r.byte() % def.names.size());
        } else {
          return ComponentValue{};
        }
      },
      types.at(t.id));
}

// Made once and shared by all inputs, because writing a disc image and starting a server for each
// would be slow.
struct World {
  testkit::TempDir dir;
  assets::AssetFs disc;
  net::server::Server server;
  wasm::Types types;
  HostTypes host;
  std::vector<Signature> signatures;
};

World& world() {
  // Held by a pointer that is never deleted, so no destructor runs at exit. The steps depend on
  // each other: the image is written before it is opened, the disc is in place before the server
  // is made from it, and the host types exist before their signatures.
  static World* w = [] {
    auto* made = new World;
    const std::filesystem::path image = made->dir / "sample.iso";
    require(testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image).has_value());
    auto opened = testkit::open_disc_fs(image);
    require(opened.has_value());
    made->disc = std::move(*opened);
    made->server = testkit::net::make_test_server(made->disc);
    made->host = define_host_types(made->types);
    for (Signature& s : host_signatures(made->host))
      if (s.name != "storage-get" && s.name != "storage-set") made->signatures.push_back(std::move(s));
    core::log::set_filter(core::log::parse_filter("", core::log::Level::off));
    return made;
  }();
  return *w;
}

}  // namespace

// Each input gets a fresh mod state, but the server keeps what earlier inputs left in it, so the
// bounds checked at the end cover the whole run so far.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  ModState state;
  state.name = "fuzz";
  // One player at the origin, and two car models that any_string can also pick, so that spawns can
  // pass the checks as well as be refused.
  state.view.players = {{1, "ann", {0, 0, 0}, false, 100}};
  state.view.car_models = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"banshee", "saloon01"});
  state.view.player_range = 200;
  Reader r{std::span(data, size)};
  begin_mod_call(state);
  for (int calls = 0; !r.done() && calls < 10'000; ++calls) {
    const std::uint8_t op = r.byte();
    if (op == 255) {  // the call ends: its commands are applied
      // Applying comes before end_mod_call, as apply.hpp demands. The clear afterwards is needed
      // because a moved-from vector has no guaranteed content.
      apply_mod_commands(w.server, state, std::move(state.commands));
      state.commands.clear();
      end_mod_call(state);
      begin_mod_call(state);
      continue;
    }
    const Signature& sig = w.signatures[op % w.signatures.size()];
    std::vector<ComponentValue> args;
    for (const auto& p : sig.type.params) args.push_back(any_value(r, w.types, p.type));
    auto body = host_bodies(state, sig.name);
    require(static_cast<bool>(body));
    auto result = body(args);
    if (!result) {  // only the command budget fails a call
      const std::string text = result.error().full();
      // The texts are compared word for word, so a change to the limits or the wording in the
      // budget must be made here too. Commands queued before the failing one are still applied
      // below, and a new call begins.
      require(text == "more than 4096 commands in one call" || text == "more than 1048576 bytes of commands in one call");
      apply_mod_commands(w.server, state, std::move(state.commands));
      state.commands.clear();
      end_mod_call(state);
      begin_mod_call(state);
      continue;
    }
    if (sig.type.result && *sig.type.result == w.host.result_unit_string) {
      // A function of this result type must return a value: case 0 is success, case 1 a refusal
      // that has to carry a non-empty text.
      require(result->has_value());
      const ComponentValue& v = **result;
      require(v.bits == 0 || (v.bits == 1 && v.has_payload() && !v.payload().text.empty()));
    }
    require(state.commands.size() <= max_commands_per_call);
    require(state.call_command_bytes <= max_command_bytes_per_call);
    require(state.call_log_lines <= max_log_lines_per_call);
  }
  // Applies what was queued since the last 255 byte or budget failure; without it the final
  // commands would never reach the server.
  apply_mod_commands(w.server, state, std::move(state.commands));
  end_mod_call(state);
  // The owner name must equal state.name, here and in the vehicle count below, or the counts would
  // find nothing and the checks would pass emptily.
  const net::server::EntityOwner owner = net::server::entity_owner::Mod{"fuzz"};
  require(net::server::count_entities(w.server.registry->entities, owner) <= net::server::max_entities_per_owner);
  std::size_t vehicles = 0;
  for (const auto& v : w.server.mod_vehicles->vehicles) vehicles += v.mod == "fuzz";
  require(vehicles <= net::server::max_mod_vehicles);
  return 0;
}
