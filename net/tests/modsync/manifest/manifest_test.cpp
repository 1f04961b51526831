// Client-mod manifests: the id rule, which files a session mod offers, the walk's limits, piece
// hashes, the cache of unchanged files and the size limit of the coded manifest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/manifest/manifest.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::modsync {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> paths_of(const ModManifest& manifest) {
  std::vector<std::string> paths;
  for (const auto& file : manifest.files) paths.push_back(file.path);
  return paths;
}

Sha256 sha_of(std::string_view text) {
  return sha256_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A file of `size` zero bytes that takes no room on disk.
void write_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Growing an empty file this way leaves a hole that reads as zeros, so the expected hashes can
  // be computed from a zero buffer.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Sets a file's modification time back to what it was, so that only its content differs.
void keep_stamp(const fs::path& path, const struct stat& before) {
  // utimensat takes the access time first and the modification time second. Both are copied whole,
  // nanoseconds included, so that the stamp is exactly the old one.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every folder named here holds a mod.ron, so a refusal can only come from the name. Letters,
// digits, `_` and `-` pass, while a space, a dot, a non-ASCII letter and a 65th character are
// refused.
TEST(ModIds, TheFolderNameMustBeAModId) {
  testkit::TempDir dir;
  const std::string long_name(65, 'a');
  // The last name is split into two literals because a hex escape takes in every hex digit that
  // follows: `\xB6d` would be read as one escape. The `c_str()` gives the list a single element
  // type.
  for (const std::string name : {"my mod", "mod.ver", long_name.c_str(), "m\xC3\xB6" "d"}) {
    dir.write(name + "/mod.ron", "()");
    const auto manifest = hash_mod_folder(dir / name, ModKind::session, "1", std::nullopt);
    ASSERT_FALSE(manifest.has_value()) << name;
    EXPECT_EQ(manifest.error().message(), (dir / name).string() + ": not a mod's id");
  }
  dir.write("my_mod-2/mod.ron", "()");
  // The trailing slash makes the path's last component empty, yet the id must still come out as
  // `my_mod-2`.
  const auto manifest = hash_mod_folder(dir / "my_mod-2/", ModKind::session, "1", std::nullopt);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  EXPECT_EQ(manifest->id, "my_mod-2");
  dir.write(std::string(64, 'b') + "/mod.ron", "()");
  EXPECT_TRUE(hash_mod_folder(dir / std::string(64, 'b'), ModKind::session, "1", std::nullopt).has_value());
  EXPECT_EQ(hash_mod_folder(dir / "..", ModKind::session, "1", std::nullopt).error().message(), "a mod folder");
  EXPECT_EQ(hash_mod_folder("/", ModKind::session, "1", std::nullopt).error().message(), "a mod folder");
}

TEST(PlainPaths, Table) {
  for (const auto* path : {"a", "a/b", "mod.ron", "scripts/a/b.luau", "a..b", "a./b"})
    EXPECT_TRUE(is_plain_relative_path(path)) << path;
  // A segment that is empty or starts with a dot is refused, but a dot later in a segment is not,
  // as `a..b` and `a./b` show above. A backslash or colon is refused wherever it stands, since on
  // Windows either can change which file a path means.
  for (const auto* path : {"", "/a", "a/", "a//b", ".", "..", "a/../b", ".git/config", "a/.b", "a\\b", "C:", "c:/x",
                           "x/D:y"})
    EXPECT_FALSE(is_plain_relative_path(path)) << path;
}

TEST(OfferedFiles, SessionMods) {
  for (const auto* path : {"mod.ron", "scripts/a.luau", "scripts/a/b.LUAU", "images/x.png", "images/d/e/f.Png"})
    EXPECT_TRUE(is_offered_file(ModKind::session, path)) << path;
  // `Mod.ron` and `Scripts/` fail on case, which is only ignored in extensions. `a/scripts/` and
  // `sub/mod.ron` fail because places count from the mod's root, and `a.luau.txt` because the last
  // extension decides. `scripts/.luau` is a hidden file.
  for (const auto* path : {"Mod.ron", "images/x.jpg", "readme.txt", ".git/config", "scripts/.luau", "scripts/x",
                           "Scripts/a.luau", "a/scripts/b.luau", "images.png", "scripts/a.luau.txt", "sub/mod.ron"})
    EXPECT_FALSE(is_offered_file(ModKind::session, path)) << path;
}

TEST(OfferedFiles, WorldAndLookMods) {
  EXPECT_TRUE(is_offered_file(ModKind::world, "data/ee/x.bin"));
  EXPECT_FALSE(is_offered_file(ModKind::world, "state/save.json"));
  EXPECT_TRUE(is_offered_file(ModKind::look, "textures/a.png"));
  // The same `data/ee` folder that a world mod offers is held back for a look mod, so a path can
  // only be judged together with the mod's kind.
  for (const auto* path : {"state/a", "data/ee/b", "vehicles/c"}) EXPECT_FALSE(is_offered_file(ModKind::look, path));
}

TEST(HashModFolder, ListsTheOfferedFilesInByteOrder) {
  testkit::TempDir dir;
  // Each file's content is its own path, so a hash or size taken from the wrong file would show.
  // Three of the nine are offered.
  for (const auto* file : {"m/mod.ron", "m/scripts/a/b.LUAU", "m/images/x.png", "m/images/x.jpg", "m/readme.txt",
                           "m/.git/config", "m/scripts/.luau", "m/scripts/x", "m/images/.hidden/y.png"})
    dir.write(file, file);
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1.2", std::nullopt);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  EXPECT_EQ(paths_of(*manifest), (std::vector<std::string>{"images/x.png", "mod.ron", "scripts/a/b.LUAU"}));
  EXPECT_EQ(manifest->version, "1.2");
  EXPECT_EQ(manifest->kind, ModKind::session);
  EXPECT_EQ(manifest->files[1].hash, sha_of("m/mod.ron"));
  EXPECT_EQ(manifest->files[1].size, 9u);
}

// A file gets piece hashes only when it is larger than `pieces_above`. At exactly that size the
// list stays empty, and one byte more gives nine pieces: eight full ones and a last one of a
// single byte.
TEST(HashModFolder, EmptyOneByteAndPiecedFiles) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "");
  dir.write("m/images/one.png", "x");
  write_sparse(dir / "m/images/big.png", pieces_above + 1);
  write_sparse(dir / "m/images/edge.png", pieces_above);
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  ASSERT_EQ(manifest->files.size(), 4u);
  const auto& big = manifest->files[0];
  const auto& edge = manifest->files[1];
  const auto& one = manifest->files[2];
  const auto& empty = manifest->files[3];
  EXPECT_EQ(empty.path, "mod.ron");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.hash, sha_of(""));
  EXPECT_TRUE(empty.blobs.empty());
  EXPECT_EQ(one.size, 1u);
  EXPECT_EQ(one.hash, sha_of("x"));
  EXPECT_EQ(edge.size, pieces_above);
  EXPECT_TRUE(edge.blobs.empty());

  const std::vector<std::uint8_t> zeros(piece_size, 0);
  ASSERT_EQ(big.size, pieces_above + 1);
  ASSERT_EQ(big.blobs.size(), 9u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(big.blobs[i], sha256_of(zeros));
  EXPECT_EQ(big.blobs[8], sha256_of(std::vector<std::uint8_t>(1, 0)));
  // The file's own hash covers its content from end to end and is not built from the piece hashes.
  // Feeding the state piece by piece gives that digest without a buffer for the whole file.
  crypto_hash_sha256_state whole;
  crypto_hash_sha256_init(&whole);
  for (int i = 0; i < 8; ++i) crypto_hash_sha256_update(&whole, zeros.data(), zeros.size());
  crypto_hash_sha256_update(&whole, zeros.data(), 1);
  Sha256 expected{};
  crypto_hash_sha256_final(&whole, expected.data());
  EXPECT_EQ(big.hash, expected);
}

