// The desktop platform against stand-ins for zenity and xdg-open on the PATH, which record
// their arguments; and the scripted platform.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

using testkit::TempDir;

// A folder of stand-in programs first on the PATH while the test runs.
class StandIns {
 public:
  StandIns() {
    const char* path = std::getenv("PATH");
    // Copied into a string before setenv runs, because the pointer from getenv may not outlive a
    // change to the environment.
    saved_ = path ? path : "";
    ::setenv("PATH", folder_.path().c_str(), 1);
  }
  ~StandIns() { ::setenv("PATH", saved_.c_str(), 1); }

  // A program that writes its arguments, one a line, to <name>.args (whole, by a rename), prints
  // `out` and exits with `status`.
  void add(const std::string& name, const std::string& out, int status) {
    const std::filesystem::path args = folder_ / (name + ".args");
    // `out` and the path of the arguments file stand between single quotes in the script, so
    // neither may contain a single quote; a newline in `out` passes through as it is. The rename
    // comes before the output and the exit, so once a picker has returned, the arguments of its
    // run can be read. A second run replaces the file of the first.
    const std::filesystem::path script = folder_.write(
        name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + ".tmp'\n/bin/mv '" +
                  args.string() + ".tmp' '" + args.string() + "'\nprintf '%s' '" + out + "'\nexit " +
                  std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  // A program printing `bytes` bytes.
  void add_flood(const std::string& name, std::size_t bytes) {
    // The output is a single run of the letter a without a newline at its end, so the picker has
    // nothing to trim and the length it returns can be compared with `bytes` directly.
    const std::filesystem::path script =
        folder_.write(name, "#!/bin/sh\n/usr/bin/head -c " + std::to_string(bytes) + " /dev/zero | /usr/bin/tr '\\0' a\n");
    ::chmod(script.c_str(), 0755);
  }
  std::optional<std::string> arguments(const std::string& name) const {
    auto text = core::read_text_file(folder_ / (name + ".args"));
    if (!text) return std::nullopt;
    return *text;
  }

 private:
  TempDir folder_;
  std::string saved_;
};

TEST(SystemPlatform, FolderPickerRunsZenityWithItsTitleAndDropsTheNewline) {
  StandIns stand_ins;
  stand_ins.add("zenity", "/home/player/My Mods/pack\n", 0);
  auto platform = system_platform();
  // The apostrophe and the spaces matter: the title comes back on one line of the arguments file,
  // so it travelled as one argument and was not split or unquoted by a shell.
  const auto picked = platform->pick_folder("Install a mod's folder");
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, "/home/player/My Mods/pack");
  EXPECT_EQ(stand_ins.arguments("zenity"), "--file-selection\n--directory\n--title=Install a mod's folder\n");
}

TEST(SystemPlatform, FilePickerOffersBothLetterCasesOfEachExtension) {
  StandIns stand_ins;
  stand_ins.add("zenity", "/tmp/a.ZIP\n", 0);
  auto platform = system_platform();
  EXPECT_EQ(platform->pick_file("Install a mod", {"Mod archive", {"zip"}}), std::filesystem::path("/tmp/a.ZIP"));
  EXPECT_EQ(stand_ins.arguments("zenity"), "--file-selection\n--title=Install a mod\n--file-filter=Mod archive | *.zip *.ZIP\n");
  // "Tsv" becomes *.tsv *.TSV: the filter holds the all-lower and all-upper spellings, and the
  // mixed one given here does not appear.
  platform->pick_file("Own handling file", {"CSV", {"csv", "Tsv"}});
  EXPECT_EQ(stand_ins.arguments("zenity"),
            "--file-selection\n--title=Own handling file\n--file-filter=CSV | *.csv *.CSV *.tsv *.TSV\n");
}

TEST(SystemPlatform, PickerCancelsOnExitOneOtherFailuresAndEmptyOutput) {
  struct Case {
    std::string out;
    int status;
  };
  // The second and third cases print a usable path yet fail, so the exit status outweighs the
  // output. The last two succeed, but no path is left once the newline is dropped.
  for (const Case& c : {Case{"", 1}, Case{"/tmp/x\n", 1}, Case{"/tmp/x\n", 5}, Case{"", 0}, Case{"\n", 0}}) {
    StandIns stand_ins;
    stand_ins.add("zenity", c.out, c.status);
    auto platform = system_platform();
    EXPECT_FALSE(platform->pick_folder("A folder")) << c.out << " / " << c.status;
    EXPECT_FALSE(platform->pick_file("A file", {"Archive", {"zip"}})) << c.out << " / " << c.status;
  }
}

TEST(SystemPlatform, PickerOutputIsBounded) {
  StandIns stand_ins;
  // 1 << 20 is 1048576 bytes, which must cancel the picker, while the 65536 bytes further down
  // must come back whole. The limit therefore lies at or above 65536 and below 1048576; a path cut
  // to the limit would fail the first check.
  stand_ins.add_flood("zenity", 1 << 20);
  auto platform = system_platform();
  EXPECT_FALSE(platform->pick_folder("A folder")) << "a megabyte is no path";
  // This one saves the first object's folder as its PATH. The two are destroyed in reverse order,
  // so the real PATH is back at the end.
  StandIns just_fits;
  just_fits.add_flood("zenity", 64 * 1024);
  EXPECT_EQ(system_platform()->pick_folder("A folder")->string().size(), 64u * 1024u);
}

TEST(SystemPlatform, WithoutZenityEveryPickerCancelsWithOneWarning) {
  StandIns empty;  // nothing on the PATH
  core::log::CaptureSink sink;
  auto platform = system_platform();
  EXPECT_FALSE(platform->pick_folder("A folder"));
  EXPECT_FALSE(platform->pick_file("A file", {"Archive", {"zip"}}));
  EXPECT_FALSE(platform->pick_folder("Again"));
  // Three cancelled calls, over both kinds of picker, must add up to one warning. Only records
  // with this phrase are counted, so other log lines do not disturb the test.
  int warnings = 0;
  for (const auto& record : sink.records()) {
    if (record.text.find("no file picker") != std::string::npos) {
      ++warnings;
      EXPECT_EQ(record.level, core::log::Level::warn);
    }
  }
  EXPECT_EQ(warnings, 1);
}

TEST(SystemPlatform, OpensHttpsPagesWithXdgOpenAsOneArgument) {
  StandIns stand_ins;
  stand_ins.add("xdg-open", "", 0);
  auto platform = system_platform();
  ASSERT_TRUE(platform->open_url("https://forum.example.org/thread?id=1&x=$(reboot)"));
  std::optional<std::string> args;
  for (int i = 0; i < 500 && !(args = stand_ins.arguments("xdg-open")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The $(reboot) arrives letter for letter, which shows that no shell expanded the address.
  EXPECT_EQ(args, "https://forum.example.org/thread?id=1&x=$(reboot)\n");
}

TEST(SystemPlatform, RefusesEveryAddressButHttps) {
  StandIns stand_ins;
  stand_ins.add("xdg-open", "", 0);
  auto platform = system_platform();
  // Besides other schemes, the list has an https address behind a dash, one with nothing after the
  // slashes, and ones with a space or a line break inside. All of them must give the same error.
  for (const std::string url : {"http://example.org/", "file:///etc/passwd", "-https://example.org", "javascript:alert(1)",
                                "https://", "https://example.org/a b", "https://example.org/\n--help", "/etc/passwd", ""}) {
    const auto opened = platform->open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_NE(opened.error().message().find("only https addresses"), std::string::npos);
  }
  // The scheme is matched without regard to letter case.
  EXPECT_TRUE(check_web_address("HTTPS://example.org/"));
  // A program started by mistake would write its file some time after open_url returned, so it
  // gets 100 ms before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stand_ins.arguments("xdg-open")) << "nothing was started";
}

TEST(SystemPlatform, StartsDetachedThreads) {
  auto platform = system_platform();
  std::promise<int> done;
  auto result = done.get_future();
  ASSERT_TRUE(platform->start_thread([&done] { done.set_value(7); }));
  // Asserted before get(), which would block for good if the thread never set its value.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

TEST(ScriptedPlatform, AnswersFromItsQueueAndCancelsWhenEmpty) {
  ScriptedPlatform platform;
  // Folder and file pickers draw on one queue in the order of the calls. The fourth call finds it
  // empty and gets the same nullopt as the queued cancel.
  platform.queue_answer("/srv/first");
  platform.queue_cancel();
  platform.queue_answer("/srv/third.zip");
  EXPECT_EQ(platform.pick_folder("One"), std::filesystem::path("/srv/first"));
  EXPECT_EQ(platform.pick_folder("Two"), std::nullopt);
  EXPECT_EQ(platform.pick_file("Three", {"Mod archive", {"zip"}}), std::filesystem::path("/srv/third.zip"));
  EXPECT_EQ(platform.pick_file("Four", {"CSV", {"csv"}}), std::nullopt);
  // Cancelled calls are recorded too, hence four entries for two answers.
  ASSERT_EQ(platform.picker_calls().size(), 4u);
  EXPECT_EQ(platform.picker_calls()[1].title, "Two");
  EXPECT_FALSE(platform.picker_calls()[2].folder);
  EXPECT_EQ(platform.picker_calls()[2].filter->name, "Mod archive");
  EXPECT_EQ(platform.picker_calls()[2].filter->extensions, std::vector<std::string>{"zip"});
}

TEST(ScriptedPlatform, LogsHttpsAddressesAndRefusesOthers) {
  ScriptedPlatform platform;
  EXPECT_TRUE(platform.open_url("https://example.org/pack"));
  EXPECT_FALSE(platform.open_url("http://example.org/pack"));
  // The refused address leaves no entry in the list.
  EXPECT_EQ(platform.opened_urls(), std::vector<std::string>{"https://example.org/pack"});
}

TEST(ScriptedPlatform, ThreadStartsCanBeRefused) {
  ScriptedPlatform platform;
  platform.refuse_threads(true);
  bool ran = false;
  // A refused start returns a failure, does not run the function and does not raise the count.
  EXPECT_FALSE(platform.start_thread([&ran] { ran = true; }));
  EXPECT_EQ(platform.threads_started(), 0u);
  platform.refuse_threads(false);
  std::promise<void> done;
  ASSERT_TRUE(platform.start_thread([&done] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(platform.threads_started(), 1u);
  // Checked last, when the accepted thread has already run, so a refused function that was merely
  // delayed has had time to show itself.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace brenvik::modmanager::toolkit
