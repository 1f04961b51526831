// One vehicle folder built on the sample disc: definitions, paints, sound and model files.
#include "brenvik/mods/vehicles/build_vehicle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/mods/vehicles/build_cache.hpp"
#include "brenvik/mods/vehicles/textures.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "vehicle_fixture.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vehicles_test::SampleDiscTest;

// Calls build_vehicle directly on one folder, without the stamp, the job runner or the patches.
// The tests look at the returned definition and columns, and read the written model back from the
// cars folder.
class BuildVehicle : public SampleDiscTest {
 protected:
  BuildVehicle() : disc(open_sample()), rows(car_rows(disc)) { std::filesystem::create_directories(cars); }

  // The name serves as the folder below vehicles and as the file name of the model in cars.
  // Nothing is cached, so each call builds again from what is on disk.
  Result<BuiltVehicle> build(std::string_view name) {
    return build_vehicle(name, vehicles / name, cars, sink, disc, rows);
  }
  // Reads back what the last build wrote. When there is no such file the read error is returned,
  // so a test can report it.
  Result<assets::BntModel> model_of(std::string_view name) {
    auto bytes = core::read_file(cars / (std::string(name) + ".bnt"));
    if (!bytes) return std::unexpected(bytes.error());
    return assets::parse_bnt_model(*bytes);
  }
  // The first sound entry of an original car, read afresh from the disc and returned by value
  // because the parsed model ends with the function.
  std::vector<std::uint8_t> sound_of(std::string_view original) {
    auto model = assets::parse_bnt_model(*assets::read_disc_file(disc, fmt::format("cars/{}.bnt", original)));
    return model->so_ctr.at(0).data;
  }
  // Runs a real build. A success gives "built", so a test that expects a refusal fails with a
  // readable difference instead of reading an error that is not there.
  std::string error_of(std::string_view name) {
    auto built = build(name);
    return built ? "built" : built.error().full();
  }

  // Declared before rows, which is read from it during construction.
  assets::Disc disc;
  assets::CarTable rows;
  std::filesystem::path vehicles = dir / "vehicles";
  std::filesystem::path cars = dir / "build/data/ee/cars";
  ReplacementSink sink{dir / "build/textures"};
};

TEST_F(BuildVehicle, DefaultsWithoutVehicleRon) {
  car(vehicles, "plain");
  auto built = build("plain");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_EQ(built->def, VehicleDef{});
  // No setting gives no columns. The three paint columns that a new car without settings has in
  // the mod's patch are therefore not part of this result.
  EXPECT_TRUE(built->set.empty());
  EXPECT_FALSE(built->replaces_original);
  auto model = model_of("plain");
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(model->so_ctr.at(0).data, sound_of("taxi"));
  // Every texture true colour, in its own colour: the paint body keeps its red checker.
  ASSERT_FALSE(model->textures.empty());
  for (const assets::BntTexture& texture : model->textures) EXPECT_EQ(assets::gim_variants(texture.gim).size(), 1u);
}

TEST_F(BuildVehicle, ReplacingAnOriginalTakesItsSound) {
  // Only the folder's name links this car to the original: there is no vehicle.ron text here, yet
  // the name decides both the flag and the sound.
  car(vehicles, "hatch01");
  auto built = build("hatch01");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_TRUE(built->replaces_original);
  EXPECT_EQ(model_of("hatch01")->so_ctr.at(0).data, sound_of("hatch01"));
}

TEST_F(BuildVehicle, SoundCarRules) {
  // engine_sound wins over like: the sound is the taxi's, not van01's. The name is found although
  // it is written in capitals.
  car(vehicles, "loud", "(engine_sound: \"TAXI\", like: \"van01\")");
  ASSERT_TRUE(build("loud"));
  EXPECT_EQ(model_of("loud")->so_ctr.at(0).data, sound_of("taxi"));
  car(vehicles, "nosound", "(engine_sound: \"nothere\")");
  EXPECT_THAT(error_of("nosound"), HasSubstr("engine_sound: no original car nothere: cars/nothere.bnt not in PAK"));
  // The refusal must not leave a model behind.
  EXPECT_FALSE(std::filesystem::exists(cars / "nosound.bnt"));
}