TEST(HashModFolder, NeedsModRonByItsExactName) {
  testkit::TempDir dir;
  dir.write("m/MOD.RON", "()");
  dir.write("m/images/a.png", "a");
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(), (dir / "m").string() + ": no mod.ron");
}

TEST(HashModFolder, FolderDepthLimit) {
  // Depth counts from the mod's folder: 31 levels of `d` below `m` are walked, the 32nd is
  // refused. The folders are empty, so the limit applies to folders even when no file lies in
  // them.
  for (const int levels : {31, 32}) {
    testkit::TempDir dir;
    dir.write("m/mod.ron", "()");
    fs::path deepest = dir / "m";
    for (int i = 0; i < levels; ++i) deepest /= "d";
    fs::create_directories(deepest);
    const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
    if (levels == 31) {
      EXPECT_TRUE(manifest.has_value()) << manifest.error().full();
    } else {
      ASSERT_FALSE(manifest.has_value());
      EXPECT_EQ(manifest.error().message(), deepest.string() + ": folders too deep (a loop of links?)");
    }
  }
}

TEST(HashModFolder, LinksInsideAreFollowedAndLoopsEndAtTheDepthLimit) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  dir.write("m/art/a.png", "a");
  fs::create_directories(dir / "m/images");
  // The target is relative to the folder that holds the link, so `../art` is `m/art`. The image is
  // listed only under its path through the link, because `art/` itself is not an offered place.
  fs::create_directory_symlink("../art", dir / "m/images/linked");
  auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  EXPECT_EQ(paths_of(*manifest), (std::vector<std::string>{"images/linked/a.png", "mod.ron"}));

  // `m/art/loop` leads back to `m`, so `art/loop/art/loop` goes on without end. Each round adds
  // two levels until the depth limit stops it.
  fs::create_directory_symlink("..", dir / "m/art/loop");
  manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_NE(manifest.error().message().find(": folders too deep (a loop of links?)"), std::string::npos);
}

