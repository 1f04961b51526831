// The canonical ABI's layout and lowering on a memory of the test's own: sizes, alignments and
// flat types of aggregates, and a list of records lowered in one piece against each record lowered
// on its own, in memory and in fuel.
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/abi.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/abi_detail.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using V = ComponentValue;

// A linear memory with a bump allocator that keeps every realloc call it was asked for.
class BumpMemory final : public GuestMemory {
 public:
  explicit BumpMemory(std::size_t size) : bytes_(size, 0xcc) {}
  std::span<std::uint8_t> bytes() override { return bytes_; }
  core::Result<std::uint32_t> realloc(std::uint32_t, std::uint32_t, std::uint32_t align, std::uint32_t size) override {
    next_ = (next_ + align - 1) / align * align;
    const std::uint32_t ptr = next_;
    next_ += size;
    calls.push_back({align, size, ptr});
    if (next_ > bytes_.size()) bytes_.resize(next_ + 4096, 0xcc);  // grows as memory.grow does
    return ptr;
  }
  struct Call {
    std::uint32_t align, size, ptr;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t next_ = 16;
};

TypeRef prim(Prim p) { return TypeRef::of(p); }

TEST(AbiLayout, AggregatesHaveTheirCanonicalSizeAlignmentAndFlatTypes) {
  Types types;
  const TypeRef small = types.add_value(RecordType{{{"a", prim(Prim::u8)}, {"b", prim(Prim::u32)}, {"c", prim(Prim::u16)}}});
  const TypeRef opt64 = types.add_value(OptionType{prim(Prim::f64)});
  const TypeRef res = types.add_value(ResultType{std::nullopt, prim(Prim::string)});
  const TypeRef mixed = types.add_value(VariantType{{{"f", prim(Prim::f32)}, {"n", prim(Prim::u64)}, {"none", std::nullopt}}});
  const TypeRef joined = types.add_value(VariantType{{{"f", prim(Prim::f32)}, {"i", prim(Prim::u32)}}});
  const TypeRef nested = types.add_value(TupleType{{small, opt64, prim(Prim::string)}});
  const TypeRef colours = types.add_value(EnumType{{"red", "green"}});
  struct Case {
    TypeRef type;
    std::uint32_t size, align;
    std::vector<ValType> flat;
  };
  const std::vector<Case> cases = {
      {small, 12, 4, {ValType::i32, ValType::i32, ValType::i32}},
      {opt64, 16, 8, {ValType::i32, ValType::f64}},
      {res, 12, 4, {ValType::i32, ValType::i32, ValType::i32}},
      {mixed, 16, 8, {ValType::i32, ValType::i64}},
      {joined, 8, 4, {ValType::i32, ValType::i32}},
      {nested, 40, 8, {ValType::i32, ValType::i32, ValType::i32, ValType::i32, ValType::f64, ValType::i32, ValType::i32}},
      {colours, 1, 1, {ValType::i32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(types, c.type));
    EXPECT_EQ(size_of(types, c.type), c.size);
    EXPECT_EQ(align_of(types, c.type), c.align);
    EXPECT_EQ(flatten(types, c.type), c.flat);
    FlatTypes in_place;  // the lifting's form, without a vector
    flatten(types, c.type, in_place);
    EXPECT_FALSE(in_place.overflow);
    EXPECT_EQ(std::vector<ValType>(in_place.types, in_place.types + in_place.size()), c.flat);
  }
  // Past a flat signature's size the in-place form says so.
  std::vector<Field> many;
  for (int i = 0; i < 20; ++i) many.push_back({fmt::format("f{}", i), prim(Prim::u32)});
  const TypeRef wide = types.add_value(OptionType{types.add_value(RecordType{many})});
  FlatTypes in_place;
  flatten(types, wide, in_place);
  EXPECT_TRUE(in_place.overflow);
  EXPECT_EQ(flatten(types, wide).size(), 21u);
}

// A player-like record: an id, a name, a nested position, a flag, an optional tag and a small list.
struct PlayerTypes {
  Types types;
  TypeRef vec3, player, list;
  PlayerTypes() {
    vec3 = types.add_value(RecordType{{{"x", prim(Prim::f32)}, {"y", prim(Prim::f32)}, {"z", prim(Prim::f32)}}});
    const TypeRef tag = types.add_value(OptionType{prim(Prim::string)});
    const TypeRef names = types.add_value(ListType{prim(Prim::string)});
    player = types.add_value(RecordType{{{"id", prim(Prim::u32)},
                                         {"name", prim(Prim::string)},
                                         {"at", vec3},
                                         {"in-car", prim(Prim::bool_)},
                                         {"health", prim(Prim::u16)},
                                         {"tag", tag},
                                         {"money", prim(Prim::s64)},
                                         {"friends", names}}});
    list = types.add_value(ListType{player});
  }
};

V player_value(std::uint32_t i) {
  std::vector<V> friends;
  for (std::uint32_t k = 0; k < i % 3; ++k) friends.push_back(V::string(fmt::format("friend{}-{}", i, k)));
  return V::aggregate({V::scalar(i), V::string(i % 5 == 0 ? fmt::format("plåyer{}☃", i) : fmt::format("player{}", i)),
                       V::aggregate({V::f32(float(i)), V::f32(-1.5f), V::f32(float(i) * 0.25f)}), V::boolean(i % 2 == 0),
                       V::scalar(100 + i), i % 4 == 0 ? V::none() : V::some(V::string(fmt::format("t{}", i))),
                       V::scalar(static_cast<std::uint64_t>(-std::int64_t{i})), V::aggregate(std::move(friends))});
}

TEST(AbiLowering, AListOfRecordsIsLaidOutAsEachRecordStoredOnItsOwn) {
  for (StringEncoding encoding : {StringEncoding::utf8, StringEncoding::utf16, StringEncoding::latin1_utf16}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    const PlayerTypes t;
    std::vector<V> items;
    for (std::uint32_t i = 0; i < 300; ++i) items.push_back(player_value(i));
    const V list = V::aggregate(items);
    const std::uint32_t size = size_of(t.types, t.player);
    ASSERT_EQ(size, 56u);

    // The list as one value, stored at an 8-byte slot at address 8.
    BumpMemory whole(64);
    const AbiContext wcx{t.types, &whole, encoding};
    ASSERT_TRUE(store(wcx, t.list, list, 8));

    // The same: the element block allocated as a list's is, then each record stored by itself.
    BumpMemory each(64);
    const AbiContext ecx{t.types, &each, encoding};
    const auto block = each.realloc(0, 0, align_of(t.types, t.player), size * items.size());
    ASSERT_TRUE(block);
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_TRUE(store(ecx, t.player, items[i], *block + i * size));
    const std::uint32_t slot[2] = {*block, static_cast<std::uint32_t>(items.size())};
    std::memcpy(each.bytes().data() + 8, slot, 8);

    EXPECT_EQ(whole.calls, each.calls);
    ASSERT_EQ(whole.bytes().size(), each.bytes().size());
    EXPECT_TRUE(std::equal(whole.bytes().begin(), whole.bytes().end(), each.bytes().begin()));

    // And it lifts back as it went in.
    const auto back = load(wcx, t.list, 8);
    ASSERT_TRUE(back) << back.error().full();
    ASSERT_EQ(back->items.size(), items.size());
    EXPECT_EQ(back->items[5].items[1].text, items[5].items[1].text);
    EXPECT_EQ(back->items[7].items[5].payload().text, "t7");
    EXPECT_EQ(back->items[299].items[7].items.size(), 2u);
  }
}

// A list of records is charged its elements and its strings' bytes, whether charged whole (records
// of scalars and strings, as the host's player-info) or string by string (records with options and
// lists inside): the same units as its records stored one by one, and the same memory. Too little
// fuel for a whole-charged list fails before anything is allocated.
TEST(AbiLowering, AListOfRecordsIsChargedItsElementsAndStringBytes) {
  PlayerTypes t;
  const TypeRef info = t.types.add_value(RecordType{{{"id", prim(Prim::u32)},
                                                     {"name", prim(Prim::string)},
                                                     {"position", t.vec3},
                                                     {"driving", prim(Prim::bool_)},
                                                     {"health", prim(Prim::f32)}}});
  const TypeRef infos = t.types.add_value(ListType{info});
  // Strings inside a nested record are charged whole too.
  const TypeRef inner = t.types.add_value(RecordType{{{"name", prim(Prim::string)}, {"x", prim(Prim::u32)}}});
  const TypeRef outer =
      t.types.add_value(RecordType{{{"id", prim(Prim::u32)}, {"inner", inner}, {"label", prim(Prim::string)}}});
  const TypeRef outers = t.types.add_value(ListType{outer});
  std::vector<V> info_items, player_items, outer_items;
  for (std::uint32_t i = 0; i < 64; ++i) {
    info_items.push_back(V::aggregate({V::scalar(i), V::string(fmt::format("plåyer{}", i)),
                                       V::aggregate({V::f32(1), V::f32(2), V::f32(3)}), V::boolean(true), V::f32(50)}));
    player_items.push_back(player_value(i));
  }
  for (std::uint32_t i = 0; i < 10; ++i)
    outer_items.push_back(V::aggregate({V::scalar(i), V::aggregate({V::string(fmt::format("ïnner{}", i)), V::scalar(3 * i)}),
                                        V::string(fmt::format("label{}", i))}));
  struct Case {
    TypeRef element, list;
    std::vector<V> items;
  };
  const std::vector<Case> cases = {
      {info, infos, info_items}, {t.player, t.list, player_items}, {outer, outers, outer_items}};
  for (StringEncoding encoding : {StringEncoding::utf8, StringEncoding::utf16, StringEncoding::latin1_utf16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("encoding {}, element {}", static_cast<int>(encoding), c.element.id));
      constexpr std::int64_t plenty = 1 << 30;
      auto whole_fuel = make_interpreter_store(), each_fuel = make_interpreter_store();
      whole_fuel->set_fuel(plenty);
      each_fuel->set_fuel(plenty);
      BumpMemory whole(64), each(64);
      ASSERT_TRUE(store(AbiContext{t.types, &whole, encoding, nullptr, nullptr, nullptr, whole_fuel.get()}, c.list,
                        V::aggregate(c.items), 8));
      const AbiContext ecx{t.types, &each, encoding, nullptr, nullptr, nullptr, each_fuel.get()};
      const std::uint32_t size = size_of(t.types, c.element);
      ASSERT_TRUE(charge_host_work(ecx, c.items.size() * fuel_per_list_element));
      const auto block = each.realloc(0, 0, align_of(t.types, c.element), size * c.items.size());
      ASSERT_TRUE(block);
      for (std::size_t i = 0; i < c.items.size(); ++i) ASSERT_TRUE(store(ecx, c.element, c.items[i], *block + i * size));
      const std::uint32_t slot[2] = {*block, static_cast<std::uint32_t>(c.items.size())};
      std::memcpy(each.bytes().data() + 8, slot, 8);

      EXPECT_EQ(whole_fuel->fuel(), each_fuel->fuel());
      EXPECT_EQ(whole.calls, each.calls);
      ASSERT_EQ(whole.bytes().size(), each.bytes().size());
      EXPECT_TRUE(std::equal(whole.bytes().begin(), whole.bytes().end(), each.bytes().begin()));
    }
    // 64 records of one name each: 64 * 128 for the elements, 8 per byte of the names.
    std::uint64_t names = 0;
    for (const V& item : info_items) names += item.items[1].text.size();
    const std::int64_t cost = 64 * fuel_per_list_element + names * fuel_per_string_byte;
    for (const std::int64_t fuel : {cost, cost - 1}) {
      auto counter = make_interpreter_store();
      counter->set_fuel(fuel);
      BumpMemory memory(64);
      const auto r = store(AbiContext{t.types, &memory, encoding, nullptr, nullptr, nullptr, counter.get()}, infos,
                           V::aggregate(info_items), 8);
      EXPECT_EQ(r.has_value(), fuel == cost);
      EXPECT_EQ(counter->fuel(), fuel - cost);
      if (fuel < cost) {
        EXPECT_EQ(r.error().full(), fuel_exhausted_text);
        EXPECT_TRUE(memory.calls.empty());
      }
    }
  }
}

TEST(AbiLowering, ARecordOfTheWrongShapeInAListFailsAsOnItsOwn) {
  const PlayerTypes t;
  std::vector<V> items = {player_value(1), player_value(2), player_value(3)};
  items[2].items[2].items.pop_back();  // a position of two coordinates
  BumpMemory whole(64), each(4096);
  const auto in_list = store(AbiContext{t.types, &whole}, t.list, V::aggregate(items), 8);
  const auto alone = store(AbiContext{t.types, &each}, t.player, items[2], 16);
  ASSERT_FALSE(in_list);
  ASSERT_FALSE(alone);
  EXPECT_EQ(in_list.error().full(), alone.error().full());
  EXPECT_EQ(in_list.error().full(), "host value has 2 fields, its type 3");
}

}  // namespace
}  // namespace brenvik::server_mods::wasm