TEST_F(BuildVehicle, RefusedDefinitions) {
  car(vehicles, "likes", "(like: \"limo\")");
  EXPECT_EQ(error_of("likes"), "like: limo is not an original vehicle");
  // One paint next to paints_from is refused. An empty list is not: PaintsFromAnOriginal gives
  // both and builds.
  car(vehicles, "both", "(paints: [(1, 0, 0)], paints_from: \"taxi\")");
  EXPECT_EQ(error_of("both"), "give paints or paints_from, not both");
  car(vehicles, "from", "(paints_from: \"limo\")");
  EXPECT_EQ(error_of("from"), "paints_from: limo is not an original vehicle");
  // A text where a number belongs. Just the prefix is compared, so the wording that follows it is
  // left open.
  car(vehicles, "garbled", "(mass: \"heavy\")");
  EXPECT_THAT(error_of("garbled"), testing::StartsWith("vehicle.ron: "));
  // A missing vehicle.ron is no error in itself, so the first complaint about an empty folder is
  // the missing model.
  std::filesystem::create_directories(vehicles / "empty");
  EXPECT_EQ(error_of("empty"), "no model.glb or model.gltf");
  // No folder of this name was made, so the message shows that the name is checked before the
  // folder's contents are looked for.
  EXPECT_EQ(error_of("Upper"), "the directory name must be a valid id (Upper)");
}

