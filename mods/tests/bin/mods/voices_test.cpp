// `mods voices` and `mods import-pcsx2` run as a user runs them: on the sample disc with mods that
// re-voice lines, compared line for line; and the import's command line and its report.
#include <sys/wait.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/testkit/sound/slt_writer.hpp"
#include "program_fixture.hpp"

namespace brenvik::mods::tool_test {
namespace {

// Compares the complete output of the voices report and of the texture import with text written
// out here. The suite builds one sample disc, SetUp() points BRENVIK_ISO at it for each test, and
// revoicing_mods() adds the mods that two of the tests share. A report is expected as header() for
// the language followed by kOverview or by a list of tracks. Wrong arguments are expected to leave
// standard output empty, put "Error: " and the usage on the error stream and end with 1. Settings
// and mods must be in place before run() is called.
constexpr std::string_view kVoicesUsage =
    "usage: mods voices [--lang <english|french|german|italian|spanish>] [--all | <track id>...]";
// Like the usage above, this leaves out the "Error: " in front and the newline at the end, which
// the tests add.
constexpr std::string_view kImportUsage = "usage: mods import-pcsx2 <replacements dir> [--id <id>] [--copy]";

// The language goes in as its folder is spelt, in lower case, however the user typed it: `--lang
// French` is compared with header("french").
std::string header(std::string_view language) {
  return fmt::format(
      "A mod re-voices a line under its data/iop/ with the slot file itself, or with\n"
      "<slot>/0.wav, 1.wav, ... (one file per variant; WAV, OGG, FLAC or MP3). any/\n"
      "in place of {}/ re-voices every language. See docs/modding.md.\n",
      language);
}

// Log lines carry their time; "[TIME" stands in its place.
std::string without_times(const std::string& text) {
  // Only the time is replaced; line ends, and a last line without one, are kept so that the
  // comparison stays exact.
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    // Everything from the first space on is kept, so the level and the source of the message are
    // still compared.
    if (line.starts_with("[") && line.find(' ') != std::string::npos) line = "[TIME" + line.substr(line.find(' '));
    out += line;
    // Needed before the addition below, since npos + 1 is 0 and would restart the loop.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// Returns a copy, so the text stays valid after the bytes are gone.
std::string as_text(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The newline right after the opening parenthesis is the blank line between the header and the
// first group. A track can belong to several groups, as 510 does to Plead and Panic, and is then
// shown in full each time. Names are padded by characters and not bytes: "Café panic" lines up
// although its é takes two bytes in UTF-8. The last group has no voices and ends with its heading.
constexpr std::string_view kOverview = R"(
Hostage, men:
    506  Don't shoot                    english/501.slt    3 lines, disc
   1053  not a dialogue track
   1054  not a dialogue track  (black speakers only)
   1455  not a dialogue track  (Chinese speakers only)

Hostage, women:
    503  not a dialogue track
   1212  not a dialogue track
   1214  not a dialogue track

Plead, men:
    510  Please, no                     english/502.slt    english/502/0.wav english/502/1.ogg, mod revoice
    511  not a dialogue track
   2008  not a dialogue track  (black speakers only)
   1324  not a dialogue track  (Chinese speakers only)

Plead, women:
   1230  Leave me alone                 english/503.slt    missing
   1231  not a dialogue track
   1232  not a dialogue track
   1233  not a dialogue track

CopCombat, men:
   1246  not a dialogue track
   1245  not a dialogue track
   1258  not a dialogue track
   1262  not a dialogue track
   1263  not a dialogue track
   1247  not a dialogue track
   2005  not a dialogue track
   1248  not a dialogue track
   1253  not a dialogue track
   1261  not a dialogue track
   1254  not a dialogue track

CopCombat, women:
   1986  not a dialogue track
   1985  not a dialogue track
   1997  not a dialogue track
   1086  not a dialogue track
   2000  not a dialogue track
   1987  not a dialogue track
   1988  not a dialogue track
   1084  not a dialogue track
   1085  not a dialogue track
    504  not a dialogue track
   1413  not a dialogue track

Panic, men:
   1325  not a dialogue track
   1326  not a dialogue track
    508  not a dialogue track
    509  not a dialogue track
    505  not a dialogue track
   1040  not a dialogue track
   1328  not a dialogue track
   1327  not a dialogue track
   1052  not a dialogue track
    510  Please, no                     english/502.slt    english/502/0.wav english/502/1.ogg, mod revoice
    511  not a dialogue track
   2007  not a dialogue track  (black speakers only)
   2008  not a dialogue track  (black speakers only)
   1456  not a dialogue track  (Chinese speakers only)
   1324  not a dialogue track  (Chinese speakers only)

Panic, women:
   1234  Café panic                     english/504.slt    any/504.slt: 0 lines, mod anybank
   1235  not a dialogue track
   1226  not a dialogue track
   1227  not a dialogue track
   1198  not a dialogue track
   1197  not a dialogue track
   1237  not a dialogue track
   1236  not a dialogue track
   1211  not a dialogue track
   1230  Leave me alone                 english/503.slt    missing
   1231  not a dialogue track
   1232  not a dialogue track
   1233  not a dialogue track
   1228  not a dialogue track  (black speakers only)
   1229  not a dialogue track  (Chinese speakers only)

Carjacked, men:
    507  not a dialogue track
   1055  not a dialogue track
   1056  not a dialogue track
   1057  not a dialogue track

Carjacked, women:
   1218  not a dialogue track
   1215  not a dialogue track
   1216  not a dialogue track
   1217  not a dialogue track

Taxi, men:
   1331  not a dialogue track

Taxi, women:
   1241  not a dialogue track

Curious, men:
   1047  not a dialogue track
   1044  not a dialogue track
   1045  not a dialogue track
   1046  not a dialogue track

Curious, women:
   1206  not a dialogue track
   1203  not a dialogue track
   1204  not a dialogue track
   1205  not a dialogue track

Arrest, men:
   1243  not a dialogue track
    330  not a dialogue track
    331  not a dialogue track

Arrest, women:
   1983  not a dialogue track
   1981  not a dialogue track
   1982  not a dialogue track

Bumped, men:
   1041  not a dialogue track
   1042  not a dialogue track
   1043  not a dialogue track  (black speakers only)
   1454  not a dialogue track  (Chinese speakers only)

Bumped, women:
   1199  not a dialogue track
   1200  not a dialogue track
   1201  not a dialogue track  (black speakers only)
   1202  not a dialogue track  (Chinese speakers only)

Yawn, men:
   1332  not a dialogue track

Yawn, women:
   1242  not a dialogue track

KnockedDown, men:
   1061  not a dialogue track

KnockedDown, women:
   1222  not a dialogue track

FastCar, men:
   1051  not a dialogue track
   1050  not a dialogue track

FastCar, women:
   1210  not a dialogue track
   1209  not a dialogue track

CopHit, men:
   1251  not a dialogue track

CopHit, women:
   1991  not a dialogue track

CopGroup, men:
   1250  not a dialogue track
   1249  not a dialogue track

CopGroup, women:
   1990  not a dialogue track
   1989  not a dialogue track

OfficerDown, men:
   1252  not a dialogue track

OfficerDown, women:
   1992  not a dialogue track

MoveOn, men:
   1255  Move along                     no slot
   1993  not a dialogue track

MoveOn, women:
)";

// The disc is made once for the suite and only read by the tests; settings and mods are each
// test's own.
class ModsVoices : public ModsProgram {
 protected:
  static void SetUpTestSuite() {
    sample_ = new testkit::TempDir;
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (*sample_ / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The value is a wait status: WIFEXITED tells whether the program ended by itself, and only
    // then does WEXITSTATUS hold its exit code.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  static void TearDownTestSuite() {
    delete sample_;
    // Cleared so that a repeated run of the suite does not start with a dangling pointer.
    sample_ = nullptr;
  }

  // Set anew for each test, so the test that erases the variable does not affect the others.
  void SetUp() override { env["BRENVIK_ISO"] = (*sample_ / "sample.iso").string(); }

  // "revoice" gives line 510 (slot 502) as two variant files and breaks a channel file of its own;
  // "anybank" replaces slot 504 in every language with a bank that does not parse.
  void revoicing_mods() const {
    // This creates the mods but does not enable them; the test names them in settings(), whose
    // order is the load order.
    mod("anybank");
    mod("revoice");
    // A few bytes are enough, because the report names variant files without decoding them.
    dir.write("mods/revoice/data/iop/english/502/0.wav", "RIFF");
    dir.write("mods/revoice/data/iop/english/502/1.ogg", "OggS");
    dir.write("mods/revoice/data/iop/english/502/3.wav", "RIFF");  // after a gap: not a variant
    // The tag is never closed, which gives the one warning that the overview test expects.
    dir.write("mods/revoice/data/ee/soundfiles/channel7.xml", "<bvkchannel");
    // A bank that does not parse is still the one that wins the slot; it is reported with 0 lines
    // and not as an error.
    dir.write("mods/anybank/data/iop/any/504.slt", "not a bank");
  }

 private:
  static inline testkit::TempDir* sample_ = nullptr;
};

TEST_F(ModsVoices, TheSpeakerOverviewShowsEveryKindOfPedestrianSpeech) {
  settings(R"("anybank", "revoice")");
  revoicing_mods();
  const auto run = this->run({"voices"});
  EXPECT_EQ(run.out, header("english") + std::string(kOverview));
  // The broken channel file costs a warning and nothing else: the overview above is complete and
  // the status is 0.
  EXPECT_EQ(without_times(run.err), "[TIME warning mods] soundfiles/channel7.xml: unterminated tag\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ModsVoices, AllTracksOrTheTracksAskedFor) {
  // `extra` comes last, so its bank of slot 501 wins over the disc's.
  settings(R"("anybank", "revoice", "extra")");
  revoicing_mods();
  mod("extra");
  // A channel file of its own adds line 1053; its 1255 does not displace the disc's, which has a
  // song name. Its bank of 501 in English (four sounds) comes after the disc's in the load order.
  dir.write("mods/extra/data/ee/soundfiles/channel2.xml",
            "<bvkchannel><dialogue>"
            "<l><ID>1053</ID><song_name>Not me</song_name><slotplaylist><list>501</list></slotplaylist></l>"
            "<l><ID>1255</ID><song_name>Keep moving</song_name><slotplaylist><list>9</list></slotplaylist></l>"
            "</dialogue><music><m><ID>1</ID><slotplaylist><list>1</list></slotplaylist></m></music></bvkchannel>");
  // The four sounds show up as "4 lines", against the 3 of the disc's English bank, which tells
  // the two banks apart.
  dir.write("mods/extra/data/iop/english/501.slt", as_text(testkit::slt_bank_of(4)));

  // `--all` wins over the id beside it: the expected list is not narrowed to 506.
  auto run = this->run({"voices", "--all", "506"});
  // Each dialogue track appears once, in the order of its id. Track 1 is missing because it is
  // music, 1053 is there only through `extra`, and 1255 keeps the disc's name. The é is spelt as
  // its two UTF-8 bytes, and the space after it ends the hex escape.
  EXPECT_EQ(run.out, header("english") +
                         "\n"
                         "    506  Don't shoot                    english/501.slt    4 lines, mod extra\n"
                         "    510  Please, no                     english/502.slt    english/502/0.wav english/502/1.ogg, mod revoice\n"
                         "   1053  Not me                         english/501.slt    4 lines, mod extra\n"
                         "   1230  Leave me alone                 english/503.slt    missing\n"
                         "   1234  Caf\xc3\xa9 panic                     english/504.slt    any/504.slt: 0 lines, mod anybank\n"
                         "   1255  Move along                     no slot\n");
  EXPECT_EQ(run.status, 0);

  // In the order given, repeats included; music tracks and unknown ids are not dialogue.
  run = this->run({"voices", "7", "+506", "7", "1", "--lang", "French"});
  // "+506" is read as 506. Its bank is the disc's again, now with 2 lines, since `extra` replaces
  // the English one only. Track 1 exists as music and is still answered with "not a dialogue
  // track".
  EXPECT_EQ(run.out, header("french") +
                         "\n"
                         "      7  not a dialogue track\n"
                         "    506  Don't shoot                    french/501.slt     2 lines, disc\n"
                         "      7  not a dialogue track\n"
                         "      1  not a dialogue track\n");
  EXPECT_EQ(run.status, 0);

  // In German no bank exists but the one every language shares.
  run = this->run({"voices", "--lang", "spanish", "--lang", "german", "510", "1234"});
  // Of two `--lang` options the last one counts. The variant files of `revoice` are English only,
  // so 510 is missing here, while the bank in any/ also serves German.
  EXPECT_EQ(run.out, header("german") +
                         "\n"
                         "    510  Please, no                     german/502.slt     missing\n"
                         "   1234  Caf\xc3\xa9 panic                     german/504.slt     any/504.slt: 0 lines, mod anybank\n");
}

TEST_F(ModsVoices, WrongArgumentsFailWithTheUsage) {
  settings("");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases are an option without its value, a word, a negative number, an empty text, a sign
  // without digits, and 4294967296, which is one more than 32 bits can hold. The unknown language
  // is named in lower case in its error.
  const Case cases[] = {
      {{"voices", "--lang"}, std::string(kVoicesUsage)},
      {{"voices", "abc"}, std::string(kVoicesUsage)},
      {{"voices", "-5"}, std::string(kVoicesUsage)},
      {{"voices", ""}, std::string(kVoicesUsage)},
      {{"voices", "+"}, std::string(kVoicesUsage)},
      {{"voices", "4294967296"}, std::string(kVoicesUsage)},
      {{"voices", "--lang", "Klingon"}, fmt::format("unknown language klingon; {}", kVoicesUsage)},
  };
  for (const Case& c : cases) {
    const auto run = this->run(c.args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n") << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, 1);
  }
  // The arguments of the next run are valid, so its error can come only from the missing disc.
  env.erase("BRENVIK_ISO");
  const auto run = this->run({"voices", "--all"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: no disc configured (BRENVIK_ISO or iso_path)\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ModsVoices, ImportMakesAModAndSaysHowToEnableIt) {
  // No mod of this id is made. The hint only repeats the list from the settings and puts the new
  // id at its end.
  settings(R"("base-fixes")");
  dir.write("pack/replacements/1f-8a4.png", "a");
  // Lies in a subfolder to show that the count of 2 takes in the whole tree.
  dir.write("pack/replacements/sub/abc-def-1.dds", "b");
  const std::string pack = (dir / "pack" / "replacements").string();
  auto run = this->run({"import-pcsx2", pack});
  // Without `--id` the mod is called hd-textures.
  EXPECT_EQ(run.out, fmt::format("imported into {} (2 replacement textures)\n"
                                 "enable it in settings.ron: mods: [\"base-fixes\", \"hd-textures\"]\n",
                                 (mods() / "hd-textures").string()));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The default is a link to the pack, not a copy, so the pack has to stay where it is.
  EXPECT_TRUE(std::filesystem::is_symlink(mods() / "hd-textures" / "textures"));

  // The same command again re-imports, here as a copy; listed ids get the other line.
  settings(R"("hd-textures")");
  // The option stands before the folder here and after it further down; both orders work.
  run = this->run({"import-pcsx2", "--copy", pack});
  EXPECT_EQ(run.out, fmt::format("imported into {} (2 replacement textures)\n"
                                 "\"hd-textures\" is already in `mods`; it loads on the next start\n",
                                 (mods() / "hd-textures").string()));
  EXPECT_EQ(run.status, 0);
  // This must be checked apart from the next line, because is_regular_file would find the texture
  // through a link as well.
  EXPECT_FALSE(std::filesystem::is_symlink(mods() / "hd-textures" / "textures"));
  EXPECT_TRUE(std::filesystem::is_regular_file(mods() / "hd-textures" / "textures" / "sub" / "abc-def-1.dds"));

  // The last `--id` counts, so "Second" is the one refused, for its capital letter.
  run = this->run({"import-pcsx2", pack, "--id", "first", "--id", "Second"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: invalid mod id \"Second\"\n");
  EXPECT_EQ(run.status, 1);
  // Neither the earlier id nor part of an import may be left behind by the failed run.
  EXPECT_FALSE(std::filesystem::exists(mods() / "first"));
}

TEST_F(ModsVoices, ImportArgumentsFailWithTheUsage) {
  settings("");
  // No folder, `--id` without a value, two folders, and an option alone. The folder "pack" does
  // not exist, yet the answer is the usage: the arguments are checked before the disk.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import-pcsx2"}, {"import-pcsx2", "pack", "--id"}, {"import-pcsx2", "a", "b"}, {"import-pcsx2", "--copy"}}) {
    const auto run = this->run(args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, "Error: " + std::string(kImportUsage) + "\n") << ::testing::PrintToString(args);
    EXPECT_EQ(run.status, 1);
  }
  // This test makes no mods, so the mods folder could exist only if one of the failed imports had
  // created it.
  EXPECT_FALSE(std::filesystem::exists(mods()));
}

}  // namespace
}  // namespace brenvik::mods::tool_test
