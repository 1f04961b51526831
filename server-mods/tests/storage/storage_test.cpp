// A mod's kept values: the storage imports' limits and the state.json form, read and written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/server-mods/storage/storage.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server_mods {
namespace {

// Checks kept values at three levels, without a host or a wasm engine. The JSON tests turn maps
// into text and back, the StorageSet tests change a hand-built state in memory, and the StateFile
// tests go through real files in a temporary folder. The in-memory tests watch three things
// together: the map, its running byte count and the dirty flag that asks for a save. Several clear
// that flag by hand, so that the next call alone decides it, and start capturing the log before
// the first call that might write a line.
ModState state_named(std::string name) {
  ModState state;
  state.name = std::move(name);
  return state;
}

// Each case is checked in both directions, so what is written is also read back to the same map.
TEST(StateJson, IsWrittenInTheHostsForm) {
  struct Case {
    StorageMap storage;
    std::string text;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"b", "1"}, {"A", "2"}, {"a", "3"}}, "{\n  \"A\": \"2\",\n  \"a\": \"3\",\n  \"b\": \"1\"\n}"},
      {{{"k", "line\nbell\x07"}}, "{\n  \"k\": \"line\\nbell\\u0007\"\n}"},
      {{{"k", "caf\xc3\xa9 / \"q\" \\"}}, "{\n  \"k\": \"caf\xc3\xa9 / \\\"q\\\" \\\\\"\n}"},
      {{{"k", "\b\f\r\t\x1b\x1f"}}, "{\n  \"k\": \"\\b\\f\\r\\t\\u001b\\u001f\"\n}"},
      {{{"tab\tkey", ""}}, "{\n  \"tab\\tkey\": \"\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_json_text(c.storage), c.text);
    EXPECT_EQ(parse_state_json(c.text), c.storage) << c.text;
  }
}

TEST(StateJson, AnyObjectOfStringsIsRead) {
  struct Case {
    std::string_view text;
    StorageMap values;
  };
  const Case cases[] = {
      {" \n\t{ } \r\n", {}},
      {R"({"z":"1",  "a" : "2"})", {{"a", "2"}, {"z", "1"}}},
      {R"({"k": "first", "k": "second"})", {{"k", "second"}}},
      {R"({"k": "\u00e9\ud83d\ude00\/\u0041"})", {{"k", "\xc3\xa9\xf0\x9f\x98\x80/A"}}},
  };
  for (const auto& c : cases) {
    auto values = parse_state_json(c.text);
    ASSERT_TRUE(values) << c.text << ": " << values.error().full();
    EXPECT_EQ(*values, c.values) << c.text;
  }
}

TEST(StateJson, AnythingElseIsRefused) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: the JSON reader's own message, not checked word for word
  };
  // One value that is no string refuses the whole file, even after a good pair such as "k": "v";
  // nothing is read in part. Text after the closing brace is refused too.
  const Case cases[] = {
      {"", ""},
      {"[]", "the file holds no JSON object"},
      {"\"text\"", "the file holds no JSON object"},
      {"null", "the file holds no JSON object"},
      {R"({"k": 1})", "the value of key \"k\" is not a string"},
      {R"({"k": "v", "n": null})", "the value of key \"n\" is not a string"},
      {R"({"k": {"inner": "v"}})", "the value of key \"k\" is not a string"},
      {R"({"k": ["v"]})", "the value of key \"k\" is not a string"},
      {R"({"k": "v"} {})", ""},
      {R"({"k": "v"} x)", ""},
      {R"({"k": "v")", ""},
      {"{\"k\": \"\xff\"}", ""},        // not UTF-8
      {R"({"k": "\ud800"})", ""},       // a lone surrogate
      {"{\"k\": \"a\nb\"}", ""},        // a raw control character
  };
  for (const auto& c : cases) {
    auto values = parse_state_json(c.text);
    ASSERT_FALSE(values) << c.text;
    // Where the wording is left to the JSON reader, its message must still come without the
    // library's own "[json.exception" prefix.
    if (!c.message.empty())
      EXPECT_EQ(values.error().full(), c.message) << c.text;
    else
      EXPECT_FALSE(values.error().full().starts_with("[json.exception")) << values.error().full();
  }
}