TEST_F(BuildVehicle, AModelOfOneMeshDrawnByManyNodesIsRefused) {
  // About a kilobyte: one buffer-less mesh of two million vertices, drawn by 24 nodes.
  car(vehicles, "shared");
  testkit::GltfWriter w = testkit::gltf_test_vehicle();
  // The last argument is 2097151, one less than the limit of 2097152 vertices in the message. The
  // mesh fits once, but not once for each node that draws it, so the limit has to count drawn
  // copies rather than stored meshes.
  const int mesh = testkit::gltf_zeros_mesh(w, "zeros", (1u << 21) - 1);
  // The test vehicle's own roots are kept and the new nodes added to them. A node that no scene
  // lists is not drawn, so the list has to be written back below.
  std::vector<int> roots = w.doc()["scenes"][0]["nodes"].get<std::vector<int>>();
  // i runs from 0 to 23, which names the nodes body.100 to body.123. The refusal names body.122.
  for (int i = 0; i < 24; ++i) roots.push_back(w.node({{"name", fmt::format("body.{:03}", 100 + i)}, {"mesh", mesh}}));
  w.doc()["scenes"][0]["nodes"] = roots;
  const testkit::Bytes glb = w.glb();
  // Takes the place of the model that car() wrote. The size is passed because binary data may
  // contain zero bytes.
  write(vehicles / "shared/model.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
  EXPECT_THAT(error_of("shared"), HasSubstr("node body.122: the vehicle's meshes hold more than 2097152 vertices"));
  EXPECT_FALSE(std::filesystem::exists(cars / "shared.bnt"));
}

TEST_F(BuildVehicle, TenPaintsAndNoMore) {
  // Left without its closing brackets so that it can be finished twice: as it is for ten paints,
  // and with one more for eleven. RON accepts the comma that remains before the bracket in the
  // first case.
  std::string ten = "(paints: [";
  for (int i = 0; i < 10; ++i) ten += "(0.1, 0.5, 1.5), ";
  car(vehicles, "ten", ten + "])");
  auto built = build("ten");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_EQ(built->set.at("color"), "10");
  EXPECT_EQ(built->set.at("clut_rgb"), "b.b.b.b.b.b.b.b.b.b");  // 1.5 counts as 1: 0.5 is below 0.6
  car(vehicles, "eleven", ten + "(1, 1, 1)])");
  EXPECT_EQ(error_of("eleven"), "at most 10 paints, not 11");
}

TEST_F(BuildVehicle, OnePaintTintsThePaintTexture) {
  car(vehicles, "green", "(paints: [(0, 1, 0)])");
  auto built = build("green");
  ASSERT_TRUE(built) << built.error().full();
  // One paint gives one letter and a color of 1. The whole map is compared, so a column that was
  // not asked for would fail the test.
  EXPECT_EQ(built->set, (std::map<std::string, std::string>{{"clut_rgb", "g"}, {"color", "1"}, {"reserved_cluts", "0"}}));
  auto model = model_of("green");
  ASSERT_TRUE(model);
  const auto& paint = model->textures.front();  // the paint material comes first
  auto image = assets::gim_variant_to_rgba(paint.gim, paint.gim.first_tex0);
  ASSERT_TRUE(image) << image.error().full();
  // A checker of (220, 30, 30) and (200, 20, 20) tinted by (0, 1, 0): only the green stays.
  const auto& pixels = image->front().pixels;
  // Four bytes make a pixel, so indices 0 to 2 and 4 to 6 are the colours of the first two, and 3
  // and 7 are skipped as alpha. The first is the darker square: 200, 20, 20 times 0, 1, 0 is 0,
  // 20, 0. Its neighbour keeps 30 in the same way.
  EXPECT_THAT((std::vector<int>{pixels[0], pixels[1], pixels[2], pixels[4], pixels[5], pixels[6]}),
              ElementsAre(0, 20, 0, 0, 30, 0));
}

TEST_F(BuildVehicle, PaintsWithoutAPaintMaterialWarn) {
  // Two paints are asked for, but no material can take them. That is a warning and the car is
  // still built.
  car(vehicles, "dull", "(paints: [(1, 0, 0), (0, 1, 0)])", testkit::GltfVehicleOptions{.paint_material = false});
  auto built = build("dull");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_THAT(built->warnings, testing::Contains("paints: no material is named paint\u2026, so none takes them"));
  const auto model = model_of("dull");
  ASSERT_TRUE(model);
  // No texture was given extra palettes for the paints: each still has its single variant.
  for (const assets::BntTexture& texture : model->textures) EXPECT_EQ(assets::gim_variants(texture.gim).size(), 1u);
}

TEST_F(BuildVehicle, MeasuredPaintsOfTheSampleTaxi) {
  // The name is in capitals on purpose, like the names in the car rows.
  auto paints = measure_original_paints(disc, "TAXI");
  ASSERT_TRUE(paints) << paints.error().full();
  ASSERT_EQ(paints->size(), 3u);
  // The sample cars' first paints are red, green and blue shades.
  const std::array<int, 3> dominant = {0, 1, 2};
  // Paint k should be strongest in channel k, with the other two channels under a third of it.
  // Limits are used instead of exact colours because the paints are measured from the model's
  // palettes.
  for (std::size_t k = 0; k < 3; ++k) {
    const Paint& p = (*paints)[k];
    for (int c = 0; c < 3; ++c)
      if (c != dominant[k]) {
        EXPECT_LT(p[c], p[dominant[k]] / 3) << k;
      }
    EXPECT_GT(p[dominant[k]], 0.5f) << k;
  }
  // A car of one paint has no palette sets to measure.
  auto single = measure_original_paints(disc, "taxi01");
  // A single paint gives an empty list, not an error. An unknown car does give an error, so
  // callers have to tell the two apart.
  ASSERT_TRUE(single) << single.error().full();
  EXPECT_TRUE(single->empty());
  EXPECT_FALSE(measure_original_paints(disc, "nothere"));
}

TEST_F(BuildVehicle, PaintsFromAnOriginal) {
  // The empty paints list counts as not given, so it does not clash with paints_from. "Taxi" also
  // shows that case does not matter in the car's name.
  car(vehicles, "copycab", "(paints: [], paints_from: \"Taxi\")");
  auto built = build("copycab");
  ASSERT_TRUE(built) << built.error().full();
  // The taxi's row: color 4 clamped to the 3 measured paints; its reserved palettes and code.
  EXPECT_EQ(built->set, (std::map<std::string, std::string>{{"clut_rgb", "r.g.b"}, {"color", "3"}, {"reserved_cluts", "0"}}));
  const auto model = model_of("copycab");
  ASSERT_TRUE(model);
  // The paint texture comes first and has nine variants for the three paints, against one for a
  // model without paints.
  EXPECT_EQ(assets::gim_variants(model->textures.front().gim).size(), 9u);

  // taxi01 has nothing to measure, so the build goes on without paints: no columns are set and a
  // warning says why.
  car(vehicles, "onepaint", "(paints_from: \"taxi01\")");
  built = build("onepaint");
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_TRUE(built->set.empty());
  EXPECT_THAT(built->warnings, testing::Contains("paints_from: taxi01 has a single paint; the model keeps its own"));
}

TEST_F(BuildVehicle, ModelFileChoice) {
  car(vehicles, "twin");
  const testkit::Bytes glb = testkit::gltf_test_vehicle({.tyres = false}).glb();
  // Put aside under a name that is not looked for, so that model.gltf is the sole candidate file
  // until the GLB is moved back.
  std::filesystem::rename(vehicles / "twin/model.glb", vehicles / "twin/model.gltf.glb");
  write(vehicles / "twin/model.gltf", testkit::gltf_test_vehicle().gltf_embedded());
  std::filesystem::create_directories(vehicles / "twin/model.glb");  // a folder: passed over
  // The default definition names no model, so the two standard names are tried.
  auto path = vehicle_model_path(vehicles / "twin", VehicleDef{});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, vehicles / "twin/model.gltf");
  // The folder is empty, so a plain remove is enough, and it makes room for the real file to
  // return.
  std::filesystem::remove(vehicles / "twin/model.glb");
  std::filesystem::rename(vehicles / "twin/model.gltf.glb", vehicles / "twin/model.glb");
  // Now both are files, and model.glb comes before model.gltf.
  EXPECT_EQ(*vehicle_model_path(vehicles / "twin", VehicleDef{}), vehicles / "twin/model.glb");
}

