// The compiled engine's own behaviour: the choice of engine, the code cache, and compiler failures.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"
#include "wasm/aot_code.hpp"
#include "wasm/aot_module.hpp"
#include "wasm/aot_toolchain.hpp"
#include "wasm/engines.hpp"
#include "wasm/wat.hpp"

namespace brenvik::server_mods::wasm {
namespace {

// The text with the first `from` in it replaced by `to`; a `from` that is not there fails the test.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using testing::wat;

constexpr std::string_view answer_module = R"((module (func (export "answer") (result i32) i32.const 42)))";

std::vector<std::uint8_t> prepared(std::string_view text) {
  auto p = prepare_core_module(wat(text), {});
  EXPECT_TRUE(p) << p.error().full();
  return p ? *p : std::vector<std::uint8_t>{};
}

// Loads, instantiates and calls the module's only export, which takes nothing and gives an i32.
core::Result<std::uint32_t> run_answer(EngineStore& store, std::string_view text) {
  const std::uint32_t module = BRENVIK_TRY(store.load_module(prepared(text)));
  std::vector<Extern> imports;
  for (std::size_t i = 0; i < store.module_info(module).imports.size(); ++i) imports.push_back(store.fuel_global());
  store.set_fuel(fuel_per_call);
  const auto exports = BRENVIK_TRY(store.instantiate(module, imports));
  const auto r = BRENVIK_TRY(store.call(exports.at(0), {}));
  return r.at(0).as_u32();
}

class Aot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::test_aot_engine()) GTEST_SKIP() << "no C compiler: " << testing::test_aot_engine().error().full();
    auto base = core::user_temp_dir();
    ASSERT_TRUE(base) << base.error().full();
    auto made = aot::BuildDir::make(*base);
    ASSERT_TRUE(made) << made.error().full();
    dir_ = std::make_unique<aot::BuildDir>(std::move(*made));
  }

  AotSettings settings(std::string_view cache = "cache") const {
    AotSettings s;
    s.cache_dir = dir_->path() / cache;
    return s;
  }

  // A compiler that answers for its version and fails, or hangs, when asked to compile.
  std::filesystem::path fake_compiler(std::string_view when_compiling) const {
    const auto path = dir_->path() / "fake-cc";
    std::ofstream(path) << "#!/bin/sh\ncase \"$1\" in\n  --version) echo fake-cc 1.0 ;;\n  -dumpmachine) echo x86_64-linux-gnu ;;\n  -###) echo fake-cc commands ;;\n  *) "
                        << when_compiling << " ;;\nesac\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  std::unique_ptr<aot::BuildDir> dir_;
};

TEST(EngineChoice, WithoutACompilerModsRunInTheInterpreterWithOneInfoLine) {
  core::log::CaptureSink capture;
  EngineSettings settings;
  settings.aot.compiler = "/nonexistent/cc";
  const Engine engine = Engine::select(settings);
  EXPECT_EQ(engine.kind(), EngineKind::interpreter);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::info);
  EXPECT_EQ(records[0].target, "brenvik_server_mods");
  EXPECT_EQ(records[0].text, "server mods run in the interpreter: no /nonexistent/cc found");
  auto store = engine.make_store();
  auto answer = run_answer(*store, answer_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 42u);
}

TEST(EngineChoice, TheSettingChoosesTheInterpreterEvenWithACompiler) {
  core::log::CaptureSink capture;
  EngineSettings settings;
  settings.interpreter_only = true;
  EXPECT_EQ(Engine::select(settings).kind(), EngineKind::interpreter);
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"server mods run in the interpreter: the settings ask for it"});
}

TEST_F(Aot, WithACompilerTheCompiledEngineIsChosenQuietly) {
  core::log::CaptureSink capture;
  EngineSettings choice;
  choice.aot = settings();
  const Engine engine = Engine::select(choice);
  EXPECT_EQ(engine.kind(), EngineKind::aot);
  EXPECT_TRUE(capture.texts().empty());
  struct stat st{};
  ASSERT_EQ(::stat(choice.aot.cache_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Aot, ASecondStartLoadsFromTheCacheWithoutCompiling) {
  for (int start = 0; start < 2; ++start) {
    auto engine = AotEngine::open(settings());
    ASSERT_TRUE(engine) << engine.error().full();
    auto store = (*engine)->make_store();
    auto answer = run_answer(*store, answer_module);
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(*answer, 42u);
    const auto records = (*engine)->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].compiled, start == 0) << "start " << start;
  }
  std::size_t objects = 0;
  for (const auto& entry : std::filesystem::directory_iterator(settings().cache_dir)) {
    EXPECT_EQ(entry.path().extension(), ".so") << entry.path();  // no build folder is left behind
    struct stat st{};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++objects;
  }
  EXPECT_EQ(objects, 1u);
}

TEST_F(Aot, ACachedObjectOfAnotherModuleIsRebuilt) {
  constexpr std::string_view other_module = R"((module (func (export "answer") (result i32) i32.const 7)))";
  // Each module compiled in a cache of its own, to learn the name of its object.
  std::map<std::string_view, std::filesystem::path> objects;
  for (std::string_view text : {answer_module, other_module}) {
    auto engine = AotEngine::open(settings(text == answer_module ? "answer" : "other"));
    ASSERT_TRUE(engine) << engine.error().full();
    ASSERT_TRUE(run_answer(*(*engine)->make_store(), text));
    for (const auto& entry : std::filesystem::directory_iterator((*engine)->cache_dir())) objects[text] = entry.path();
  }
  ASSERT_EQ(objects.size(), 2u);
  // A fresh cache holding the other module's object under this module's name: its key does not
  // match, so it is rebuilt, and the module runs its own code.
  const AotSettings s = settings("mixed");
  ASSERT_TRUE(aot::ensure_private_dir(s.cache_dir));
  const auto planted = s.cache_dir / objects[answer_module].filename();
  std::filesystem::copy_file(objects[other_module], planted);
  ::chmod(planted.c_str(), 0600);
  core::log::CaptureSink capture;
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto answer = run_answer(*(*engine)->make_store(), answer_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 42u);
  ASSERT_EQ((*engine)->records().size(), 1u);
  EXPECT_TRUE((*engine)->records()[0].compiled);
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_TRUE(capture.texts()[0].ends_with(": made for another module or engine")) << capture.texts()[0];
}

TEST_F(Aot, ACompileFailureFailsTheModuleWithTheCompilersWords) {
  AotSettings s = settings();
  s.compiler = fake_compiler("echo 'glue.c:1: no room left' >&2; exit 1");
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto store = (*engine)->make_store();
  auto module = store->load_module(prepared(answer_module));
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().full(), fmt::format("compiling core module: {} exited with 1: glue.c:1: no room left", s.compiler.string()));
}

TEST_F(Aot, ACompilerPastItsTimeLimitIsStopped) {
  AotSettings s = settings();
  s.compiler = fake_compiler("sleep 60");
  s.time_limit = std::chrono::seconds(2);
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto module = (*engine)->make_store()->load_module(prepared(answer_module));
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().full(), fmt::format("compiling core module: {} passed its time limit of 2 s", s.compiler.string()));
}

TEST_F(Aot, ACacheFolderOpenToOthersIsRefused) {
  const AotSettings s = settings();
  ASSERT_EQ(::mkdir(s.cache_dir.c_str(), 0755), 0);
  ::chmod(s.cache_dir.c_str(), 0755);
  auto engine = AotEngine::open(s);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().full(), s.cache_dir.string() + ": open to other users");
}

TEST_F(Aot, ACacheFolderBelowAFolderOthersMayWriteIsRefused) {
  struct Case {
    std::string_view parent;
    unsigned mode;
    std::optional<uid_t> owner;
    std::string_view error;  // after the parent's path; empty: accepted
  };
  const Case cases[] = {
      {"open", 0777, std::nullopt, ": writable by other users"},
      {"group", 0775, std::nullopt, ": writable by other users"},
      {"sticky", 01777, std::nullopt, ""},  // as /tmp: no one else can move this user's folder
      {"shared", 0755, std::nullopt, ""},
      {"theirs", 0755, 4242, ": owned by another user"},  // last: only root can make it
  };
  for (const Case& c : cases) {
    const std::filesystem::path parent = dir_->path() / c.parent;
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    if (c.owner) {
      if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root; the cases before it ran";
      ASSERT_EQ(::chown(parent.c_str(), *c.owner, *c.owner), 0);
    }
    AotSettings s;
    s.cache_dir = parent / "mods" / "code";
    auto engine = AotEngine::open(s);
    if (c.error.empty()) {
      EXPECT_TRUE(engine) << c.parent << ": " << engine.error().full();
    } else {
      ASSERT_FALSE(engine) << c.parent;
      EXPECT_EQ(engine.error().full(), parent.string() + std::string(c.error));
    }
  }
}