TEST(HashModFolder, LinksThatMultiplyTheTreeEndTheWalkEarly) {
  // A chain of folders, each with two links to the next: 2^25 paths, none of them too deep.
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  // A path such as `d0/p/q/...` reaches `d25` at level 26, inside the 31 levels allowed, so depth
  // cannot end this walk and the count of folders has to.
  for (int i = 0; i < 25; ++i) {
    const auto folder = dir / "m" / ("d" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "p");
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "q");
  }
  fs::create_directories(dir / "m/d25");
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(), (dir / "m").string() + ": over 50000 folders (a loop of links?)");
}

TEST(HashModFolder, AFolderReachedAgainAndAgainThroughLinksEndsTheWalk) {
  // 2^12 paths lead to one folder of 110 files that are not offered: 450,560 entries to look at,
  // in a walk of fewer than 10,000 folders.
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  for (int i = 0; i < 12; ++i) {
    const auto folder = dir / "m" / ("d" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "p");
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "q");
  }
  // Every visit to `d12` looks at 110 entries, so the limit of 400,000 is passed after at most
  // 3,637 visits. Entries have to count even when they are not offered, or this walk would not be
  // stopped.
  for (int i = 0; i < 110; ++i) dir.write("m/d12/note" + std::to_string(i) + ".txt", "");
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(), (dir / "m").string() + ": over 400000 entries (a loop of links?)");
}

// Bytes this process has read through read() and its kin so far.
std::uint64_t bytes_read_so_far() {
  // `rchar` counts the bytes handed over by read calls, even when they come from the page cache,
  // so a repeated read shows up.
  const auto io = core::read_text_file("/proc/self/io");
  if (!io) return 0;
  const auto at = io->find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io->substr(at + 7));
}