// model.glb or model.gltf must be a file of the vehicle's folder: a link in its place is named
// as a link, with where it leads, rather than taken for a missing model.
TEST_F(BuildVehicle, AModelLinkIsNamedWithWhereItLeads) {
  car(vehicles, "other");
  std::filesystem::create_directories(vehicles / "linked");
  // The target lies in another vehicle's folder but still within the mod, so the message speaks of
  // the vehicle's folder. The link to /dev/null below leaves the mod itself and is worded
  // differently.
  std::filesystem::create_symlink(vehicles / "other/model.glb", vehicles / "linked/model.glb");
  EXPECT_EQ(error_of("linked"), "model.glb is a link, not a file, and it leads outside the vehicle's folder");
  // Removes the link itself and leaves the other vehicle's model in place.
  std::filesystem::remove(vehicles / "linked/model.glb");
  std::filesystem::create_symlink("/dev/null", vehicles / "linked/model.gltf");
  EXPECT_EQ(error_of("linked"), "model.gltf is a link, not a file, and it leads outside the mod");
  std::filesystem::remove(vehicles / "linked/model.gltf");
  write(vehicles / "linked/car.glb", "x");
  // A relative target is resolved from the link's own folder, so this link stays inside it. It is
  // refused all the same, with no words about leading outside.
  std::filesystem::create_symlink("car.glb", vehicles / "linked/model.glb");
  EXPECT_EQ(error_of("linked"), "model.glb is a link, not a file");
  // A file beside the link is the model, as before.
  write(vehicles / "linked/model.gltf", testkit::gltf_test_vehicle().gltf_embedded());
  EXPECT_EQ(*vehicle_model_path(vehicles / "linked", VehicleDef{}), vehicles / "linked/model.gltf");
  std::filesystem::remove_all(vehicles / "linked");
  // An empty folder again: with neither a file nor a link the message goes back to the plain one
  // for a missing model.
  std::filesystem::create_directories(vehicles / "linked");
  EXPECT_EQ(error_of("linked"), "no model.glb or model.gltf");
}

