/*
 * Feeds glTF models to the reader as files and as bytes and checks what it accepts, what it
 * refuses and the wording of each refusal. GltfWriter supplies a valid document, which a test then
 * extends or breaks in one place. Reading from a path may follow relative URIs within the model's
 * folder, while reading from bytes takes embedded data only. Several tests pin the order of the
 * checks: sizes, formats and ranges are judged before the data they describe is read or decoded.
 * The last test covers splitting a node's matrix into translation, rotation and scale.
 */
#include "brenvik/assets/model_gltf/gltf_file.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::assets {
namespace {

using testkit::GltfWriter;
using testkit::Json;
using testkit::TempDir;

TEST(GltfFile, ReadsGlbEmbeddedAndExternalBuffersFromAPath) {
  TempDir dir;
  const GltfWriter w = testkit::gltf_test_character();
  dir.write("model.glb", w.glb());
  dir.write("embedded.gltf", w.gltf_embedded());
  // The URI is relative to the document, which lies in parts, so the buffer has to be found at
  // parts/data/buffer.bin and not in a data folder at the top.
  dir.write("parts/external.gltf", w.gltf_external("data/buffer.bin"));
  dir.write("parts/data/buffer.bin", w.bin());
  for (const char* name : {"model.glb", "embedded.gltf", "parts/external.gltf"}) {
    auto model = load_gltf_model(dir / name);
    ASSERT_TRUE(model) << name << ": " << model.error().full();
    EXPECT_EQ(model->joints.size(), 5u) << name;
    EXPECT_EQ(model->images.size(), 2u) << name;
  }
}

TEST(GltfFile, UrisStayInsideTheModelsFolder) {
  TempDir dir;
  const GltfWriter w = testkit::gltf_test_prop();
  // The same valid bytes lie outside and inside the folder, so a refusal is about the path and not
  // about the content.
  dir.write("secret.bin", w.bin());
  dir.write("models/ok.bin", w.bin());
  // The link's name lies inside the folder and only its target does not, so the textual check on
  // the URI passes and the resolved path has to be compared.
  std::filesystem::create_symlink(dir / "secret.bin", dir / "models/link.bin");
  struct Case {
    const char* uri;
    std::string message;
  };
  const Case cases[] = {
      {"../secret.bin", "buffer 0: the URI \"../secret.bin\" leaves the model's folder"},
      {"a/../../secret.bin", "buffer 0: the URI \"a/../../secret.bin\" leaves the model's folder"},
      {"%2e%2e/secret.bin", "buffer 0: the URI \"%2e%2e/secret.bin\" leaves the model's folder"},
      {"/etc/passwd", "buffer 0: the URI \"/etc/passwd\" is not a relative path"},
      {"file:///etc/passwd", "buffer 0: the URI \"file:///etc/passwd\" is not a relative path"},
      {"link.bin", fmt::format("the file {} lies outside the model's folder",
                               core::quote((dir / "models/link.bin").string()))},
  };
  for (const auto& c : cases) {
    dir.write("models/model.gltf", w.gltf_external(c.uri));
    auto file = read_gltf_file(dir / "models/model.gltf");
    ASSERT_FALSE(file) << c.uri;
    // The chain runs from the outermost context to the cause. The message quotes the URI as
    // written, so "%2e%2e" appears undecoded although it was judged as "..".
    EXPECT_EQ(file.error().chain(), (std::vector<std::string>{(dir / "models/model.gltf").string(), c.message})) << c.uri;
  }
  dir.write("models/model.gltf", w.gltf_external("./ok.bin"));
  EXPECT_TRUE(read_gltf_file(dir / "models/model.gltf"));
  // A name that merely begins with two dots lies inside the folder.
  dir.write("models/..ok.bin", w.bin());
  dir.write("models/model.gltf", w.gltf_external("..ok.bin"));
  auto dotted = read_gltf_file(dir / "models/model.gltf");
  EXPECT_TRUE(dotted) << dotted.error().full();
}

// A model's files are held to one limit together: a buffer file that is within the limit alone,
// but not beside the document that names it, is refused by its size before it is read; so is a
// .glb over the limit by itself.
TEST(GltfFile, AModelsFilesTogetherAreHeldToTheModelLimit) {
  TempDir dir;
  const GltfWriter w = testkit::gltf_test_prop();
  const std::string text = w.gltf_external("buffer.bin");
  dir.write("model.gltf", text);
  // One byte too many: the document and the buffer add up to the limit plus 1, while the buffer
  // alone stays below it. The file is sparse, so its size costs hardly any disk space.
  testkit::write_sparse_file(dir / "buffer.bin", kMaxGltfModelBytes - text.size() + 1);
  auto file = read_gltf_file(dir / "model.gltf");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().chain(),
            (std::vector<std::string>{(dir / "model.gltf").string(),
                                      fmt::format("the file {} takes the model's files past the 256 MiB they may hold "
                                                  "together", core::quote((dir / "buffer.bin").string()))}));
  testkit::write_sparse_file(dir / "model.glb", std::uint64_t{1} << 30);
  auto glb = read_gltf_file(dir / "model.glb");
  ASSERT_FALSE(glb);
  // The path appears twice because the size error names the file itself and the reader then adds
  // the model's path in front.
  EXPECT_EQ(glb.error().full(), (dir / "model.glb").string() + ": " + (dir / "model.glb").string() +
                                    ": 1073741824 bytes, more than the 256 MiB that such a file may hold");
}

