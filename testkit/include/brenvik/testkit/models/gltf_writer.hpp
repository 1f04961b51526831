#pragma once
// glTF 2.0 files for tests, as .glb or .gltf (buffer embedded as a data URI, or in a file beside
// it): a document built from JSON pieces, one binary buffer that accessors and images are appended
// to, and PNG images (8 or 16 bits a channel). Shape builders for the imports' test files are in
// gltf_shapes.hpp. The document is nlohmann::json, only declared here: a test that edits it
// includes <nlohmann/json.hpp> itself, so the many that only build shapes don't parse it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

using Json = nlohmann::json;

class GltfWriter {
 public:
  GltfWriter();
  GltfWriter(const GltfWriter& other);
  GltfWriter(GltfWriter&&) noexcept;
  GltfWriter& operator=(const GltfWriter& other);
  GltfWriter& operator=(GltfWriter&&) noexcept;
  ~GltfWriter();

  Json& doc() { return *doc_; }
  const Bytes& bin() const { return bin_; }

  // An accessor over values appended to the buffer: float components (with their min and max when
  // all are finite), or integers of the given glTF component type (5121 unsigned byte, 5123
  // unsigned short, 5125 unsigned int, 5120, 5122).
  int floats(std::span<const float> values, std::string_view type);
  int integers(std::span<const std::uint32_t> values, std::string_view type, int component_type,
               bool normalized = false);
  int indices(std::span<const std::uint32_t> values) { return integers(values, "SCALAR", 5125); }
  // Appends raw bytes as a buffer view; returns the view's index.
  int view(std::span<const std::uint8_t> bytes);

  // A PNG image in the buffer (through a buffer view) and a texture of it.
  int png_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, int bits = 8);
  int texture(int image);

  // Appends to the document's array `list` and returns the new entry's index.
  int add(std::string_view list, Json entry);
  int node(Json entry);
  int mesh(Json entry);
  int material(Json entry);
  void scene(std::vector<int> roots);

  Bytes glb() const;
  std::string gltf_embedded() const;
  // A .gltf whose buffer is the file `buffer_uri` (the caller writes bin() there).
  std::string gltf_external(std::string_view buffer_uri) const;

 private:
  Json with_buffer(Json buffer) const;
  std::unique_ptr<Json> doc_;
  Bytes bin_;
};

// An RGBA PNG file, stored without compression, 8 or 16 bits a channel (16-bit samples: the 8-bit
// value repeated in both bytes).
Bytes png_file(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, int bits = 8);
// A PNG whose pixels are all 0, compressed, so that even the largest image stays small in a test
// (about 6.5 bytes per 1,000 bytes of pixels): 8-bit grey, or 1 to 4 channels (grey, grey and
// alpha, RGB, RGBA) of 8 or 16 bits.
Bytes png_file_black(std::uint32_t width, std::uint32_t height, int channels = 1, int bits = 8);
// An 8-bit RGB PNG (colour type 2), optionally with a tRNS chunk that makes one colour transparent.
Bytes png_file_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb,
                   std::optional<std::array<std::uint8_t, 3>> colour_key = std::nullopt);

}  // namespace brenvik::testkit