// A link on the way to the cache, in a folder others may write, could be swapped for one of
// theirs: the folders of the path as given are checked as well as those it leads to.
TEST_F(Aot, ACachePathThroughALinkInAFolderOthersMayWriteIsRefused) {
  struct Case {
    std::string_view holder;  // the folder holding the link
    unsigned mode;
    bool accepted;
  };
  const Case cases[] = {{"open", 0777, false}, {"group", 0770, false}, {"own", 0755, true}, {"sticky", 01777, true}};
  ASSERT_EQ(::mkdir((dir_->path() / "target").c_str(), 0700), 0);
  for (const Case& c : cases) {
    const std::filesystem::path holder = dir_->path() / c.holder;
    ASSERT_EQ(::mkdir(holder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
    std::filesystem::create_symlink(dir_->path() / "target", holder / "link");
    AotSettings s;
    s.cache_dir = holder / "link" / std::string(c.holder);
    auto engine = AotEngine::open(s);
    if (c.accepted) {
      EXPECT_TRUE(engine) << c.holder << ": " << engine.error().full();
    } else {
      ASSERT_FALSE(engine) << c.holder;
      EXPECT_EQ(engine.error().full(), holder.string() + ": writable by other users");
    }
  }
}

// Whether each start compiled the answer module or loaded it from the cache.
class AotCache : public Aot {
 protected:
  bool compiled_on_start(const AotSettings& s) {
    auto engine = AotEngine::open(s);
    EXPECT_TRUE(engine) << engine.error().full();
    if (!engine) return false;
    auto answer = run_answer(*(*engine)->make_store(), answer_module);
    EXPECT_TRUE(answer) << answer.error().full();
    const auto records = (*engine)->records();
    EXPECT_EQ(records.size(), 1u);
    return !records.empty() && records[0].compiled;
  }

  // Loads the answer module from its prepared form under `s`, which leaves the note of its code.
  static void note_answer_module(const AotSettings& s, const std::vector<std::uint8_t>& source) {
    auto engine = AotEngine::open(s);
    ASSERT_TRUE(engine) << engine.error().full();
    auto store = (*engine)->make_store();
    auto module = store->load_module(prepared(answer_module));
    ASSERT_TRUE(module) << module.error().full();
    store->remember_source(*module, source, "options");
  }

  std::vector<std::filesystem::path> objects(const AotSettings& s) const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(s.cache_dir))
      if (entry.path().extension() == ".so") out.push_back(entry.path());
    return out;
  }

  static void make_old(const std::filesystem::path& path, std::chrono::hours hours) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - hours);
  }

  // A compiler that answers with its version from a file beside it and compiles with the real one.
  std::filesystem::path versioned_compiler(std::string_view version) const {
    const auto path = dir_->path() / "versioned-cc";
    std::ofstream(dir_->path() / "cc-version") << version << "\n";
    std::ofstream(path) << "#!/bin/sh\ncase \"$1\" in\n  --version) cat " << (dir_->path() / "cc-version").string()
                        << " ;;\n  *) exec /usr/bin/cc \"$@\" ;;\nesac\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  // The real compiler behind a wrapper that notes each command it gets, for compiles().
  std::filesystem::path noting_compiler() const {
    const auto path = dir_->path() / "noting-cc";
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> " << (dir_->path() / "commands").string()
                        << "\nexec /usr/bin/cc \"$@\"\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

  // The compile and link commands the noting compiler got since the last call, not the
  // toolchain's questions (--version, -###).
  std::vector<std::string> compiles() const {
    const auto commands = dir_->path() / "commands";
    std::vector<std::string> out;
    std::ifstream in(commands);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("-I")) out.push_back(line);
    std::filesystem::remove(commands);
    return out;
  }

  static long count(const std::vector<std::string>& lines, std::string_view word) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(word) != std::string::npos; });
  }
};

TEST_F(AotCache, AChangedRuntimeHeaderRebuilds) {
  AotSettings s = settings();
  s.runtime_header = dir_->path() / "wasm-rt.h";
  std::filesystem::copy_file("/usr/include/wasm-rt.h", s.runtime_header);
  EXPECT_TRUE(compiled_on_start(s));
  EXPECT_FALSE(compiled_on_start(s));
  std::ofstream(s.runtime_header, std::ios::app) << "/* another build of the runtime */\n";
  EXPECT_TRUE(compiled_on_start(s));
}

TEST_F(AotCache, TheKeyChangesWithEveryPartThatShapesTheCode) {
  ASSERT_TRUE(AotEngine::open(settings()));  // sets up the hashing
  const std::vector<std::uint8_t> module = prepared(answer_module), other = prepared("(module)");
  const std::string_view rules = aot::refinement_rules();
  const std::vector<std::string> flags = aot::compile_flags(), large_flags = aot::compile_flags(true);
  const std::string key = aot::code_key("cc 12", "header", "glue", rules, flags, module);
  EXPECT_EQ(aot::code_key("cc 12", "header", "glue", rules, flags, module), key);
  const std::string other_rules = std::string(rules) + " ";
  ASSERT_NE(large_flags, flags);
  for (const std::string& changed : {aot::code_key("cc 13", "header", "glue", rules, flags, module),
                                     aot::code_key("cc 12", "header 2", "glue", rules, flags, module),
                                     aot::code_key("cc 12", "header", "glue 2", rules, flags, module),
                                     aot::code_key("cc 12", "header", "glue", other_rules, flags, module),
                                     aot::code_key("cc 12", "header", "glue", rules, large_flags, module),
                                     aot::code_key("cc 12", "header", "glue", rules, flags, other)})
    EXPECT_NE(changed, key);
}

// The header that the key hashes is the one compiled, not the compiler's own.
TEST_F(AotCache, TheRuntimeHeaderOfTheSettingsIsTheOneCompiled) {
  AotSettings s = settings();
  ASSERT_TRUE(std::filesystem::create_directory(dir_->path() / "runtime"));
  s.runtime_header = dir_->path() / "runtime" / "wasm-rt.h";
  std::filesystem::copy_file("/usr/include/wasm-rt.h", s.runtime_header);
  std::ofstream(s.runtime_header, std::ios::app) << "#error \"the runtime header of the settings\"\n";
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto module = (*engine)->make_store()->load_module(prepared(answer_module));
  ASSERT_FALSE(module);
  EXPECT_NE(module.error().full().find("the runtime header of the settings"), std::string::npos) << module.error().full();
}

// The object's name is the key of the module's generated glue itself, so that a changed glue
// generator rebuilds every object.
TEST_F(AotCache, TheObjectIsNamedForTheGlueGeneratedForItsModule) {
  const AotSettings s = settings();
  ASSERT_TRUE(compiled_on_start(s));
  // The toolchain's versions, asked as the engine asks them.
  auto answer = [&](std::vector<std::string> argv) {
    auto run = aot::run_tool(argv, dir_->path() / "tool.log", aot::Deadline::from_now(std::chrono::seconds(60)));
    EXPECT_TRUE(run) << run.error().full();
    return run ? run->output : std::string();
  };
  std::vector<std::string> dry_run{s.compiler.string(), "-###", "-pipe"};
  for (std::string& flag : aot::compile_flags()) dry_run.push_back(std::move(flag));
  for (const char* arg : {"-x", "c", "-c", "/dev/null", "-o", "/dev/null"}) dry_run.emplace_back(arg);
  const std::string toolchain = answer({s.compiler.string(), "--version"}) + "\n" +
                                answer({s.compiler.string(), "-dumpmachine"}) + "\n" +
                                answer({s.translator.string(), "--version"}) + "\n" + answer(dry_run);
  auto header = core::read_text_file(s.runtime_header);
  ASSERT_TRUE(header);
  auto translation = aot::translate_names(prepared(answer_module));
  ASSERT_TRUE(translation) << translation.error().full();
  auto glue = aot::glue_source(translation->shape, "");
  ASSERT_TRUE(glue) << glue.error().full();
  const std::string key =
      aot::code_key(toolchain, *header, *glue, aot::refinement_rules(), aot::compile_flags(), translation->renamed);
  EXPECT_EQ(objects(s), std::vector<std::filesystem::path>{s.cache_dir / (key + ".so")});
}

TEST_F(AotCache, AChangedCompilerVersionRebuilds) {
  AotSettings s = settings();
  s.compiler = versioned_compiler("cc 12.2.0");
  EXPECT_TRUE(compiled_on_start(s));
  EXPECT_FALSE(compiled_on_start(s));
  versioned_compiler("cc 12.3.0");
  EXPECT_TRUE(compiled_on_start(s));
  versioned_compiler("cc 12.2.0");
  EXPECT_FALSE(compiled_on_start(s));  // the first object is still there
}

// A wrapper that adds its own flags reports the real compiler's version: the commands it would run
// tell the builds apart.
TEST_F(AotCache, AWrapperAddingFlagsUnderTheSameVersionRebuilds) {
  AotSettings s = settings();
  s.compiler = dir_->path() / "wrapped-cc";
  auto wrap = [&](std::string_view flags) {
    std::ofstream(s.compiler) << "#!/bin/sh\nexec /usr/bin/cc \"$@\" " << flags << "\n";
    ::chmod(s.compiler.c_str(), 0700);
  };
  wrap("");
  EXPECT_TRUE(compiled_on_start(s));
  EXPECT_FALSE(compiled_on_start(s));
  wrap("-O0");
  EXPECT_TRUE(compiled_on_start(s));
  EXPECT_FALSE(compiled_on_start(s));
}

TEST_F(AotCache, AnObjectOwnedByAnotherUserOrWritableByOthersIsRebuilt) {
  const AotSettings s = settings();
  ASSERT_TRUE(compiled_on_start(s));
  const auto object = objects(s).at(0);
  ASSERT_EQ(::chmod(object.c_str(), 0620), 0);
  core::log::CaptureSink capture;
  EXPECT_TRUE(compiled_on_start(s));
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_TRUE(capture.texts()[0].ends_with(": not a private file of this user")) << capture.texts()[0];
  capture.clear();
  if (::geteuid() != 0) GTEST_SKIP() << "giving the object to another user needs root; the writable object was checked";
  ASSERT_EQ(::chown(object.c_str(), 4242, 4242), 0);
  EXPECT_TRUE(compiled_on_start(s));
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_TRUE(capture.texts()[0].ends_with(": not a private file of this user")) << capture.texts()[0];
  EXPECT_FALSE(compiled_on_start(s));
}

TEST_F(AotCache, ObjectsUnusedForAWhileArePrunedAtStart) {
  AotSettings s = settings();
  ASSERT_TRUE(compiled_on_start(s));
  const auto object = objects(s).at(0);
  // Used again at the next start: marked used, so kept.
  make_old(object, s.keep_unused - std::chrono::hours(1));
  EXPECT_FALSE(compiled_on_start(s));
  EXPECT_LT(std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(object), std::chrono::hours(1));
  // Unused for longer than kept: gone at the next start, before anything is loaded.
  make_old(object, s.keep_unused + std::chrono::hours(1));
  ASSERT_TRUE(AotEngine::open(s));
  EXPECT_FALSE(std::filesystem::exists(object));
}

TEST_F(AotCache, BuildFoldersLeftByAKilledRunAreRemovedAtStart) {
  const AotSettings s = settings();
  ASSERT_TRUE(aot::ensure_private_dir(s.cache_dir));
  for (std::string_view name : {"build-left01", "build-live01"}) {
    ASSERT_EQ(::mkdir((s.cache_dir / name).c_str(), 0700), 0);
    std::ofstream(s.cache_dir / name / "module.c") << "int x;\n";
  }
  // Older than any live run's time limit: its run is gone. The fresh one may belong to a run now.
  make_old(s.cache_dir / "build-left01", std::chrono::hours(1));
  ASSERT_TRUE(AotEngine::open(s));
  EXPECT_FALSE(std::filesystem::exists(s.cache_dir / "build-left01"));
  EXPECT_TRUE(std::filesystem::exists(s.cache_dir / "build-live01/module.c"));
}