TEST(GltfFile, AnImageFileThatCannotBeReadFails) {
  TempDir dir;
  GltfWriter w = testkit::gltf_test_prop();
  w.add("images", Json{{"uri", "missing.png"}});
  dir.write("model.gltf", w.gltf_external("buffer.bin"));
  dir.write("buffer.bin", w.bin());
  auto file = read_gltf_file(dir / "model.gltf");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().chain(),
            (std::vector<std::string>{(dir / "model.gltf").string(), "image 0: the file \"missing.png\" cannot be read"}));
  dir.write("missing.png", testkit::png_file(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Only the image file has changed since the failed read, so the second call has to look at the
  // disk again.
  file = read_gltf_file(dir / "model.gltf");
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_EQ(file->images[0].pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(GltfFile, DecodedLayoutsMatchTheirPixels) {
  const std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60};
  struct Case {
    const char* name;
    testkit::Bytes png;
    ImageLayout layout;
    std::vector<std::uint8_t> pixels;
  };
  // The colour key {10, 20, 30} equals the first pixel, which therefore gets alpha 0, while the
  // second gets 255. Six bytes of RGB become eight of RGBA, and a layout still saying RGB would
  // make a user of the pixels step through them wrongly.
  const Case cases[] = {
      {"RGB", testkit::png_file_rgb(2, 1, rgb), ImageLayout::R8G8B8, rgb},
      // A colour key makes the decoder add alpha: the layout has to say so.
      {"RGB with a colour key", testkit::png_file_rgb(2, 1, rgb, std::array<std::uint8_t, 3>{10, 20, 30}),
       ImageLayout::R8G8B8A8, {10, 20, 30, 0, 40, 50, 60, 255}},
      {"RGBA", testkit::png_file(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}), ImageLayout::R8G8B8A8, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    GltfWriter w = testkit::gltf_test_prop();
    w.add("images", Json{{"bufferView", w.view(c.png)}, {"mimeType", "image/png"}});
    auto file = read_gltf_bytes(w.glb());
    ASSERT_TRUE(file) << c.name << ": " << file.error().full();
    EXPECT_EQ(file->images[0].layout, c.layout) << c.name;
    EXPECT_EQ(file->images[0].pixels, c.pixels) << c.name;
  }
}

TEST(GltfFile, BytesReadOnlyEmbeddedData) {
  const GltfWriter w = testkit::gltf_test_prop();
  const std::string external = w.gltf_external("buffer.bin");
  auto file = read_gltf_bytes(std::span(reinterpret_cast<const std::uint8_t*>(external.data()), external.size()));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            "buffer 0: the file \"buffer.bin\" is refused: a model given as bytes reads only embedded data");
  const std::string embedded = w.gltf_embedded();
  // The function tells JSON text from a .glb by the bytes, as no file name is passed.
  EXPECT_TRUE(read_gltf_bytes(std::span(reinterpret_cast<const std::uint8_t*>(embedded.data()), embedded.size())));
}

// A document that is not JSON is named with the file and the place where it breaks off.
TEST(GltfFile, BrokenJsonNamesTheFileAndThePlace) {
  TempDir dir;
  // Lines and columns count from 1. In the second text two spaces stand before "oops", which gives
  // column 3; the third is 28 characters long with one brace still open, so it breaks off at
  // column 29.
  const struct {
    std::string text;
    std::string place;
  } cases[] = {
      {"not json", "line 1, column 2"},  // "no" cannot begin "null"
      {"{\n  \"asset\": {\"version\": \"2.0\"},\n  oops\n}", "line 3, column 3"},
      {"{\"asset\": {\"version\": \"2.0\"}", "line 1, column 29"},  // just past the end,
  };
  for (const auto& c : cases) {
    const auto path = dir / "model.gltf";
    // Binary mode writes the newlines unchanged, and the file is closed before it is read so that
    // the text has left the stream's buffer.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
    auto file = read_gltf_file(path);
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(file.error().chain(),
              (std::vector<std::string>{path.string(), "the glTF document is not valid JSON: it breaks off at " + c.place}))
        << c.text;
  }
}

TEST(GltfFile, ImagesDecodeOnlyFromPngOrJpeg) {
  GltfWriter w = testkit::gltf_test_prop();
  const std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The declared type says PNG while the bytes begin with "BM", so the content decides and not the
  // mimeType.
  w.add("images", Json{{"bufferView", w.view(bmp)}, {"mimeType", "image/png"}});
  auto file = read_gltf_bytes(w.glb());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().full(), "image 0: not a PNG or JPEG image");
}