// The model named in vehicle.ron stays inside the vehicle's folder, links followed.
TEST_F(BuildVehicle, ModelPathStaysInsideTheFolder) {
  car(vehicles, "inside", "(model: \"parts/car.glb\")");
  std::filesystem::create_directories(vehicles / "inside/parts");
  // With the model moved away from its standard name, the build can succeed only by following the
  // path in vehicle.ron.
  std::filesystem::rename(vehicles / "inside/model.glb", vehicles / "inside/parts/car.glb");
  ASSERT_TRUE(build("inside")) << error_of("inside");

  car(vehicles, "other");
  std::filesystem::create_directories(vehicles / "escape");
  // One link leads to a neighbouring vehicle and one out of the mod altogether, to tell the two
  // refusals for links apart.
  std::filesystem::create_symlink(vehicles / "other", vehicles / "escape/link");
  std::filesystem::create_symlink("/", vehicles / "escape/root");
  // Where the path leads as written, judged against the vehicle's folder and the mod (the folder
  // that holds `vehicles`); then where a link on its way leads.
  const std::string leaves_folder = "leads outside the vehicle's folder: the model must lie inside it";
  const std::string not_relative = "must be a relative path inside the vehicle's folder";
  // Paths are first shortened as text: "link/../../other/model.glb" loses "link/.." and becomes
  // "../other/model.glb", so it is refused for leaving the folder and not for its link. From
  // vehicles/escape, three steps up pass the folder that holds vehicles, which is the mod. An
  // empty path gets the same answer as an absolute one.
  for (const auto& [model, refused] : std::vector<std::pair<std::string, std::string>>{
           {"../other/model.glb", leaves_folder},
           {"./../escape/../other/model.glb", leaves_folder},
           {"link/../../other/model.glb", leaves_folder},
           {"../../../outside-model.glb", "leads outside the mod"},
           {"link/model.glb", "goes through a link that leads outside the vehicle's folder"},
           {"root/model.glb", "goes through a link that leads outside the mod"},
           {"/etc/passwd", not_relative},
           {"", not_relative}}) {
    // Overwritten on each pass; the folder and its two links stay as they are.
    write(vehicles / "escape/vehicle.ron", fmt::format("(model: \"{}\")", model));
    EXPECT_EQ(error_of("escape"), fmt::format("model: \"{}\" {}", model, refused)) << model;
  }
  EXPECT_FALSE(std::filesystem::exists(cars / "escape.bnt"));

  // Nor may vehicle.ron be a link to a file outside; a link inside the folder is read.
  std::filesystem::remove(vehicles / "escape/vehicle.ron");
  // Lies beside the vehicle folders: outside escape, but inside the mod. The definition would
  // parse, so the refusal is due to the link alone.
  write(vehicles / "outside.ron", "(mass: 1)");
  std::filesystem::create_symlink(vehicles / "outside.ron", vehicles / "escape/vehicle.ron");
  EXPECT_EQ(error_of("escape"), "vehicle.ron: a link that leads outside the vehicle's folder");
  std::filesystem::remove(vehicles / "escape/vehicle.ron");
  std::filesystem::create_symlink("/dev/null", vehicles / "escape/vehicle.ron");
  EXPECT_EQ(error_of("escape"), "vehicle.ron: a link that leads outside the mod");
  write(vehicles / "inside/real.ron", "(model: \"parts/car.glb\", mass: 2)");
  std::filesystem::create_symlink("real.ron", vehicles / "inside/link.ron");
  // Made under another name first because a link cannot be created where a file already exists,
  // and car() wrote a vehicle.ron here. The rename replaces that file and moves the link itself,
  // whose relative target still holds in the same folder.
  std::filesystem::rename(vehicles / "inside/link.ron", vehicles / "inside/vehicle.ron");
  auto built = build("inside");
  ASSERT_TRUE(built) << built.error().full();
  // The earlier vehicle.ron gave no mass, so 2 proves that the file behind the link was read.
  EXPECT_EQ(built->def.mass, 2.0f);
}

// A vehicle's files are held to the limits of their kinds: a sparse gigabyte of vehicle.ron or of
// model.glb is refused from its size, naming the file and the limit, with nothing of it held; a
// pipe named vehicle.ron is refused without waiting for a writer.
TEST_F(BuildVehicle, OversizeFilesAndPipesAreRefusedBeforeTheyAreRead) {
  // 2 to the power of 30 is 1073741824, the number of bytes the message has to state. The files
  // are sparse, so they need not take that much room on disk.
  constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
  // The braces take the limit for the kind of file: 1 MiB for a definition, 256 MiB for a model.
  // The pattern is a run-time string, hence fmt::runtime below.
  const std::string too_large = ": 1073741824 bytes, more than the {} that such a file may hold";
  car(vehicles, "bigdef");
  testkit::write_sparse_file(vehicles / "bigdef/vehicle.ron", gigabyte);
  car(vehicles, "bigmodel");
  testkit::write_sparse_file(vehicles / "bigmodel/model.glb", gigabyte);
  car(vehicles, "bigpart", "(model: \"parts/car.glb\")");
  testkit::write_sparse_file(vehicles / "bigpart/parts/car.glb", gigabyte);
  for (const auto& [name, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"bigdef", "vehicle.ron: " + (vehicles / "bigdef/vehicle.ron").string() + fmt::format(fmt::runtime(too_large), "1 MiB")},
           {"bigmodel", (vehicles / "bigmodel/model.glb").string() + fmt::format(fmt::runtime(too_large), "256 MiB")},
           {"bigpart", (vehicles / "bigpart/parts/car.glb").string() + fmt::format(fmt::runtime(too_large), "256 MiB")}}) {
    // 20 MiB of address space is far less than the gigabyte, so a build that first made room for
    // the file could not give the expected refusal here.
    EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{20} << 20, [&] {
      return error_of(name).find(refusal) != std::string::npos;
    })) << name << ": more than 20 MiB, or not refused as too large";
    // Repeated outside the memory limit so that a wrong message is printed in full.
    EXPECT_THAT(error_of(name), HasSubstr(refusal));
    EXPECT_FALSE(std::filesystem::exists(cars / (name + ".bnt")));
  }
  car(vehicles, "piped");
  // No writer opens the pipe, so a build that opened it for reading in the usual way would wait
  // and hang the test. The object stays alive until the build has been tried.
  const testkit::NamedPipe pipe(vehicles / "piped/vehicle.ron");
  EXPECT_EQ(error_of("piped"), "vehicle.ron: " + pipe.path().string() + ": not a file");
}