TEST_F(AotCache, TheTimeLimitCoversEveryCompileOfOneStore) {
  constexpr std::string_view other_module = R"((module (func (export "answer") (result i32) i32.const 7)))";
  AotSettings s = settings();
  // Each compile takes 6 s and more: one fits the limit of 10 s, even with cc slowed by a loaded
  // machine, and the second of the same store does not.
  s.compiler = fake_compiler("sleep 6; exec /usr/bin/cc \"$@\"");
  s.time_limit = std::chrono::seconds(10);
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto store = (*engine)->make_store();
  ASSERT_TRUE(store->load_module(prepared(answer_module)));
  auto second = store->load_module(prepared(other_module));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full(), fmt::format("compiling core module: {} passed its time limit of 10 s", s.compiler.string()));
}

// A module loaded from its prepared form leaves a note of its code under its bytes before
// preparation; a later start loads the code through the note, without preparing or translating
// the module again. The note is only for the same bytes, preparation options and engine.
TEST_F(AotCache, ALaterStartFindsTheCodeByTheModulesBytesBeforePreparation) {
  const std::vector<std::uint8_t> source = wat(answer_module), other = wat("(module (func (export \"answer\") (result i32) i32.const 7))");
  const AotSettings s = settings();
  auto notes = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(s.cache_dir))
      if (entry.path().extension() == ".src") out.push_back(entry.path());
    return out;
  };
  auto answer_of = [](EngineStore& store, std::uint32_t module) -> core::Result<std::uint32_t> {
    std::vector<Extern> imports(store.module_info(module).imports.size(), store.fuel_global());
    store.set_fuel(fuel_per_call);
    const auto exports = BRENVIK_TRY(store.instantiate(module, imports));
    return BRENVIK_TRY(store.call(exports.at(0), {})).at(0).as_u32();
  };
  {
    auto engine = AotEngine::open(s);
    ASSERT_TRUE(engine) << engine.error().full();
    auto store = (*engine)->make_store();
    EXPECT_FALSE(store->load_known_module(source, "options"));
    auto module = store->load_module(prepared(answer_module));
    ASSERT_TRUE(module) << module.error().full();
    store->remember_source(*module, source, "options");
  }
  ASSERT_EQ(notes().size(), 1u);
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  auto store = (*engine)->make_store();
  const auto known = store->load_known_module(source, "options");
  ASSERT_TRUE(known);
  auto answer = answer_of(*store, *known);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 42u);
  ASSERT_EQ((*engine)->records().size(), 1u);
  EXPECT_FALSE((*engine)->records()[0].compiled);
  EXPECT_EQ((*engine)->records()[0].wasm_bytes, source.size());
  EXPECT_FALSE(store->load_known_module(source, "other options"));
  EXPECT_FALSE(store->load_known_module(other, "options"));
  // A note that is not one is passed over with one info line, and the module is prepared again.
  std::ofstream(notes().at(0), std::ios::trunc) << "not a key\n";
  core::log::CaptureSink capture;
  EXPECT_FALSE((*AotEngine::open(s))->make_store()->load_known_module(source, "options"));
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_TRUE(capture.texts()[0].ends_with(": not a key")) << capture.texts()[0];
}

// The note's name hashes everything whose change would make its object or its shape stale.
TEST_F(AotCache, TheNotesNameChangesWithEverythingThatShapesItsCode) {
  ASSERT_TRUE(AotEngine::open(settings()));  // sets up the hashing
  AotEngine::Impl impl;
  impl.program_id = "build 1";
  impl.toolchain = "cc 12";
  impl.runtime_header = "header";
  impl.settings.large_module_bytes = 1000;
  const std::vector<std::uint8_t> source = wat(answer_module), other = wat("(module)");
  const std::string key = impl.source_key(source, "options");
  EXPECT_EQ(impl.source_key(source, "options"), key);
  std::vector<std::string> changed;
  for (auto change : std::vector<std::function<void(AotEngine::Impl&)>>{
           [](AotEngine::Impl& i) { i.program_id = "build 2"; }, [](AotEngine::Impl& i) { i.toolchain = "cc 13"; },
           [](AotEngine::Impl& i) { i.runtime_header = "header 2"; },
           [](AotEngine::Impl& i) { i.settings.large_module_bytes = 2000; }}) {
    AotEngine::Impl changed_impl;
    changed_impl.program_id = impl.program_id;
    changed_impl.toolchain = impl.toolchain;
    changed_impl.runtime_header = impl.runtime_header;
    changed_impl.settings = impl.settings;
    change(changed_impl);
    changed.push_back(changed_impl.source_key(source, "options"));
  }
  changed.push_back(impl.source_key(source, "other options"));
  changed.push_back(impl.source_key(other, "options"));
  for (std::size_t c = 0; c < changed.size(); ++c) EXPECT_NE(changed[c], key) << "change " << c;
}

// A note left under another compiler or runtime header is not found; one that others may write
// is refused with one info line, and the module takes the full path.
TEST_F(AotCache, ANoteIsForItsToolchainAndRuntimeHeaderAndPrivate) {
  AotSettings s = settings();
  s.compiler = versioned_compiler("cc 12.2.0");
  s.runtime_header = dir_->path() / "wasm-rt.h";
  std::filesystem::copy_file("/usr/include/wasm-rt.h", s.runtime_header);
  const std::vector<std::uint8_t> source = wat(answer_module);
  ASSERT_NO_FATAL_FAILURE(note_answer_module(s, source));
  auto known = [&] {
    auto engine = AotEngine::open(s);
    EXPECT_TRUE(engine) << engine.error().full();
    return engine && (*engine)->make_store()->load_known_module(source, "options").has_value();
  };
  EXPECT_TRUE(known());
  versioned_compiler("cc 12.3.0");
  EXPECT_FALSE(known());
  versioned_compiler("cc 12.2.0");
  EXPECT_TRUE(known());
  const auto header = core::read_text_file(s.runtime_header);
  ASSERT_TRUE(header);
  std::ofstream(s.runtime_header, std::ios::app) << "/* another build of the runtime */\n";
  EXPECT_FALSE(known());
  std::ofstream(s.runtime_header, std::ios::trunc) << *header;
  EXPECT_TRUE(known());

  std::filesystem::path note;
  for (const auto& entry : std::filesystem::directory_iterator(s.cache_dir))
    if (entry.path().extension() == ".src") note = entry.path();
  ASSERT_FALSE(note.empty());
  ASSERT_EQ(::chmod(note.c_str(), 0620), 0);
  core::log::CaptureSink capture;
  EXPECT_FALSE(known());
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_EQ(capture.texts()[0], fmt::format("server mods: not using {}: {}: not a private file of this user",
                                            note.string(), note.string()));
  EXPECT_FALSE(compiled_on_start(s));  // the full path: prepared, translated, and loaded from the cache
}

// A note whose shape is not that of its object (an export more, or one of another kind) is passed
// over with one info line, and the module takes the full path.
TEST_F(AotCache, ANoteWhoseShapeIsNotItsObjectsIsPassedOver) {
  const AotSettings s = settings();
  const std::vector<std::uint8_t> source = wat(answer_module);
  ASSERT_NO_FATAL_FAILURE(note_answer_module(s, source));
  std::filesystem::path note;
  for (const auto& entry : std::filesystem::directory_iterator(s.cache_dir))
    if (entry.path().extension() == ".src") note = entry.path();
  ASSERT_FALSE(note.empty());
  const auto text = core::read_text_file(note);
  ASSERT_TRUE(text);
  // The key's line, the fuel global's import, the answer's export.
  const std::size_t import_at = text->find("\ni "), export_at = text->find("\ne 0 ");
  ASSERT_NE(import_at, std::string::npos) << *text;
  ASSERT_NE(export_at, std::string::npos) << *text;
  const std::string key_line = text->substr(0, import_at + 1), import_line = text->substr(import_at + 1, export_at - import_at),
                    export_line = text->substr(export_at + 1);
  for (const auto& [edited, why] : std::vector<std::pair<std::string, std::string>>{
           {*text + export_line, "1 imports and 2 exports, its object 1 and 1"},
           {key_line + import_line + import_line + export_line, "2 imports and 1 exports, its object 1 and 1"},
           {key_line + import_line + "e 2" + export_line.substr(3), "export 0 is not of its object's kind"}}) {
    ASSERT_TRUE(core::write_file_atomic(note, edited, std::nullopt, 0600));
    core::log::CaptureSink capture;
    auto engine = AotEngine::open(s);
    ASSERT_TRUE(engine) << engine.error().full();
    EXPECT_FALSE((*engine)->make_store()->load_known_module(source, "options")) << why;
    EXPECT_EQ(capture.texts(), std::vector<std::string>{fmt::format("server mods: not using {}: {}: {}", note.string(),
                                                                     note.string(), why)});
    EXPECT_FALSE(compiled_on_start(s)) << why;  // the full path finds the object in the cache
  }
}

// The object of a note refused for its shape is closed again before its module is set up: a copy
// of the cache that this process never loaded from is not left mapped by the refusal.
TEST_F(AotCache, TheObjectOfANoteRefusedForItsShapeIsNotKeptLoaded) {
  const AotSettings s = settings();
  const std::vector<std::uint8_t> source = wat(answer_module);
  ASSERT_NO_FATAL_FAILURE(note_answer_module(s, source));
  const AotSettings copy = settings("copy");
  ASSERT_TRUE(AotEngine::open(copy));  // makes the private folder
  std::filesystem::path object, note;
  for (const auto& entry : std::filesystem::directory_iterator(s.cache_dir)) {
    const auto to = copy.cache_dir / entry.path().filename();
    if (entry.path().extension() == ".so") object = to;
    if (entry.path().extension() == ".src") note = to;
    if (to == object || to == note) std::filesystem::copy_file(entry.path(), to);
  }
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(note.empty());
  const auto text = core::read_text_file(note);
  ASSERT_TRUE(text);
  const std::size_t export_at = text->find("\ne 0 ");
  ASSERT_NE(export_at, std::string::npos) << *text;
  ASSERT_TRUE(core::write_file_atomic(note, *text + text->substr(export_at + 1), std::nullopt, 0600));

  auto mapped = [&] {
    const auto maps = core::read_text_file("/proc/self/maps");
    EXPECT_TRUE(maps);
    return maps && maps->find(object.string()) != std::string::npos;
  };
  auto engine = AotEngine::open(copy);
  ASSERT_TRUE(engine) << engine.error().full();
  EXPECT_FALSE((*engine)->make_store()->load_known_module(source, "options"));
  EXPECT_FALSE(mapped());
  EXPECT_FALSE(compiled_on_start(copy));  // the full path loads the same object, which stays
  EXPECT_TRUE(mapped());
}