TEST(GltfFile, TheImagesOfOneFileTogetherAreBounded) {
  // The largest grey image allowed (it is charged as RGBA, four bytes a pixel), then one more
  // pixel: refused from its header, before decoding.
  GltfWriter w;
  const testkit::Bytes black = testkit::png_file_black(4096, 4096);
  ASSERT_LT(black.size(), 500'000u);
  // 4096 x 4096 pixels at four bytes each are 67,108,864 bytes, the whole budget. The 1x1 image
  // after it would need four more, and the error names it as image 1.
  w.add("images", Json{{"bufferView", w.view(black)}, {"mimeType", "image/png"}});
  w.png_image(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
  auto file = read_gltf_bytes(w.glb());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().full(), "image 1: image of 1x1 pixels: the file's images would take more than 67108864 bytes as RGBA");

  // Alone, the large image decodes (all black), in its own one channel.
  GltfWriter one;
  one.add("images", Json{{"bufferView", one.view(black)}, {"mimeType", "image/png"}});
  auto alone = read_gltf_bytes(one.glb());
  ASSERT_TRUE(alone) << alone.error().full();
  ASSERT_EQ(alone->images.size(), 1u);
  EXPECT_EQ(alone->images[0].layout, ImageLayout::R8);
  // One byte a pixel, a quarter of what the budget charged for the image.
  ASSERT_EQ(alone->images[0].pixels.size(), std::size_t{4096} * 4096);
  EXPECT_TRUE(std::ranges::all_of(alone->images[0].pixels, [](std::uint8_t p) { return p == 0; }));
}

TEST(GltfFile, ImagesAreRefusedByFormatAndBytesBeforeDecoding) {
  // Small files of large black images: the budget counts the bytes they take as RGBA, whatever
  // their own channels (a grey 8192 x 8192 decodes to 64 MiB but would be held as 256 MiB).
  const struct {
    int channels, bits;
    std::string message;
  } cases[] = {
      {4, 8, "image 0: image of 8192x8192 pixels: the file's images would take more than 67108864 bytes as RGBA"},
      {2, 8, "image 0: image of 8192x8192 pixels: the file's images would take more than 67108864 bytes as RGBA"},
      {1, 8, "image 0: image of 8192x8192 pixels: the file's images would take more than 67108864 bytes as RGBA"},
      {4, 16, "image 0: unsupported image format R16G16B16A16 (use 8-bit PNG or JPEG)"},
      {1, 16, "image 0: unsupported image format R16 (use 8-bit PNG or JPEG)"},
  };
  // 8192 x 8192 pixels at four bytes each come to 268,435,456 bytes, four times the budget. The
  // 16-bit images are just as large but are refused for their format, so the format is checked
  // before the budget.
  for (const auto& c : cases) {
    testkit::Bytes png = testkit::png_file_black(kMaxGltfImageSide, kMaxGltfImageSide, c.channels, c.bits);
    ASSERT_LT(png.size(), 4'000'000u);
    // Refused from the header: the file's image data can be cut off without changing the refusal.
    for (const bool cut : {false, true}) {
      // The signature takes 8 bytes and the header chunk 25: length 4, type 4, data 13 and
      // checksum 4. The whole file is tried first, because the cut changes png for good.
      if (cut) png.resize(33);  // signature and header chunk
      GltfWriter w;
      w.add("images", Json{{"bufferView", w.view(png)}, {"mimeType", "image/png"}});
      auto file = read_gltf_bytes(w.glb());
      ASSERT_FALSE(file) << c.channels << " channels of " << c.bits << " bits";
      EXPECT_EQ(file.error().full(), c.message) << (cut ? "cut" : "whole");
    }
  }
  // One 8-bit RGBA image at the budget decodes.
  GltfWriter w;
  w.add("images", Json{{"bufferView", w.view(testkit::png_file_black(4096, 4096, 4))}, {"mimeType", "image/png"}});
  auto file = read_gltf_bytes(w.glb());
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_EQ(file->images[0].layout, ImageLayout::R8G8B8A8);
  // Exactly the budget, so the limit itself is still allowed.
  EXPECT_EQ(file->images[0].pixels.size(), kMaxGltfFileImageBytes);
}

TEST(GltfFile, AnImageViewBeyondItsBufferIsRefusedBeforeDecoding) {
  GltfWriter w = testkit::gltf_test_prop();
  const int view = w.view(testkit::png_file(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}));
  w.add("images", Json{{"bufferView", view}, {"mimeType", "image/png"}});
  // The view starts past the end of the buffer: nothing of it may be read.
  const std::size_t past = (w.bin().size() + 64) / 4 * 4;
  // The offset is rounded down to a multiple of 4 after 64 is added, so it still lies at least 61
  // bytes past the end. The declared length is only 16, so the start alone puts the view out of
  // range.
  w.doc()["bufferViews"][view]["byteOffset"] = past;
  w.doc()["bufferViews"][view]["byteLength"] = 16;
  auto file = read_gltf_bytes(w.glb());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), fmt::format("buffer view {}: bytes {}+16 overrun buffer 0", view, past));
}

