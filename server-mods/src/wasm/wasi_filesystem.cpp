// The WASI filesystem with nothing granted: no folder is opened for the mod, so it never holds a
// descriptor. The descriptor's methods are there, with their exact types, so that a mod built
// with a C library (which imports them all) links; were one ever reached, it refuses.
#include <tuple>

#include "wasi_detail.hpp"

namespace brenvik::server_mods::wasm::wasi_detail {

namespace {

// The cases of the filesystem's error-code, in order.
const std::vector<std::string> error_codes = {
    "access",        "would-block",     "already",       "bad-descriptor",     "busy",
    "deadlock",      "quota",           "exist",         "file-too-large",     "illegal-byte-sequence",
    "in-progress",   "interrupted",     "invalid",       "io",                 "is-directory",
    "loop",          "too-many-links",  "message-size",  "name-too-long",      "no-device",
    "no-entry",      "no-lock",         "insufficient-memory", "insufficient-space", "not-directory",
    "not-empty",     "not-recoverable", "unsupported",   "no-tty",             "no-such-device",
    "overflow",      "not-permitted",   "pipe",          "read-only",          "invalid-seek",
    "text-file-busy", "cross-device"};
// The position of "bad-descriptor" in the list above, counting from 0: access 0, would-block 1,
// already 2, bad-descriptor 3. A case is sent as its number, so a change to the order of the list
// must change this too.
constexpr std::uint32_t bad_descriptor = 3;

}  // namespace

// Builds the types bottom-up in the linker's arena, then registers the descriptor's methods from
// one table with one canned refusal. The ids and the datetime in `shared` are built into the types
// here, so they must be filled in before this is called.
void add_filesystem(Linker& linker, const Shared& shared) {
  Types& t = linker.types();
  const std::string types = name("wasi:filesystem/types");
  linker.define_instance(types);
  // The resources come before the types, because the own and borrow types below are made from
  // these ids.
  const std::uint32_t descriptor = linker.define_resource(types, "descriptor");
  const std::uint32_t entries = linker.define_resource(types, "directory-entry-stream");

  const TypeRef u64 = TypeRef::of(Prim::u64), str = TypeRef::of(Prim::string);
  // The error side of the results below. Cases are numbered by position, which is what ties the
  // number in `refused` to a name in the list.
  const TypeRef error_code = t.add_value(EnumType{error_codes});
  const TypeRef type = t.add_value(EnumType{{"unknown", "block-device", "character-device", "directory", "fifo",
                                             "symbolic-link", "regular-file", "socket"}});
  const TypeRef flags = t.add_value(FlagsType{{"read", "write", "file-integrity-sync", "data-integrity-sync",
                                               "requested-write-sync", "mutate-directory"}});
  const TypeRef path_flags = t.add_value(FlagsType{{"symlink-follow"}});
  const TypeRef open_flags = t.add_value(FlagsType{{"create", "directory", "exclusive", "truncate"}});
  const TypeRef advice = t.add_value(EnumType{{"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"}});
  // A timestamp may be absent, so the three times of `stat` are options around the shared
  // datetime.
  const TypeRef when = t.add_value(OptionType{shared.datetime});
  const TypeRef stat = t.add_value(RecordType{{{"type", type},
                                               {"link-count", u64},
                                               {"size", u64},
                                               {"data-access-timestamp", when},
                                               {"data-modification-timestamp", when},
                                               {"status-change-timestamp", when}}});
  // Only the third case carries a value; the first two have no payload, which is what their
  // nullopt says.
  const TypeRef new_time = t.add_value(VariantType{{{"no-change", std::nullopt}, {"now", std::nullopt}, {"timestamp", shared.datetime}}});
  const TypeRef entry = t.add_value(RecordType{{{"type", type}, {"name", str}}});
  const TypeRef hash = t.add_value(RecordType{{{"lower", u64}, {"upper", u64}}});
  // A method borrows its descriptor and does not take it over. The same type serves for the second
  // descriptor that link-at, rename-at and is-same-object take.
  const TypeRef self = t.add_value(BorrowType{descriptor});

  // Wraps a success type in a result whose error is `error_code`. With nullopt the ok case carries
  // nothing, as for sync, which either works or fails.
  auto outcome = [&](std::optional<TypeRef> ok) { return t.add_value(ResultType{ok, error_code}); };
  const TypeRef done = outcome(std::nullopt);
  using Params = std::vector<Field>;
  // Each row is the method's bare name, its parameters without self, and its result; the loop
  // below adds the prefix and self. A row's result must come from `outcome`, since the loop
  // answers with an `err` case. A method that returns a plain value has to be registered on its
  // own, as is-same-object is.
  const std::vector<std::tuple<std::string, Params, TypeRef>> methods = {
      {"read-via-stream", {{"offset", u64}}, outcome(t.add_value(OwnType{shared.input_stream}))},
      {"write-via-stream", {{"offset", u64}}, outcome(t.add_value(OwnType{shared.output_stream}))},
      {"append-via-stream", {}, outcome(t.add_value(OwnType{shared.output_stream}))},
      {"advise", {{"offset", u64}, {"length", u64}, {"advice", advice}}, done},
      {"sync-data", {}, done},
      {"get-flags", {}, outcome(flags)},
      {"get-type", {}, outcome(type)},
      {"set-size", {{"size", u64}}, done},
      {"set-times", {{"data-access-timestamp", new_time}, {"data-modification-timestamp", new_time}}, done},
      {"read", {{"length", u64}, {"offset", u64}}, outcome(t.add_value(TupleType{{t.add_value(ListType{TypeRef::of(Prim::u8)}), TypeRef::of(Prim::bool_)}}))},
      {"write", {{"buffer", t.add_value(ListType{TypeRef::of(Prim::u8)})}, {"offset", u64}}, outcome(u64)},
      {"read-directory", {}, outcome(t.add_value(OwnType{entries}))},
      {"sync", {}, done},
      {"create-directory-at", {{"path", str}}, done},
      {"stat", {}, outcome(stat)},
      {"stat-at", {{"path-flags", path_flags}, {"path", str}}, outcome(stat)},
      {"set-times-at",
       {{"path-flags", path_flags}, {"path", str}, {"data-access-timestamp", new_time}, {"data-modification-timestamp", new_time}},
       done},
      {"link-at", {{"old-path-flags", path_flags}, {"old-path", str}, {"new-descriptor", self}, {"new-path", str}}, done},
      {"open-at", {{"path-flags", path_flags}, {"path", str}, {"open-flags", open_flags}, {"flags", flags}},
       outcome(t.add_value(OwnType{descriptor}))},
      {"readlink-at", {{"path", str}}, outcome(str)},
      {"remove-directory-at", {{"path", str}}, done},
      {"rename-at", {{"old-path", str}, {"new-descriptor", self}, {"new-path", str}}, done},
      {"symlink-at", {{"old-path", str}, {"new-path", str}}, done},
      {"unlink-file-at", {{"path", str}}, done},
      {"metadata-hash", {}, outcome(hash)},
      {"metadata-hash-at", {{"path-flags", path_flags}, {"path", str}}, outcome(hash)},
  };
  for (const auto& [method, params, result] : methods) {
    // The row is const and lacks self, so the full list is built afresh with self in front, where
    // a method's receiver goes. For set-size this gives self, size.
    Params all = {{"self", self}};
    all.insert(all.end(), params.begin(), params.end());
    // The reply is case 1 of the result, `err`, holding case 3, bad-descriptor. It fits whatever
    // the ok type is, because the ok side is never filled in.
    linker.define_function(types, "[method]descriptor." + method, fn(std::move(all), result), constant(refused(bad_descriptor)));
  }
  // The result is a plain bool with no error case to carry a refusal, so the reply has to be a
  // bool as well: false.
  linker.define_function(types, "[method]descriptor.is-same-object", fn({{"self", self}, {"other", self}}, TypeRef::of(Prim::bool_)),
                         constant(ComponentValue::boolean(false)));
  // Self is a borrow of the entry stream here, not of the descriptor, which is why this stays out
  // of the table. The ok side is an option, so the type allows for an end of the listing, but the
  // reply is the same `err`.
  linker.define_function(types, "[method]directory-entry-stream.read-directory-entry",
                         fn({{"self", t.add_value(BorrowType{entries})}}, outcome(t.add_value(OptionType{entry}))),
                         constant(refused(bad_descriptor)));
  // No error the host hands out comes from the filesystem.
  linker.define_function(types, "filesystem-error-code", fn({{"err", t.add_value(BorrowType{shared.error})}}, t.add_value(OptionType{error_code})),
                         constant(ComponentValue::none()));

  // A mod gets its first descriptors from this interface, and open-at needs one to start from. An
  // empty list here therefore leaves it with none to call the methods above on.
  const std::string preopens = name("wasi:filesystem/preopens");
  linker.define_instance(preopens);
  // The type still spells out a list of pairs, an owned descriptor and its path, and uses the
  // resource id defined above, so that the import matches by type. Only the value is empty.
  linker.define_function(preopens, "get-directories",
                         fn({}, t.add_value(ListType{t.add_value(TupleType{{t.add_value(OwnType{descriptor}), str}})})),
                         constant(ComponentValue::aggregate({})));
}

}  // namespace brenvik::server_mods::wasm::wasi_detail