TEST(StateJson, ADeepValueIsRefusedWithoutReadingIt) {
  // Ten million nested arrays: refused at the first, in proportion to nothing but that.
  const std::string deep = "{\"k\": " + std::string(10'000'000, '[');
  // The brackets are never closed, so the text is not valid JSON either. Getting the type message
  // instead of a syntax error shows that reading ended at the first '[' and never reached the end
  // of the text.
  auto values = parse_state_json(deep);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().full(), "the value of key \"k\" is not a string");
}

// A key has 1 to 200 bytes. Lengths 0 and 201 are ignored without a log line and without marking
// the state dirty; 200 is still accepted.
TEST(StorageSet, KeysOutsideTheirLengthChangeNothing) {
  core::log::CaptureSink logs;
  ModState state = state_named("m");
  storage_set(state, "", "v");
  storage_set(state, std::string(201, 'k'), "v");
  EXPECT_TRUE(state.storage.empty());
  EXPECT_FALSE(state.dirty);
  storage_set(state, std::string(200, 'k'), "v");
  EXPECT_EQ(storage_get(state, std::string(200, 'k')), "v");
  EXPECT_TRUE(state.dirty);
  EXPECT_TRUE(logs.texts().empty());
}

TEST(StorageSet, AValueOverItsLimitIsRefusedAndTheOldOneKept) {
  core::log::CaptureSink logs;
  ModState state = state_named("race\nmod");
  // Exactly the limit is still accepted; one byte more, further down, is refused with a log line.
  storage_set(state, "k", std::string(max_storage_value_bytes, 'v'));
  EXPECT_EQ(storage_get(state, "k")->size(), max_storage_value_bytes);
  // Cleared by hand, since the accepted value set it; only then can the check below show that a
  // refused value asks for no save.
  state.dirty = false;
  storage_set(state, "k", std::string(max_storage_value_bytes + 1, 'w'));
  EXPECT_EQ(storage_get(state, "k"), std::string(max_storage_value_bytes, 'v'));
  EXPECT_FALSE(state.dirty);
  // The mod's name is escaped in the line.
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"[race\\nmod] storage: a value over 65536 bytes was not kept"});
}

TEST(StorageSet, RemovingMarksDirtyEvenForAMissingKey) {
  ModState state = state_named("m");
  // Values from the file are already on disk, so taking them in leaves the state not dirty.
  set_loaded_storage(state, {{"a", "1"}});
  EXPECT_FALSE(state.dirty);
  storage_set(state, "missing", std::nullopt);
  EXPECT_TRUE(state.dirty);
  storage_set(state, "a", std::nullopt);
  EXPECT_TRUE(state.storage.empty());
  // The count covers keys as well as values: "a" and "1" added 2 bytes, and the removal takes both
  // off again.
  EXPECT_EQ(state.storage_bytes, 0u);
  EXPECT_EQ(storage_get(state, "a"), std::nullopt);
}

TEST(StorageSet, TheStorageAsAWholeHasALimit) {
  core::log::CaptureSink logs;
  ModState state = state_named("m");
  const std::string value(max_storage_value_bytes - 3, 'v');  // with a 3-byte key: 65,536 bytes an entry
  // 4,194,304 / 65,536 = 64 entries, which fill the storage to the last byte. The total may reach
  // its limit, but not pass it.
  const std::size_t entries = max_storage_bytes / max_storage_value_bytes;
  for (std::size_t i = 0; i < entries; ++i) storage_set(state, fmt::format("{:03}", i), value);
  ASSERT_EQ(state.storage.size(), entries);
  EXPECT_EQ(state.storage_bytes, max_storage_bytes);
  EXPECT_TRUE(logs.texts().empty());

  state.dirty = false;
  // "new" and "x" are only 4 bytes, but the storage is full, so the new key is refused while the
  // old entries stay.
  storage_set(state, "new", "x");
  EXPECT_EQ(storage_get(state, "new"), std::nullopt);
  EXPECT_FALSE(state.dirty);
  EXPECT_EQ(logs.texts(), std::vector<std::string>{
                              "[m] storage: a value that takes the storage over 4194304 bytes in all was not kept"});
  // A value no larger than the one it replaces, and a removal, still work.
  storage_set(state, "000", "short");
  EXPECT_EQ(storage_get(state, "000"), "short");
  // The same value as before now fits, because "short" freed 65,533 - 5 = 65,528 bytes.
  storage_set(state, "new", "x");
  EXPECT_EQ(storage_get(state, "new"), "x");
  // 4,194,304 - 65,533 + 5 for "short" + 4 for "new" and "x" = 4,128,780 bytes.
  EXPECT_EQ(state.storage_bytes, max_storage_bytes - value.size() + 5 + 4);
}