TEST_F(BuildVehicle, TreeFilesAndFingerprint) {
  write(vehicles / "b/model.glb", "bb");
  write(vehicles / "a/x/deep.txt", "d");
  write(vehicles / "a/vehicle.ron", "()");
  write(vehicles / "a-b", "");  // after everything below a: paths compare by component, not as one text
  // The link to a folder is listed as an entry of its own and not entered; otherwise
  // a/link/model.glb would appear in the list.
  std::filesystem::create_symlink(vehicles / "b", vehicles / "a/link");
  auto files = list_tree_files(vehicles);
  ASSERT_TRUE(files) << files.error().full();
  EXPECT_THAT(*files, ElementsAre(vehicles / "a/link", vehicles / "a/vehicle.ron", vehicles / "a/x/deep.txt",
                                  vehicles / "a-b", vehicles / "b/model.glb"));

  // The expected input of the hash, put together by hand: these four bytes, then for each file in
  // list order its path, size and time. The order of the list is therefore part of the
  // fingerprint.
  std::vector<std::uint8_t> stream = {3, 0, 0, 0};
  for (const auto& file : *files) {
    // Relative to the vehicles folder, so where the mod lies on disk does not enter the hash.
    const std::string relative = file.lexically_relative(vehicles).string();
    stream.insert(stream.end(), relative.begin(), relative.end());
    const core::Metadata meta = *core::link_metadata(file);
    // Eight bytes, lowest first: the two bytes of b/model.glb give 2 followed by seven zeros.
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(meta.size >> (8 * i)));
    // Made unsigned so that the shifts below take the time apart byte by byte in the same way as
    // the size.
    const auto ns = static_cast<std::uint64_t>(meta.modified_ns);
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(ns >> (8 * i)));
  }
  EXPECT_EQ(*vehicles_fingerprint(vehicles), XXH3_64bits(stream.data(), stream.size()));
  EXPECT_FALSE(vehicles_fingerprint(dir / "missing"));

  // A build's fingerprint adds the car grid its districts were checked against.
  const std::vector<std::uint8_t> grid = {'"', '1', ',', 'a', '=', '"'};
  // 0x87654321 as eight bytes, lowest first, then a 1 that says a grid follows, then the grid's
  // bytes. Without a grid the ninth byte is 0 and ends the input.
  std::vector<std::uint8_t> with_grid = {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 1};
  with_grid.insert(with_grid.end(), grid.begin(), grid.end());
  const std::vector<std::uint8_t> without_grid = {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0};
  EXPECT_EQ(build_fingerprint(0x87654321, grid), XXH3_64bits(with_grid.data(), with_grid.size()));
  EXPECT_EQ(build_fingerprint(0x87654321, std::nullopt), XXH3_64bits(without_grid.data(), without_grid.size()));
  // An empty grid and no grid differ by that ninth byte alone, 1 against 0, so they must not share
  // a fingerprint.
  EXPECT_NE(build_fingerprint(0x87654321, std::vector<std::uint8_t>{}), build_fingerprint(0x87654321, std::nullopt));
}

}  // namespace
}  // namespace brenvik::mods