// A note as a segment of the given alignment holds it: its header, its name and its description
// each padded to the alignment.
std::vector<unsigned char> note_bytes(std::uint32_t type, std::string_view name, std::vector<unsigned char> desc,
                                      std::size_t align) {
  std::vector<unsigned char> out;
  const auto pad = [&] { out.resize((out.size() + align - 1) / align * align); };
  for (std::uint32_t field : {std::uint32_t(name.size() + 1), std::uint32_t(desc.size()), type})
    for (int b = 0; b < 4; ++b) out.push_back((field >> (8 * b)) & 0xff);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  pad();
  out.insert(out.end(), desc.begin(), desc.end());
  pad();
  return out;
}

// The build id is found after notes of other kinds in segments of either alignment, a note
// running past its segment ends the walk, and this program's own id is found.
TEST(BuildId, TheWalkOverASegmentsNotesKeepsToItsAlignment) {
  constexpr std::uint32_t property = 5, build_id = 3;
  for (std::size_t align : {4u, 8u}) {
    std::vector<unsigned char> notes = note_bytes(property, "GNU", {1, 2, 3, 4}, align);
    for (const auto& more : {note_bytes(1, "Linux", {6, 7, 8, 9}, align),
                             note_bytes(build_id, "GNU", {0xab, 0xcd, 0xef}, align)})
      notes.insert(notes.end(), more.begin(), more.end());
    EXPECT_EQ(aot::build_id_in_notes(notes, align), "abcdef") << align;
    notes.resize(notes.size() - align);  // the id's description cut short
    EXPECT_EQ(aot::build_id_in_notes(notes, align), "") << align;
  }
  const std::string own = aot::program_build_id();
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(own.find_first_not_of("0123456789abcdef"), std::string::npos) << own;
}

TEST(ShapeText, AShapeComesBackAsItWasAndAnythingElseIsRefused) {
  aot::ModuleShape shape;
  aot::ExternShape func{"host env", "f\nwith a line", ExternKind::func, {{ValType::i32, ValType::f64}, {ValType::i64}}};
  aot::ExternShape global{"brenvik", "fuel", ExternKind::global, {}, ValType::i64, true};
  aot::ExternShape memory{"", "memory", ExternKind::memory};
  memory.limits = {1, 1024};
  aot::ExternShape table{"", "t\xc3\xa9", ExternKind::table, {}, ValType::funcref};
  table.limits = {3, std::nullopt};
  shape.imports = {func, global};
  shape.exports = {memory, table};
  auto back = aot::parse_shape_text(aot::shape_text(shape));
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(back->imports.size(), 2u);
  ASSERT_EQ(back->exports.size(), 2u);
  const std::vector<std::pair<const aot::ExternShape*, const aot::ExternShape*>> pairs = {
      {&func, &back->imports[0]}, {&global, &back->imports[1]}, {&memory, &back->exports[0]}, {&table, &back->exports[1]}};
  for (const auto& [was, is] : pairs) {
    EXPECT_EQ(is->module, was->module);
    EXPECT_EQ(is->name, was->name);
    EXPECT_EQ(is->kind, was->kind);
    EXPECT_EQ(is->func, was->func);
    EXPECT_EQ(is->value, was->value);
    EXPECT_EQ(is->mutable_global, was->mutable_global);
    EXPECT_EQ(is->limits.min, was->limits.min);
    EXPECT_EQ(is->limits.max, was->limits.max);
  }
  for (std::string_view bad : {"i 0 x x t t 0 0 0 -", "q 0 x x t t 0 0 0 -\n", "i 9 x x t t 0 0 0 -\n",
                               "i 0 x1 x t t 0 0 0 -\n", "i 0 x x t9 t 0 0 0 -\n", "i 0 x x t t 0 2 0 -\n",
                               "i 0 x x t t 0 0 -1 -\n", "i 0 x x t t 0 0 0\n"})
    EXPECT_FALSE(aot::parse_shape_text(bad)) << bad;
}

// Functions that call each other directly and through the table, store to memory and loop: the
// answer is 0*3 = 0, 0+1+7 = 8, (8+2)*2 = 20, then 1+2+...+23 = 276, and 1+24 from the first
// function, whose parameters are too many for one line of the translator's C.
constexpr std::string_view spread_module = R"((module
  (memory 1)
  (type $t (func (param i32) (result i32)))
  (table 4 funcref)
  (elem (i32.const 0) $times3 $plus7 $double $sum_to)
  (func $wide (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)
    (result i32)
    (i32.add (local.get 0) (local.get 23)))
  (func $times3 (param i32) (result i32) local.get 0 i32.const 3 i32.mul)
  (func $plus7 (param i32) (result i32) local.get 0 i32.const 7 i32.add)
  (func $double (param i32) (result i32)
    (i32.store (i32.const 16) (local.get 0)) (i32.shl (i32.load (i32.const 16)) (i32.const 1)))
  (func $sum_to (param $n i32) (result i32) (local $k i32) (local $s i32)
    (loop $next
      (local.set $k (i32.add (local.get $k) (i32.const 1)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (br_if $next (i32.lt_u (local.get $k) (local.get $n))))
    local.get $s)
  (func $step (param $acc i32) (param $i i32) (result i32)
    (call_indirect (type $t) (i32.add (local.get $acc) (local.get $i)) (local.get $i)))
  (func (export "answer") (result i32) (local $i i32) (local $acc i32)
    (loop $next
      (local.set $acc (call $step (local.get $acc) (local.get $i)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $next (i32.lt_u (local.get $i) (i32.const 4))))
    (i32.add (local.get $acc)
      (call $wide (i32.const 1) (i32.const 2) (i32.const 3) (i32.const 4) (i32.const 5) (i32.const 6) (i32.const 7)
        (i32.const 8) (i32.const 9) (i32.const 10) (i32.const 11) (i32.const 12) (i32.const 13) (i32.const 14)
        (i32.const 15) (i32.const 16) (i32.const 17) (i32.const 18) (i32.const 19) (i32.const 20) (i32.const 21)
        (i32.const 22) (i32.const 23) (i32.const 24))))))";

// A module above the size bound is compiled with the cheaper flags, in parts compiled on their own
// and linked into one object, which the next start loads from the cache; its answer is that of the
// module compiled whole at full optimisation. The compiler is the real one behind a wrapper that
// notes each command it gets.
TEST_F(AotCache, AModuleAboveTheSizeBoundIsCompiledCheaplyInPartsAndCached) {
  AotSettings s = settings();
  s.compiler = noting_compiler();
  const std::vector<std::uint8_t> module = prepared(spread_module);
  ASSERT_GT(module.size(), 300u);

  // Whole, at full optimisation: one command.
  auto answer = run_answer(*(*AotEngine::open(s))->make_store(), spread_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 301u);
  const auto whole = compiles();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(count(whole, " -O2 "), 1) << whole[0];

  // Above the bound: three parts (the module is over twice the bound), each compiled alone at the
  // cheaper level, then one link; cached for the next start.
  s.cache_dir = dir_->path() / "large-cache";
  s.large_module_bytes = module.size() / 2 - 1;
  for (int start = 0; start < 2; ++start) {
    auto engine = AotEngine::open(s);
    ASSERT_TRUE(engine) << engine.error().full();
    answer = run_answer(*(*engine)->make_store(), spread_module);
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(*answer, 301u) << "start " << start;
    ASSERT_EQ((*engine)->records().size(), 1u);
    EXPECT_EQ((*engine)->records()[0].compiled, start == 0) << "start " << start;
    const auto large = compiles();
    if (start == 1) {
      EXPECT_TRUE(large.empty()) << large[0];
      continue;
    }
    EXPECT_EQ(large.size(), 4u);
    EXPECT_EQ(count(large, " -Og "), 4);
    EXPECT_EQ(count(large, " -O2 "), 0);
    EXPECT_EQ(count(large, " -c "), 3);
    for (const char* source : {"glue.c", "part1.c", "part2.c"}) EXPECT_EQ(count(large, source), 1) << source;
  }
  EXPECT_EQ(objects(s).size(), 1u);
}

// Passive segments copied by functions late in the module: memory.init puts 42 at 16 and
// table.init puts $times3 and $plus7 at 1 and 2, so the answer is 42 + (5 + 7) = 54. Split, those
// functions fall in the last part, away from the segments' arrays.
constexpr std::string_view segments_module = R"((module
  (memory 1)
  (type $t (func (param i32) (result i32)))
  (table 4 funcref)
  (data $d "\2a\00\00\00")
  (elem $e func $times3 $plus7)
  (func $times3 (param i32) (result i32) local.get 0 i32.const 3 i32.mul)
  (func $plus7 (param i32) (result i32) local.get 0 i32.const 7 i32.add)
  (func $sum_to (param $n i32) (result i32) (local $k i32) (local $s i32)
    (loop $next
      (local.set $k (i32.add (local.get $k) (i32.const 1)))
      (local.set $s (i32.add (local.get $s) (local.get $k)))
      (i32.store (i32.const 32) (local.get $s))
      (br_if $next (i32.lt_u (local.get $k) (local.get $n))))
    (i32.load (i32.const 32)))
  (func $mix (param $a i32) (param $b i32) (result i32)
    (i32.xor (i32.rotl (local.get $a) (i32.const 5)) (i32.mul (local.get $b) (i32.const 31))))
  (func $copy_data (memory.init $d (i32.const 16) (i32.const 0) (i32.const 4)) (data.drop $d))
  (func $fill_table (table.init $e (i32.const 1) (i32.const 0) (i32.const 2)) (elem.drop $e))
  (func (export "answer") (result i32)
    call $copy_data
    call $fill_table
    (drop (call $mix (call $sum_to (i32.const 3)) (i32.const 4)))
    (i32.add (i32.load (i32.const 16)) (call_indirect (type $t) (i32.const 5) (i32.const 2))))))";