// The limits apply to what a mod sets, not to what a file already holds: a value of twice the
// limit is kept whole and counted in full, 3 + 131,072 = 131,075 bytes.
TEST(StorageSet, ValuesReadFromTheFileAreTakenAsTheyAre) {
  ModState state = state_named("m");
  set_loaded_storage(state, {{"big", std::string(max_storage_value_bytes * 2, 'v')}});
  EXPECT_EQ(state.storage_bytes, 3 + max_storage_value_bytes * 2);
  EXPECT_EQ(storage_get(state, "big")->size(), max_storage_value_bytes * 2);
}

TEST(StateFile, IsReplacedThroughItsTemporaryFile) {
  testkit::TempDir dir;
  const auto path = dir / "state.json";
  EXPECT_EQ(read_state_file(path), StorageMap{});  // missing: no values
  ASSERT_TRUE(write_state_file(path, {{"score", "12"}}));
  EXPECT_EQ(core::read_text_file(path), "{\n  \"score\": \"12\"\n}");
  // After a successful write the temporary file is gone; only state.json remains.
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
  EXPECT_EQ(read_state_file(path), (StorageMap{{"score", "12"}}));

  // A folder in the temporary file's place makes the write fail and leaves the old file.
  std::filesystem::create_directory(dir / "state.json.tmp");
  auto failed = write_state_file(path, {{"score", "13"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full().starts_with((dir / "state.json.tmp").string() + ": ")) << failed.error().full();
  // The failure came at the temporary file, before state.json was touched, so the old score of 12
  // is still complete.
  EXPECT_EQ(core::read_text_file(path), "{\n  \"score\": \"12\"\n}");
}

TEST(StateFile, ABrokenFileFailsWithItsPath) {
  testkit::TempDir dir;
  const auto path = dir.write("state.json", R"({"k": 5})");
  auto values = read_state_file(path);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().full(), path.string() + ": the value of key \"k\" is not a string");
  // A folder named state.json cannot be read as text.
  testkit::TempDir other;
  std::filesystem::create_directory(other / "state.json");
  EXPECT_FALSE(read_state_file(other / "state.json"));
}

TEST(StateFile, ALinkIsRefusedWhetherItsTargetIsThereOrNot) {
  testkit::TempDir dir;
  // Valid content, so the refusal below can only be due to the link and not to what it leads to.
  dir.write("other.json", R"({"k": "v"})");
  // The second link leads nowhere. It must not pass for a missing file, which would be read as an
  // empty storage.
  for (const char* target : {"other.json", "missing.json"}) {
    const auto path = dir / (std::string("to-") + target);
    std::filesystem::create_symlink(target, path);
    const auto values = read_state_file(path);
    ASSERT_FALSE(values) << target;
    EXPECT_EQ(values.error().full(), path.string() + ": a link, not a file");
  }
}

// A pipe in the file's place is refused at once: no writer is waited for.
TEST(StateFile, APipeIsRefusedWithoutWaitingForAWriter) {
  testkit::TempDir dir;
  const auto path = dir / "state.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes. The read runs on its own
  // thread, so a blocked one shows up as a failure after ten seconds instead of hanging the test
  // program.
  auto read = std::async(std::launch::async, [&] { return read_state_file(path); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer";
    // A writer that closes at once lets the read end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK the open fails at once if no reader is there any more, and then there is
    // nothing to close.
    if (fd >= 0) ::close(fd);
  }
  // Waits for the thread to finish, which is why a blocked read had to be released first.
  const auto values = read.get();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().full(), path.string() + ": not a file");
}

}  // namespace
}  // namespace brenvik::server_mods