TEST(HashModFolder, AFileReachedThroughManyLinksIsReadOnce) {
  // Folders d0 to d6, each with two links to the next: 127 paths lead to one 4 MiB image, one
  // file to read.
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  // The walk also enters each `d` folder directly: 64 paths start at `d0`, 32 at `d1`, and so on
  // down to one at `d6`, which makes 127.
  for (int i = 0; i < 6; ++i) {
    const auto folder = dir / "m/images" / ("d" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "p");
    fs::create_directory_symlink("../d" + std::to_string(i + 1), folder / "q");
  }
  const std::string image(4 << 20, 'i');
  dir.write("m/images/d6/big.png", image);
  ASSERT_NE(bytes_read_so_far(), 0u) << "no /proc/self/io";
  const auto before = bytes_read_so_far();
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  const auto read = bytes_read_so_far() - before;
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  ASSERT_EQ(manifest->files.size(), 127u + 1u);  // every path to big.png, and mod.ron
  const auto image_hash = sha_of(image);
  for (const auto& file : manifest->files) {
    if (file.path == "mod.ron") continue;
    EXPECT_TRUE(file.path.ends_with("/big.png")) << file.path;
    EXPECT_EQ(file.size, image.size());
    EXPECT_EQ(file.hash, image_hash);
  }
  // One read of the image costs 4 MiB and the other reads are small, so the total stays under 8
  // MiB. A second read of it would break the bound.
  EXPECT_LT(read, 2 * image.size());
}

TEST(HashModFolder, LinksThatLeadOutsideTheModAreSkipped) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  const auto secret = dir.write("secret.txt", "private");
  dir.write("outside/b.png", "b");
  fs::create_directories(dir / "m/images");
  // Both targets have names a session mod would offer, so only their place outside `m` keeps them
  // out. They are dropped without an error, unlike a loop.
  fs::create_symlink(secret, dir / "m/images/a.png");
  fs::create_directory_symlink(dir / "outside", dir / "m/images/out");
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", std::nullopt);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().full();
  EXPECT_EQ(paths_of(*manifest), std::vector<std::string>{"mod.ron"});
}

TEST(HashModFolder, TheCacheSkipsUnchangedFilesUntilTheyAreTouched) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  const auto image = dir.write("m/images/a.png", "first");
  const auto cache = dir / "cache/offer/m-session.bin";
  const auto first = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_TRUE(first.has_value()) << first.error().full();
  ASSERT_TRUE(fs::exists(cache));
  const auto cached = read_manifest_cache(cache);
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->size(), 2u);
  EXPECT_EQ((*cached)[0].path, "images/a.png");
  EXPECT_EQ((*cached)[0].hash, sha_of("first"));
  EXPECT_GT((*cached)[0].stamp, 0u);

  // Same size and time, other content: the cache answers, so the file was not read.
  struct stat before{};
  // The old times have to be taken before the file is written over. `first`, `other` and `third`
  // are all five bytes long, so the size never gives a change away.
  ASSERT_EQ(::stat(image.c_str(), &before), 0);
  dir.write("m/images/a.png", "other");
  keep_stamp(image, before);
  const auto second = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_TRUE(second.has_value());
  // The manifest still carries the hash of `first` although the file now holds `other`: a match of
  // size and time is enough for the cached hash to be used.
  EXPECT_EQ(*second, *first);

  // A damaged cache is ignored as a whole.
  auto bytes = *core::read_file(cache);
  bytes.push_back(0);
  ASSERT_TRUE(core::write_file_atomic(cache, bytes).has_value());
  EXPECT_FALSE(read_manifest_cache(cache).has_value());
  const auto third = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_TRUE(third.has_value());
  // Size and time still match the entry made for `first`, so this hash shows that nothing was
  // taken from the damaged cache.
  EXPECT_EQ(third->files[0].hash, sha_of("other"));

  // A new modification time makes the file hashed again.
  dir.write("m/images/a.png", "third");
  struct stat now{};
  ASSERT_EQ(::stat(image.c_str(), &now), 0);
  // A quick rewrite could land on the same clock tick as the old stamp. Ten seconds more makes the
  // time differ for certain.
  now.st_mtim.tv_sec += 10;
  keep_stamp(image, now);
  const auto fourth = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(fourth->files[0].hash, sha_of("third"));
}