TEST_F(AotCache, AModuleSplitInPartsCopiesItsPassiveSegmentsFromAnyPart) {
  AotSettings s = settings();
  s.compiler = noting_compiler();
  auto answer = run_answer(*(*AotEngine::open(s))->make_store(), segments_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 54u);
  EXPECT_EQ(count(compiles(), " -c "), 0);  // whole: compiled and linked in one command
  s.cache_dir = dir_->path() / "large-cache";
  s.large_module_bytes = prepared(segments_module).size() / 2 - 1;
  answer = run_answer(*(*AotEngine::open(s))->make_store(), segments_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 54u);
  EXPECT_EQ(count(compiles(), " -c "), 3);  // split: three parts (the first with the glue), each compiled alone
}

// The first compile of a split module to fail stops the others: the part still compiling is
// killed, not waited for, and the failure is the answer.
TEST_F(AotCache, TheFirstFailingPartStopsTheOtherCompiles) {
  if (core::processor_count() < 2) GTEST_SKIP() << "one processor compiles the parts one after another";
  AotSettings s = settings();
  s.compiler = dir_->path() / "failing-cc";
  std::ofstream(s.compiler) << "#!/bin/sh\ncase \"$*\" in\n  *-###*) exec /usr/bin/cc \"$@\" ;;\n"
                               "  *part1.c*) echo part1 does not compile; exit 1 ;;\n"
                               "  *\" -c \"*) sleep 60; exec /usr/bin/cc \"$@\" ;;\n  *) exec /usr/bin/cc \"$@\" ;;\nesac\n";
  ::chmod(s.compiler.c_str(), 0700);
  s.time_limit = std::chrono::seconds(120);
  s.large_module_bytes = prepared(spread_module).size() / 2 - 1;
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  const auto start = std::chrono::steady_clock::now();
  auto module = (*engine)->make_store()->load_module(prepared(spread_module));
  ASSERT_FALSE(module);
  EXPECT_NE(module.error().full().find("exited with 1: part1 does not compile"), std::string::npos) << module.error().full();
  // Far less than the minute the other compiles sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Two large modules loaded at once by two stores never run more compilers together than this
// program has processors. The compiler notes how many compiles run as each starts.
TEST_F(AotCache, LargeModulesLoadedAtOnceShareOneBoundOfCompilers) {
  // Each module is cut into 32 parts at most: above 31 processors the bound is never reached.
  if (core::processor_count() < 2 || core::processor_count() > 31)
    GTEST_SKIP() << "the bound is seen with 2 to 31 processors";
  const auto running = dir_->path() / "running", counts = dir_->path() / "counts";
  ASSERT_TRUE(std::filesystem::create_directory(running));
  AotSettings s = settings();
  s.compiler = dir_->path() / "counting-cc";
  std::ofstream(s.compiler) << "#!/bin/sh\ncase \"$*\" in\n  *-###*) exec /usr/bin/cc \"$@\" ;;\n"
                               "  *\" -c \"*) touch " << running.string() << "/$$; ls " << running.string()
                            << " | wc -l >> " << counts.string() << "; sleep 1; rm " << running.string()
                            << "/$$; exec /usr/bin/cc \"$@\" ;;\n  *) exec /usr/bin/cc \"$@\" ;;\nesac\n";
  ::chmod(s.compiler.c_str(), 0700);
  // Modules of 40 functions each, split in as many parts as they may be.
  auto module_text = [](int seed) {
    std::string text = "(module";
    for (int f = 0; f < 40; ++f) text += fmt::format(" (func (param i32) (result i32) local.get 0 i32.const {} i32.add)", seed * 100 + f);
    return text + " (func (export \"answer\") (result i32) i32.const 0 call 39))";
  };
  const std::string first = module_text(1), second = module_text(2);
  s.large_module_bytes = prepared(first).size() / 40;
  auto engine = AotEngine::open(s);
  ASSERT_TRUE(engine) << engine.error().full();
  std::vector<core::Result<std::uint32_t>> answers(2, core::fail("not run"));
  {
    std::vector<std::jthread> loads;
    for (int m = 0; m < 2; ++m)
      loads.emplace_back([&, m] { answers[m] = run_answer(*(*engine)->make_store(), m == 0 ? first : second); });
  }
  for (int m = 0; m < 2; ++m) {
    ASSERT_TRUE(answers[m]) << answers[m].error().full();
    EXPECT_EQ(*answers[m], static_cast<std::uint32_t>((m + 1) * 100 + 39));
  }
  std::ifstream in(counts);
  std::size_t compiles = 0, most = 0;
  for (std::size_t n; in >> n; ++compiles) most = std::max(most, n);
  EXPECT_GT(compiles, 2 * core::processor_count()) << "too few parts to fill the bound twice";
  EXPECT_LE(most, core::processor_count());
  EXPECT_GT(most, 1u);
}

// The split of the translator's C: runs of bodies in parts of their own (here the first part's
// share goes to the set-up and exports it keeps), each with the declarations, the type ids and
// the segments' arrays as externs; a set-up of a shape the split
// does not know, or fewer functions than parts, leaves the file whole.
TEST(SplitTranslation, PartsDeclareWhatTheirBodiesUseAndUnknownShapesStayWhole) {
  const std::string in =
      "#define PRELUDE 1\n"
      "static bool s_module_initialized = false;\n"
      "static u32 func_types[1];\n"
      "static u32 w2c_f0(Z_m_instance_t*, u32);\n"
      "static u32 w2c_f1(Z_m_instance_t*, u32);\n"
      "static const u8 data_segment_data_w2c_d0[] = {\n"
      "  0x2a, \n"
      "};\n"
      "static void init_memories(Z_m_instance_t* instance) {\n"
      "}\n"
      "\n"
      "static u32 w2c_f0(Z_m_instance_t* instance, u32 w2c_p0) {\n"
      "  return w2c_f1(instance, w2c_p0);\n"
      "}\n"
      "\n"
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0) {\n"
      "  return data_segment_data_w2c_d0[0] + w2c_p0;\n"
      "}\n"
      "\n"
      "u32 Z_mZ_x(Z_m_instance_t* instance) {\n"
      "  return w2c_f0(instance, 0);\n"
      "}\n";
  const std::vector<std::string> parts = aot::split_translation(in, 2);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[0].find("\nconst u8 data_segment_data_w2c_d0[] = {\n"), std::string::npos) << parts[0];
  EXPECT_NE(parts[0].find("\nu32 func_types[1];\n"), std::string::npos) << parts[0];
  EXPECT_NE(parts[0].find("u32 Z_mZ_x("), std::string::npos) << parts[0];
  EXPECT_EQ(parts[0].find("(Z_m_instance_t* instance, u32 w2c_p0) {"), std::string::npos) << parts[0];
  EXPECT_EQ(parts[1],
            "#define PRELUDE 1\n"
            "extern u32 func_types[1];\n"
            "u32 w2c_f0(Z_m_instance_t*, u32);\n"
            "u32 w2c_f1(Z_m_instance_t*, u32);\n"
            "extern const u8 data_segment_data_w2c_d0[];\n"
            "u32 w2c_f0(Z_m_instance_t* instance, u32 w2c_p0) {\n"
            "  return w2c_f1(instance, w2c_p0);\n"
            "}\n"
            "\n"
            "u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0) {\n"
            "  return data_segment_data_w2c_d0[0] + w2c_p0;\n"
            "}\n");
  const std::string unknown_set_up = replaced_once(in, "static void init_memories", "static u32 w2c_g0 = 0;\nstatic void init_memories");
  for (const auto& [text, count] : std::vector<std::pair<std::string, std::size_t>>{
           {in, 3}, {unknown_set_up, 2}, {"int x;\n", 2}, {in, 1}})
    EXPECT_EQ(aot::split_translation(text, count), std::vector<std::string>{text}) << text << " in " << count;
}

// The compiled code counts guest frames against a bound that assumes at most max_frame_bytes per
// function; a function that needs more fails to compile rather than outgrowing the stack.
TEST_F(Aot, AFunctionWithAFrameLargerThanTheBoundFailsToCompile) {
  std::string text = "(module (memory 1) (func (export \"f\") (result i64)";
  constexpr int live = 1200;  // values alive at once, more than fit in registers
  for (int i = 0; i < live; ++i) text += " (local i64)";
  for (int i = 0; i < live; ++i) text += fmt::format(" i32.const {} i64.load local.set {}", (i * 8) % 60000, i);
  text += " i64.const 0";
  for (int i = live - 1; i >= 0; --i) text += fmt::format(" local.get {} i64.xor i64.const {} i64.rotl", i, i % 63 + 1);
  text += "))";
  auto engine = AotEngine::open(settings());
  ASSERT_TRUE(engine) << engine.error().full();
  auto module = (*engine)->make_store()->load_module(prepared(text));
  ASSERT_FALSE(module);
  EXPECT_NE(module.error().full().find("frame size"), std::string::npos) << module.error().full();
}

// A function with many locals, each alive only between its load and the next xor: a compile that
// keeps every local in a stack slot of its own gives it a frame of 6 KiB, over the bound, one that
// allocates registers a small one. A module above the size bound takes it, as one compiled whole
// does, with the same answer.
TEST_F(Aot, AModuleAboveTheSizeBoundTakesAFunctionWithManyLocalsAliveOneAtATime) {
  std::string text = "(module (memory 1) (func (export \"f\") (result i32) (local $acc i64)";
  constexpr int locals = 768;  // 6 KiB of i64 slots
  for (int i = 0; i < locals; ++i) text += " (local i64)";
  for (int i = 0; i < locals; ++i)
    text += fmt::format(" (i64.store (i32.const {0}) (i64.const {1})) (local.set {2} (i64.load (i32.const {0})))"
                        " (local.set $acc (i64.add (local.get $acc) (local.get {2})))",
                        (i * 8) % 60000, i + 1, i + 1);
  text += " (i32.wrap_i64 (local.get $acc))))";
  const std::uint32_t expected = locals * (locals + 1) / 2;
  AotSettings s = settings();
  auto whole = AotEngine::open(s);
  ASSERT_TRUE(whole) << whole.error().full();
  auto answer = run_answer(*(*whole)->make_store(), text);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, expected);
  s.cache_dir = dir_->path() / "large-cache";
  s.large_module_bytes = prepared(text).size() / 2 - 1;
  auto large = AotEngine::open(s);
  ASSERT_TRUE(large) << large.error().full();
  answer = run_answer(*(*large)->make_store(), text);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, expected);
  ASSERT_EQ((*large)->records().size(), 1u);
  EXPECT_TRUE((*large)->records()[0].compiled);
}