TEST(GltfFile, ValidationNamesTheBadIndex) {
  struct Case {
    std::function<void(Json&)> change;
    const char* message;
  };
  // An element of accessor 0 takes 12 bytes. With a count of 2^62 + 1, the product 12 * 2^62 is a
  // multiple of 2^64 and vanishes, leaving an extent of 12 that would seem to fit. The byte offset
  // is 2^64 - 12, so adding the first element brings the sum back to 0. The bounds check has to
  // avoid or detect such wrapping.
  const Case cases[] = {
      {[](Json& d) { d["nodes"][0]["children"] = {7}; }, "node 0: child 7 out of range"},
      {[](Json& d) { d["nodes"][0]["mesh"] = 3; }, "node 0: mesh 3 out of range"},
      {[](Json& d) { d["nodes"][0]["skin"] = 0; }, "node 0: skin 0 out of range"},
      {[](Json& d) { d["scenes"][0]["nodes"] = {4}; }, "scene 0: node 4 out of range"},
      {[](Json& d) { d["accessors"][0]["count"] = 9; }, "accessor 0: its data overruns buffer view 0"},
      // Counts and offsets whose byte extent wraps around 64 bits.
      {[](Json& d) { d["accessors"][0]["count"] = (std::uint64_t{1} << 62) + 1; }, "accessor 0: its data overruns buffer view 0"},
      {[](Json& d) { d["accessors"][0]["byteOffset"] = ~std::uint64_t{0} - 11; }, "accessor 0: its data overruns buffer view 0"},
      {[](Json& d) { d["bufferViews"][0]["byteStride"] = 8; }, "accessor 0: stride 8 below the element size 12"},
      {[](Json& d) { d["meshes"][0]["primitives"][0]["material"] = 2; }, "mesh 0 primitive 0: material 2 out of range"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so the edits do not add up and the first error is the one under
    // test.
    GltfWriter w = testkit::gltf_test_prop();
    c.change(w.doc());
    auto file = read_gltf_bytes(w.glb());
    ASSERT_FALSE(file) << c.message;
    EXPECT_EQ(file.error().message(), c.message);
  }
}

TEST(GltfFile, MatrixNodesDecompose) {
  // glm stores columns: x goes to 2y and y to -2x, a quarter turn about z with scale 2, and the
  // fourth column is the translation.
  const glm::mat4 m = {{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, -3, 0}, {1, 2, 3, 1}};  // turn, scale 2, mirrored z
  const JointTransform t = decompose_matrix(m);
  EXPECT_EQ(t.translation, glm::vec3(1, 2, 3));
  // Column lengths give 2, 2 and 3 without a sign. The determinant is -12, so the matrix mirrors
  // and one scale has to be negative, as a rotation cannot mirror; here z carries the sign.
  EXPECT_EQ(t.scale, glm::vec3(2, 2, -3));
  // A turn of 90 degrees about z has sin 45° as its z component and cos 45° as its w, both the
  // square root of one half.
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(t.rotation[2], h, 1e-6);
  EXPECT_NEAR(t.rotation[3], h, 1e-6);
  // Composing the parts again has to restore the matrix, which ties the sign of the scale and the
  // rotation together.
  const glm::mat4 back = compose_transform(t);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(back[c][r], m[c][r], 1e-6) << c << "," << r;
}

}  // namespace
}  // namespace brenvik::assets