TEST(ManifestCache, ACountLargerThanTheFileIsRefusedCheaply) {
  testkit::TempDir dir;
  protocol::Bytes bytes;
  // The document claims 1,048,576 files, but only 64 bytes follow the count, far too few for that
  // many hashes.
  const std::uint64_t count = std::uint64_t{1} << 20;
  protocol::write_length_column(bytes, std::span(&count, 1));
  bytes.resize(bytes.size() + 64, 0x01);
  const auto cache = dir.write("crafted.bin", bytes);
  EXPECT_FALSE(read_manifest_cache(cache).has_value());
  EXPECT_FALSE(read_manifest_cache(dir / "absent.bin").has_value());
  // An empty file is no cache at all, whereas a coded list of zero files reads back as an empty
  // list. The optional keeps the two apart.
  dir.write("empty.bin", "");
  EXPECT_FALSE(read_manifest_cache(dir / "empty.bin").has_value());
  EXPECT_EQ(read_manifest_cache(dir.write("none.bin", protocol::encode_manifest_cache({}))),
            std::optional<std::vector<HashedFile>>(std::vector<HashedFile>{}));
}

TEST(HashModFolder, ACacheThatCannotBeWrittenIsWarnedAbout) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  // A regular file in the folder's place makes the write fail whatever rights the user has.
  dir.write("blocker", "a file where the cache folder should be");
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  core::log::CaptureSink sink;
  const auto cache = dir / "blocker/m-session.bin";
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_TRUE(manifest.has_value());
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::warn);
  EXPECT_EQ(records[0].target, "brenvik_net::modsync::manifest");
  EXPECT_TRUE(records[0].text.starts_with(cache.string() + ": ")) << records[0].text;
}

TEST(HashModFolder, ManifestSizeLimit) {
  testkit::TempDir dir;
  dir.write("m/mod.ron", "()");
  // Each path has 254 characters besides its number, and 4,000 of them come to 1,030,890 bytes.
  // With 32 bytes of hash for each file, 128,000 more, the total passes the limit of 1,048,576.
  // The files are empty, so it is the listing that is too large and not the content.
  const std::string folder = "m/scripts/" + std::string(200, 'f') + "/";
  for (int i = 0; i < 4000; ++i) dir.write(folder + std::string(40, 'n') + std::to_string(i) + ".luau", "");
  const auto cache = dir / "m-session.bin";
  const auto manifest = hash_mod_folder(dir / "m", ModKind::session, "1", cache);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(), (dir / "m").string() + ": its manifest is over 1024 KiB");
  // The cache is written before the size check.
  EXPECT_EQ(read_manifest_cache(cache)->size(), 4001u);
}

TEST(HashFile, AMissingFileNamesItsPath) {
  testkit::TempDir dir;
  const auto hashes = hash_file(dir / "gone");
  ASSERT_FALSE(hashes.has_value());
  EXPECT_EQ(hashes.error().message(), (dir / "gone").string());
  EXPECT_NE(hashes.error().full().find("(os error 2)"), std::string::npos);
}

TEST(HashModFolder, AFolderThatCannotBeListedFailsTheWalk) {
  testkit::TempDir dir;
  const auto manifest = hash_mod_folder(dir / "absent", ModKind::session, "1", std::nullopt);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().full(), (dir / "absent").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brenvik::net::modsync