// A thread whose stack cannot hold the deepest guest call is refused at the call, not overrun.
TEST_F(Aot, AThreadWithTooSmallAStackGetsATrapNotACrash) {
  auto engine = AotEngine::open(settings());
  ASSERT_TRUE(engine) << engine.error().full();
  auto store = (*engine)->make_store();
  struct Job {
    EngineStore* store;
    core::Result<std::uint32_t> answer = core::fail("not run");
  } job{store.get()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->answer = run_answer(*j->store, answer_module);
    return nullptr;
  }, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_FALSE(job.answer);
  EXPECT_EQ(job.answer.error().message(), "call stack exhausted");
  // On this thread's stack the same store runs.
  auto answer = run_answer(*store, answer_module);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(*answer, 42u);
}

// The refinement of the translator's C: loads and stores read a local copy of their memory's record,
// taken at entry and again after each statement that may call out (by name, through a pointer or
// a table; a helper that only computes is no call); functions of a shape it does not know, and
// functions without loads or stores, stay as they are.
TEST(RefineTranslation, AccessesReadALocalCopyTakenAgainAfterEveryCall) {
  const std::string_view in =
      "#define X 1\n"
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0) {\n"
      "  FUNC_PROLOGUE;\n"
      "  u32 w2c_i0, w2c_i1;\n"
      "  w2c_i0 = i32_load(&instance->w2c_e0, (u64)(w2c_p0));\n"
      "  w2c_i1 = I32_CLZ(w2c_i0);\n"
      "  (*Z_iZ_f1)(instance->Z_i_instance, w2c_i1);\n"
      "  i32_store8(instance->Z_iZ_m2, (u64)(w2c_i0) + 4, w2c_i1);\n"
      "  w2c_i0 = CALL_INDIRECT(instance->w2c_T0, u32 (*)(void*), 0, w2c_i0, instance);\n"
      "  if (w2c_i0) {goto w2c_B1;}\n"
      "  w2c_i0 = w2c_f2(instance, w2c_i0);\n"
      "  switch (w2c_i0) {\n"
      "    case 0: goto w2c_B1;\n"
      "    default: goto w2c_B1;\n"
      "  }\n"
      "  w2c_B1:;\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_i0;\n"
      "}\n";
  const std::string_view out =
      "#define X 1\n"
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0) {\n"
      "  FUNC_PROLOGUE;\n"
      "  wasm_rt_memory_t brenvik_mem0 = instance->w2c_e0;\n"
      "  wasm_rt_memory_t brenvik_mem1 = (*instance->Z_iZ_m2);\n"
      "  u32 w2c_i0, w2c_i1;\n"
      "  w2c_i0 = i32_load(&brenvik_mem0, (u64)(w2c_p0));\n"
      "  w2c_i1 = I32_CLZ(w2c_i0);\n"
      "  (*Z_iZ_f1)(instance->Z_i_instance, w2c_i1);\n"
      "  brenvik_mem0 = instance->w2c_e0;\n"
      "  brenvik_mem1 = (*instance->Z_iZ_m2);\n"
      "  i32_store8(&brenvik_mem1, (u64)(w2c_i0) + 4, w2c_i1);\n"
      "  w2c_i0 = CALL_INDIRECT(instance->w2c_T0, u32 (*)(void*), 0, w2c_i0, instance);\n"
      "  brenvik_mem0 = instance->w2c_e0;\n"
      "  brenvik_mem1 = (*instance->Z_iZ_m2);\n"
      "  if (w2c_i0) {goto w2c_B1;}\n"
      "  w2c_i0 = w2c_f2(instance, w2c_i0);\n"
      "  brenvik_mem0 = instance->w2c_e0;\n"
      "  brenvik_mem1 = (*instance->Z_iZ_m2);\n"
      "  switch (w2c_i0) {\n"
      "    case 0: goto w2c_B1;\n"
      "    default: goto w2c_B1;\n"
      "  }\n"
      "  w2c_B1:;\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_i0;\n"
      "}\n";
  EXPECT_EQ(aot::refine_translation(in), out);

  const std::string_view kept[] = {
      // a call inside braces: no place for the copy after it
      "static void w2c_f3(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n"
      "  i32_store(&instance->w2c_e0, 0, 1);\n  if (1) { w2c_f1(instance, 0); }\n}\n",
      // a call and an access in one statement
      "static void w2c_f4(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n"
      "  i32_store(&instance->w2c_e0, 0, w2c_f1(instance, 0));\n}\n",
      // no loads or stores
      "static u32 w2c_f5(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  return w2c_f1(instance, 0);\n}\n",
      // a try: a jump back to it may find the local undefined or stale
      "static void w2c_f6(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  i32_store(&instance->w2c_e0, 0, 1);\n"
      "  w2c_i0 = wasm_rt_try(w2c_jmp_buf);\n  i32_store(&instance->w2c_e0, 0, w2c_i0);\n}\n",
      "static void w2c_f7(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  i32_store(&instance->w2c_e0, 0, 1);\n"
      "  w2c_i0 = WASM_RT_SETJMP(w2c_jmp_buf);\n  i32_store(&instance->w2c_e0, 0, w2c_i0);\n}\n",
      // a line "}" before the braces balance: the rest of the function would go unscanned
      "static void w2c_f8(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  i32_store(&instance->w2c_e0, 0, 1);\n"
      "  {\n}\n  w2c_f1(instance, 0);\n  i32_store(&instance->w2c_e0, 0, 1);\n}\n",
      // braces that close before the line "}"
      "static void w2c_f9(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  i32_store(&instance->w2c_e0, 0, 1); }\n"
      "  w2c_f1(instance, 0);\n  i32_store(&instance->w2c_e0, 0, 1);\n}\n",
      // no end
      "static void w2c_f10(Z_m_instance_t* instance) {\n  FUNC_PROLOGUE;\n  i32_store(&instance->w2c_e0, 0, 1);\n",
  };
  for (std::string_view text : kept) EXPECT_EQ(aot::refine_translation(text), text);

  // The translator's check of one access and its load barrier are replaced, nothing else.
  const std::string prelude = aot::refine_translation(
      "#define MEMCHECK(mem, a, t) RANGE_CHECK(mem, a, sizeof(t))\n#define wasm_asm __asm__\n#define wasm_asm(X)\n");
  EXPECT_EQ(prelude.find("RANGE_CHECK"), std::string::npos) << prelude;
  EXPECT_EQ(prelude.find("__asm__"), std::string::npos) << prelude;
  EXPECT_TRUE(prelude.starts_with("#define MEMCHECK(mem, a, t) \\\n  if (UNLIKELY((int64_t)(a) > (int64_t)(mem)->size - "))
      << prelude;
  EXPECT_TRUE(prelude.ends_with("\n#define wasm_asm(X)\n#define wasm_asm(X)\n")) << prelude;
  // The cache key hashes the texts put in.
  const std::string check = prelude.substr(0, prelude.find("\n#define wasm_asm"));
  EXPECT_NE(aot::refinement_rules().find(check), std::string::npos) << aot::refinement_rules();
  EXPECT_NE(aot::refinement_rules().find("#define wasm_asm(X)"), std::string::npos) << aot::refinement_rules();
}

// A loop counted by a local that steps by a constant to a constant end, calling nothing and holding
// no other loop, gets a copy without its header's trap, run when the entry finds that the fuel
// pays every header charge the count allows (inner labels renamed in the copy, jumps out kept);
// loops of any other shape or of more than 400 lines, and all of a function with a try, stay as
// they are.
TEST(RefineTranslation, CountedLoopsGetACopyRunWhenTheFuelPaysForThemAhead) {
  const std::string check = "#define MEMCHECK(mem, a, t) RANGE_CHECK(mem, a, sizeof(t))\n";
  const std::string head =
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0, u32 w2c_p1) {\n"
      "  u64 w2c_l2 = 0;\n"
      "  FUNC_PROLOGUE;\n"
      "  u32 w2c_i0, w2c_i1;\n"
      "  u64 w2c_j0, w2c_j1;\n"
      "  w2c_j0 = (*instance->Z_iZ_g0);\n"
      "  w2c_l2 = w2c_j0;\n";
  const std::string charge =
      "    w2c_j0 = w2c_l2;\n"
      "    w2c_j1 = 12ull;\n"
      "    w2c_j0 -= w2c_j1;\n"
      "    w2c_l2 = w2c_j0;\n"
      "    w2c_j1 = 0ull;\n"
      "    w2c_i0 = (u64)((s64)w2c_j0 < (s64)w2c_j1);\n";
  const std::string trap =
      "    if (w2c_i0) {\n"
      "      w2c_j0 = w2c_l2;\n"
      "      (*instance->Z_iZ_g0) = w2c_j0;\n"
      "      UNREACHABLE;\n"
      "    }\n";
  auto body = [](std::string_view suffix) {
    return fmt::format(
        "    w2c_i0 = w2c_p1;\n"
        "    if (w2c_i0) {{goto w2c_B1;}}\n"
        "    if (w2c_i0) {{goto w2c_B2{0};}}\n"
        "    w2c_i0 = w2c_p1;\n"
        "    w2c_B2{0}:;\n"
        "    w2c_i0 = w2c_p0;\n"
        "    w2c_i1 = 1u;\n"
        "    w2c_i0 -= w2c_i1;\n"
        "    w2c_p0 = w2c_i0;\n"
        "    if (w2c_i0) {{goto w2c_L0{0};}}\n",
        suffix);
  };
  const std::string tail =
      "  w2c_B1:;\n"
      "  w2c_j0 = w2c_l2;\n"
      "  (*instance->Z_iZ_g0) = w2c_j0;\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_p0;\n"
      "}\n";
  const std::string function = head + "  w2c_L0: \n" + charge + trap + body("") + tail;
  const std::string prelude = aot::refine_translation(check);
  EXPECT_EQ(aot::refine_translation(check + function),
            prelude + head + "  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4294967295u, 0u, 12ull)) goto w2c_L0_paid;\n" +
                "  w2c_L0: \n" + charge + trap + body("") + "    goto w2c_L0_done;\n" + "  w2c_L0_paid: \n" + charge +
                body("_paid") + "  w2c_L0_done:;\n" + tail);
  // The guards are defined with the check, and hashed into the cache key.
  const std::size_t guards = prelude.find("\nstatic inline u64 brenvik_loop_count(");
  ASSERT_NE(guards, std::string::npos) << prelude;
  const std::string helpers = prelude.substr(guards + 1, prelude.size() - guards - 2);
  EXPECT_NE(helpers.find("static inline int brenvik_range_fits("), std::string::npos) << helpers;
  EXPECT_NE(aot::refinement_rules().find(helpers), std::string::npos) << aot::refinement_rules();
  // An end that a compare names, and a step added.
  const std::string up = head + "  w2c_L0: \n" + charge + trap +
                         "    w2c_i0 = w2c_p0;\n    w2c_i1 = 3u;\n    w2c_i0 += w2c_i1;\n    w2c_p0 = w2c_i0;\n"
                         "    w2c_i1 = 300u;\n    w2c_i0 = w2c_i0 != w2c_i1;\n    if (w2c_i0) {goto w2c_L0;}\n" + tail;
  EXPECT_NE(aot::refine_translation(check + up).find(
                "  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 3u, 300u, 12ull)) goto w2c_L0_paid;\n  w2c_L0: \n"),
            std::string::npos);

  auto replaced = [&](std::string_view from, std::string_view to) { return replaced_once(function, from, to); };
  const std::string counter_line = "    w2c_B2:;\n";
  const std::pair<std::string_view, std::string> kept[] = {
      {"a call", replaced("    w2c_i0 = w2c_p1;\n    w2c_B2", "    w2c_i0 = w2c_f2(instance, w2c_p1);\n    w2c_B2")},
      {"a loop inside",
       replaced(counter_line, counter_line + "    w2c_L3: \n      w2c_i0 = w2c_p1;\n      if (w2c_i0) {goto w2c_L3;}\n")},
      {"a second way back", replaced(counter_line, counter_line + "    if (w2c_i0) {goto w2c_L0;}\n")},
      {"the counter set in the body", replaced(counter_line, counter_line + "    w2c_p0 = w2c_i1;\n")},
      {"the fuel set in the body", replaced(counter_line, counter_line + "    w2c_l2 = w2c_j1;\n")},
      {"a jump into the loop", replaced("  w2c_L0: \n", "  if (w2c_p1) {goto w2c_B2;}\n  w2c_L0: \n")},
      {"no constant step", replaced("    w2c_i0 -= w2c_i1;\n", "    w2c_i0 *= w2c_i1;\n")},
      {"a charge of another cost", replaced("    w2c_j1 = 12ull;\n", "    w2c_j1 = w2c_l2;\n")},
      {"a trap of its own", replaced("      UNREACHABLE;\n", "      TRAP(OOB);\n")},
      {"a line outside the body", replaced(counter_line, counter_line + "  w2c_i0 = w2c_p1;\n")},
      {"a try", replaced("  FUNC_PROLOGUE;\n", "  FUNC_PROLOGUE;\n  w2c_i0 = wasm_rt_try(w2c_jmp_buf);\n")},
      {"no prologue to declare the copy's locals after", replaced("  FUNC_PROLOGUE;\n", "")},
      {"a loop longer than the rewrite reads", replaced(counter_line, [&] {
         std::string many = counter_line;
         for (int i = 0; i < 400; ++i) many += "    w2c_i0 = w2c_p1;\n";
         return many;
       }())},
  };
  for (const auto& [shape, text] : kept) EXPECT_EQ(aot::refine_translation(check + text), prelude + text) << shape;
  // Without the translator's check the guard is not defined: nothing is copied.
  EXPECT_EQ(aot::refine_translation(function), function);
}

// In the copy, an access whose address is the counter plus a constant (through stack values and
// 32-bit locals, with the access's own offset) loses its check, and the guard checks the range of
// addresses every iteration can form; an access at any other address, one after a label (other
// paths join there) and one through a 64-bit local keep theirs. The unchecked accesses at one
// address read it from one 64-bit local, declared after the prologue, set before the guard and
// stepped with the counter before the jump back.
TEST(RefineTranslation, AccessesAtTheCounterOfALoopPaidAheadAreCheckedByTheGuard) {
  const std::string check = "#define MEMCHECK(mem, a, t) RANGE_CHECK(mem, a, sizeof(t))\n";
  const std::string function =
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0, u32 w2c_p1) {\n"
      "  u32 w2c_l3 = 0;\n"
      "  u64 w2c_l2 = 0;\n"
      "  FUNC_PROLOGUE;\n"
      "  u32 w2c_i0, w2c_i1;\n"
      "  u64 w2c_j0, w2c_j1;\n"
      "  w2c_j0 = (*instance->Z_iZ_g0);\n"
      "  w2c_l2 = w2c_j0;\n"
      "  w2c_L0: \n"
      "    w2c_j0 = w2c_l2;\n"
      "    w2c_j1 = 12ull;\n"
      "    w2c_j0 -= w2c_j1;\n"
      "    w2c_l2 = w2c_j0;\n"
      "    w2c_j1 = 0ull;\n"
      "    w2c_i0 = (u64)((s64)w2c_j0 < (s64)w2c_j1);\n"
      "    if (w2c_i0) {\n"
      "      w2c_j0 = w2c_l2;\n"
      "      (*instance->Z_iZ_g0) = w2c_j0;\n"
      "      UNREACHABLE;\n"
      "    }\n"
      "    w2c_i0 = w2c_p0;\n"
      "    w2c_i1 = 16u;\n"
      "    w2c_i0 += w2c_i1;\n"
      "    w2c_l3 = w2c_i0;\n"
      "    w2c_i1 = i32_load(&instance->w2c_e0, (u64)(w2c_i0) + 8u);\n"
      "    w2c_i0 = w2c_l3;\n"
      "    i32_store8(&instance->w2c_e0, (u64)(w2c_i0), w2c_i1);\n"
      "    w2c_i0 = w2c_p1;\n"
      "    i32_store(&instance->w2c_e0, (u64)(w2c_i0), w2c_i1);\n"
      "    if (w2c_i1) {goto w2c_B2;}\n"
      "    w2c_B2:;\n"
      "    w2c_i0 = w2c_l3;\n"
      "    i32_store(&instance->w2c_e0, (u64)(w2c_i0), w2c_i1);\n"
      "    w2c_i0 = w2c_p0;\n"
      "    w2c_i1 = 4u;\n"
      "    w2c_i0 += w2c_i1;\n"
      "    w2c_p0 = w2c_i0;\n"
      "    w2c_i1 = 64u;\n"
      "    w2c_i0 = w2c_i0 != w2c_i1;\n"
      "    if (w2c_i0) {goto w2c_L0;}\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_p0;\n"
      "}\n";
  auto count = [](std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string refined = aot::refine_translation(check + function);
  const std::string out = refined.substr(refined.find("static u32 w2c_f1("));  // after the helpers
  EXPECT_NE(out.find("  FUNC_PROLOGUE;\n  u64 brenvik_L0_at0;\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  brenvik_L0_at0 = (u32)(w2c_p0 + 16u);\n"
                     "  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4u, 64u, 12ull)"
                     " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4u, 64u),"
                     " w2c_p0, 4u, 16u, 8ull, 4ull)"
                     " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4u, 64u),"
                     " w2c_p0, 4u, 16u, 0ull, 1ull))"
                     " goto w2c_L0_paid;\n"
                     "  w2c_L0: \n"),
            std::string::npos)
      << out;
  const std::string copy = out.substr(out.find("  w2c_L0_paid: \n"));
  EXPECT_NE(copy.find("    w2c_i1 = brenvik_unchecked_i32_load(&brenvik_mem0, brenvik_L0_at0 + 8u);\n"),
            std::string::npos)
      << copy;
  EXPECT_NE(copy.find("    brenvik_unchecked_i32_store8(&brenvik_mem0, brenvik_L0_at0, w2c_i1);\n"), std::string::npos)
      << copy;
  EXPECT_NE(copy.find("    w2c_i0 = w2c_i0 != w2c_i1;\n    brenvik_L0_at0 += 4ull;\n    if (w2c_i0) {goto w2c_L0_paid;}\n"),
            std::string::npos)
      << copy;
  EXPECT_EQ(count(out, "brenvik_unchecked_"), 2u) << out;  // in the copy only
  EXPECT_EQ(count(out, "brenvik_L0_at0"), 5u) << out;
  EXPECT_EQ(count(copy, "    i32_store(&brenvik_mem0, (u64)(w2c_i0), w2c_i1);\n"), 2u) << copy;

  // A second local stepping once in a body without labels: accesses at it read its value at the top
  // of the iteration, or one step on after its setting.
  const std::string second =
      "static u32 w2c_f2(Z_m_instance_t* instance, u32 w2c_p0, u32 w2c_p1) {\n"
      "  u64 w2c_l2 = 0;\n"
      "  FUNC_PROLOGUE;\n"
      "  u32 w2c_i0, w2c_i1;\n"
      "  u64 w2c_j0, w2c_j1;\n"
      "  w2c_j0 = (*instance->Z_iZ_g0);\n"
      "  w2c_l2 = w2c_j0;\n"
      "  w2c_L0: \n"
      "    w2c_j0 = w2c_l2;\n    w2c_j1 = 12ull;\n    w2c_j0 -= w2c_j1;\n    w2c_l2 = w2c_j0;\n"
      "    w2c_j1 = 0ull;\n    w2c_i0 = (u64)((s64)w2c_j0 < (s64)w2c_j1);\n"
      "    if (w2c_i0) {\n      w2c_j0 = w2c_l2;\n      (*instance->Z_iZ_g0) = w2c_j0;\n      UNREACHABLE;\n    }\n"
      "    w2c_i0 = w2c_p1;\n"
      "    w2c_i1 = i32_load(&instance->w2c_e0, (u64)(w2c_i0));\n"
      "    if (w2c_i1) {goto w2c_B1;}\n"
      "    w2c_i0 = w2c_p1;\n"
      "    w2c_i1 = 4294967292u;\n"
      "    w2c_i0 += w2c_i1;\n"
      "    w2c_p1 = w2c_i0;\n"
      "    w2c_i0 = w2c_p1;\n"
      "    i32_store(&instance->w2c_e0, (u64)(w2c_i0), w2c_i1);\n"
      "    w2c_i0 = w2c_p0;\n    w2c_i1 = 1u;\n    w2c_i0 -= w2c_i1;\n    w2c_p0 = w2c_i0;\n"
      "    if (w2c_i0) {goto w2c_L0;}\n"
      "  w2c_B1:;\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_p0;\n"
      "}\n";
  const std::string second_out = aot::refine_translation(check + second);
  EXPECT_NE(second_out.find(
                "  u64 brenvik_L0_at0, brenvik_L0_at1;\n"), std::string::npos) << second_out;
  EXPECT_NE(second_out.find(
                "  brenvik_L0_at0 = (u32)(w2c_p1 + 0u);\n"
                "  brenvik_L0_at1 = (u32)(w2c_p1 + 4294967292u);\n"
                "  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4294967295u, 0u, 12ull)"
                " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4294967295u, 0u),"
                " w2c_p1, 4294967292u, 0u, 0ull, 4ull)"
                " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4294967295u, 0u),"
                " w2c_p1, 4294967292u, 4294967292u, 0ull, 4ull))"
                " goto w2c_L0_paid;\n"),
            std::string::npos)
      << second_out;
  const std::string second_copy = second_out.substr(second_out.find("  w2c_L0_paid: \n"));
  EXPECT_NE(second_copy.find("    w2c_i1 = brenvik_unchecked_i32_load(&brenvik_mem0, brenvik_L0_at0);\n"), std::string::npos)
      << second_copy;
  EXPECT_NE(second_copy.find("    brenvik_unchecked_i32_store(&brenvik_mem0, brenvik_L0_at1, w2c_i1);\n"), std::string::npos)
      << second_copy;
  EXPECT_NE(second_copy.find("    brenvik_L0_at0 -= 4ull;\n    brenvik_L0_at1 -= 4ull;\n    if (w2c_i0) {goto w2c_L0_paid;}\n"),
            std::string::npos)
      << second_copy;
  // ... but not once a label may let an iteration pass its setting by.
  std::string joined = second;
  joined.replace(joined.find("    w2c_i0 = w2c_p1;\n    w2c_i1 = 4294967292u;"), 0, "    w2c_B3:;\n");
  const std::string joined_out = aot::refine_translation(check + joined);
  EXPECT_NE(joined_out.find("  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4294967295u, 0u, 12ull)) goto w2c_L0_paid;\n"),
            std::string::npos)
      << joined_out;

  // Through a 64-bit local the value is not the 32-bit sum: that access keeps its check.
  std::string wide = function;
  wide.replace(wide.find("  u32 w2c_l3 = 0;\n"), 18, "  u64 w2c_l3 = 0;\n");
  const std::string wide_refined = aot::refine_translation(check + wide);
  const std::string wide_out = wide_refined.substr(wide_refined.find("static u32 w2c_f1("));
  EXPECT_EQ(count(wide_out, "brenvik_unchecked_"), 1u) << wide_out;
  EXPECT_EQ(count(wide_out, "brenvik_range_fits(brenvik_mem0"), 1u) << wide_out;
}

// A counter stepped once, unconditionally, in the middle of a body without labels (compared at the
// jump back) counts its loop too: accesses before its step read its value at the top of the
// iteration, those after it one step on. A step under a brace, a second step or setting, a label
// in the body, a step by no constant or a 64-bit counter leave the loop as it is.
TEST(RefineTranslation, ACounterSteppedInTheMiddleOfTheBodyCountsItsLoop) {
  const std::string check = "#define MEMCHECK(mem, a, t) RANGE_CHECK(mem, a, sizeof(t))\n";
  const std::string function =
      "static u32 w2c_f1(Z_m_instance_t* instance, u32 w2c_p0, u32 w2c_p1) {\n"
      "  u64 w2c_l2 = 0;\n"
      "  FUNC_PROLOGUE;\n"
      "  u32 w2c_i0, w2c_i1, w2c_i2, w2c_i3;\n"
      "  u64 w2c_j0, w2c_j1;\n"
      "  w2c_j0 = (*instance->Z_iZ_g0);\n"
      "  w2c_l2 = w2c_j0;\n"
      "  w2c_L0: \n"
      "    w2c_j0 = w2c_l2;\n    w2c_j1 = 12ull;\n    w2c_j0 -= w2c_j1;\n    w2c_l2 = w2c_j0;\n"
      "    w2c_j1 = 0ull;\n    w2c_i0 = (u64)((s64)w2c_j0 < (s64)w2c_j1);\n"
      "    if (w2c_i0) {\n      w2c_j0 = w2c_l2;\n      (*instance->Z_iZ_g0) = w2c_j0;\n      UNREACHABLE;\n    }\n"
      "    w2c_i0 = w2c_p0;\n"
      "    i32_store(&instance->w2c_e0, (u64)(w2c_i0), w2c_p1);\n"
      "    w2c_i2 = w2c_p0;\n"
      "    w2c_i3 = 4u;\n"
      "    w2c_i2 += w2c_i3;\n"
      "    w2c_p0 = w2c_i2;\n"
      "    w2c_i0 = w2c_p0;\n"
      "    i32_store(&instance->w2c_e0, (u64)(w2c_i0) + 8u, w2c_p1);\n"
      "    if (w2c_p1) {goto w2c_B1;}\n"
      "    w2c_i0 = w2c_p0;\n"
      "    w2c_i1 = 64u;\n"
      "    w2c_i0 = w2c_i0 != w2c_i1;\n"
      "    if (w2c_i0) {goto w2c_L0;}\n"
      "  w2c_B1:;\n"
      "  FUNC_EPILOGUE;\n"
      "  return w2c_p0;\n"
      "}\n";
  const std::string prelude = aot::refine_translation(check);
  const std::string refined = aot::refine_translation(check + function);
  const std::string out = refined.substr(refined.find("static u32 w2c_f1("));
  EXPECT_NE(out.find("  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4u, 64u, 12ull)"
                     " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4u, 64u),"
                     " w2c_p0, 4u, 0u, 0ull, 4ull)"
                     " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4u, 64u),"
                     " w2c_p0, 4u, 4u, 8ull, 4ull))"
                     " goto w2c_L0_paid;\n"
                     "  w2c_L0: \n"),
            std::string::npos)
      << out;
  const std::string copy = out.substr(out.find("  w2c_L0_paid: \n"));
  EXPECT_NE(out.find("  brenvik_L0_at0 = (u32)(w2c_p0 + 0u);\n  brenvik_L0_at1 = (u32)(w2c_p0 + 4u);\n"
                     "  if (brenvik_fuel_covers("),
            std::string::npos)
      << out;
  EXPECT_NE(copy.find("    brenvik_unchecked_i32_store(&brenvik_mem0, brenvik_L0_at0, w2c_p1);\n"
                      "    w2c_i2 = w2c_p0;\n"),
            std::string::npos)
      << copy;
  EXPECT_NE(copy.find("    brenvik_unchecked_i32_store(&brenvik_mem0, brenvik_L0_at1 + 8u, w2c_p1);\n"
                      "    if (w2c_p1) {goto w2c_B1;}\n"),
            std::string::npos)
      << copy;
  EXPECT_NE(copy.find("    brenvik_L0_at0 += 4ull;\n    brenvik_L0_at1 += 4ull;\n"
                      "    if (w2c_i0) {goto w2c_L0_paid;}\n  w2c_L0_done:;\n"),
            std::string::npos)
      << copy;
  // Down by a step taken away, to the end 0 without a compare.
  std::string down = function;
  down.replace(down.find("    w2c_i2 += w2c_i3;\n"), 22, "    w2c_i2 -= w2c_i3;\n");
  down.replace(down.find("    w2c_i1 = 64u;\n    w2c_i0 = w2c_i0 != w2c_i1;\n"), 49, "");
  EXPECT_NE(aot::refine_translation(check + down)
                .find("  if (brenvik_fuel_covers(w2c_l2, w2c_p0, 4294967292u, 0u, 12ull)"
                      " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4294967292u, 0u),"
                      " w2c_p0, 4294967292u, 0u, 0ull, 4ull)"
                      " && brenvik_range_fits(brenvik_mem0.size, brenvik_loop_count(w2c_p0, 4294967292u, 0u),"
                      " w2c_p0, 4294967292u, 4294967292u, 8ull, 4ull))"
                      " goto w2c_L0_paid;\n"),
            std::string::npos)
      << aot::refine_translation(check + down);

  auto replaced = [&](std::string_view from, std::string_view to) { return replaced_once(function, from, to); };
  const std::string step = "    w2c_i2 = w2c_p0;\n    w2c_i3 = 4u;\n    w2c_i2 += w2c_i3;\n    w2c_p0 = w2c_i2;\n";
  const std::string after = "    w2c_i0 = w2c_p0;\n    i32_store(&instance->w2c_e0, (u64)(w2c_i0) + 8u";
  const std::pair<std::string_view, std::string> kept[] = {
      {"a step under a brace", replaced(step, "    if (w2c_p1) {\n" + step + "    }\n")},
      {"a second step", replaced(step, step + step)},
      {"a second setting", replaced(after, "    w2c_p0 = w2c_p1;\n" + after)},
      {"a label in the body", replaced(after, "    w2c_B2:;\n" + after)},
      {"a step by no constant", replaced("    w2c_i3 = 4u;\n", "    w2c_i3 = w2c_p1;\n")},
      {"a step of another local", replaced("    w2c_p0 = w2c_i2;\n", "    w2c_p1 = w2c_i2;\n")},
      {"a 64-bit counter", replaced("u32 w2c_p0, u32 w2c_p1", "u64 w2c_p0, u32 w2c_p1")},
  };
  // (Without the check the accesses are localised all the same, and no loop is copied.)
  for (const auto& [shape, text] : kept)
    EXPECT_EQ(aot::refine_translation(check + text), prelude + aot::refine_translation(text)) << shape;
}

}  // namespace
}  // namespace brenvik::server_mods::wasm
