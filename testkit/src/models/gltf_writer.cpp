/*
 * Collects a glTF document as JSON together with one binary buffer, and writes the pair as GLB, as
 * JSON with an embedded buffer, or as JSON that names an external one. Data calls append bytes
 * through view(), which records a bufferView, and then add an accessor or image that refers to it.
 * Entries are only appended, so an index once returned stays valid. The PNG encoders here need no
 * compression library: they emit stored or fixed-code deflate and compute the checksums
 * themselves.
 */
#include "brenvik/testkit/models/gltf_writer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace brenvik::testkit {
namespace {

// The bitwise, reflected CRC-32 that PNG uses: it starts from all ones and inverts the result.
// Empty input gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (auto b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers the type and the data; that is why the
// two are joined first.
void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  be32(out, crc32(typed));
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four digits of six. Missing bytes count as zero and their
    // digits become padding: the single byte 0x4D gives "TQ==".
    const std::uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The result is used as a divisor, so a string not listed counts as 1 and never as 0.
int components_of(std::string_view type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  if (type == "MAT4") return 16;
  return 1;
}

}  // namespace

namespace {

// A PNG of `channels` samples a pixel (colour type 6 for four, 2 for three), 8 or 16 bits a
// sample, stored without compression; `extra` chunks go between the header and the data.
Bytes png_of(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples, int channels, int bits,
             const std::vector<std::pair<std::string_view, Bytes>>& extra) {
  Bytes raw;  // filter byte 0, then the row
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t i = 0; i < width * static_cast<std::uint32_t>(channels); ++i) {
      const std::uint8_t v = samples[y * width * static_cast<std::uint32_t>(channels) + i];
      raw.push_back(v);
      // Repeating the byte scales 8 bits to 16 exactly: 0xFF becomes 0xFFFF and 0x80 becomes
      // 0x8080.
      if (bits == 16) raw.push_back(v);
    }
  }
  Bytes z = {0x78, 0x01};  // zlib stream of stored blocks
  // A stored block's length field has 16 bits, hence the step. For 100000 bytes this writes blocks
  // of 65535 and 34465. The test for at == 0 gives an empty image one empty final block, as a
  // deflate stream needs one.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // Only the last block has the final bit set. The length follows low byte first, then its
    // complement, which decoders check.
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (raw.empty()) break;
  }
  // Adler-32 covers the uncompressed rows, filter bytes included, and not the deflate blocks.
  std::uint32_t a = 1, b = 0;
  for (auto v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  be32(z, b << 16 | a);
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  be32(header, width);
  be32(header, height);
  header.push_back(static_cast<std::uint8_t>(bits));
  header.insert(header.end(), {static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
  png_chunk(out, "IHDR", header);
  // PNG wants tRNS ahead of the image data, so the extra chunks cannot move below IDAT.
  for (const auto& [type, data] : extra) png_chunk(out, type, data);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

// Writes deflate's bits: fields least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  void field(std::uint32_t value, int bits) {
    for (int k = 0; k < bits; ++k) bit((value >> k) & 1);
  }
  void code(std::uint32_t value, int bits) {
    for (int k = bits - 1; k >= 0; --k) bit((value >> k) & 1);
  }
  // The bit position is not reset, so the writer is finished once its bytes are taken.
  Bytes take() { return std::move(out_); }

 private:
  void bit(std::uint32_t b) {
    // A byte is opened only when a bit needs it, so no empty byte trails; unused high bits of the
    // last one stay 0.
    if (used_ == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(b << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes out_;
  int used_ = 0;
};

}  // namespace

// Writes an all-zero image without holding its rows in memory. The height must be at least 1,
// since one literal is taken off the total; channels run from 1 to 4, and a depth of 8 or 16 gives
// whole bytes per pixel.
Bytes png_file_black(std::uint32_t width, std::uint32_t height, int channels, int depth) {
  // Every byte of the filtered rows is 0: one literal, then matches of 258 bytes at distance 1,
  // in one block of deflate's fixed codes.
  const std::uint64_t row = std::uint64_t{width} * static_cast<std::uint64_t>(channels * depth / 8);
  const std::uint64_t total = std::uint64_t{height} * (1 + row);
  BitWriter bits;
  bits.field(1, 1);  // the final block
  bits.field(1, 2);  // fixed Huffman codes
  auto literal_zero = [&] { bits.code(0x30, 8); };
  literal_zero();
  std::uint64_t left = total - 1;
  // With 1000 bytes left this emits three matches, 774 bytes, and the loop below writes the
  // remaining 226 as literals.
  for (; left >= 258; left -= 258) {
    bits.code(0xC5, 8);  // length 258 (code 285)
    bits.code(0, 5);     // distance 1
  }
  for (; left > 0; --left) literal_zero();
  bits.code(0, 7);  // end of block
  Bytes z = {0x78, 0x01};
  const Bytes deflated = bits.take();
  z.insert(z.end(), deflated.begin(), deflated.end());
  // For zero bytes the low sum stays 1 and the high sum grows by 1 a byte, so it is the byte count
  // modulo 65521.
  be32(z, static_cast<std::uint32_t>(total % 65521) << 16 | 1);  // Adler-32 of zeros
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  be32(header, width);
  be32(header, height);
  static constexpr std::uint8_t kColourType[] = {0, 4, 2, 6};  // grey, grey and alpha, RGB, RGBA
  header.insert(header.end(), {static_cast<std::uint8_t>(depth), kColourType[channels - 1], 0, 0, 0});
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

// The input has 8-bit samples even when `bits` is 16; they are widened on the way out.
Bytes png_file(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, int bits) {
  return png_of(width, height, rgba, 4, bits, {});
}

Bytes png_file_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb,
                   std::optional<std::array<std::uint8_t, 3>> colour_key) {
  std::vector<std::pair<std::string_view, Bytes>> extra;
  // tRNS holds 16-bit samples even for an 8-bit image, so a zero high byte precedes each colour
  // value.
  if (colour_key) extra.emplace_back("tRNS", Bytes{0, (*colour_key)[0], 0, (*colour_key)[1], 0, (*colour_key)[2]});
  return png_of(width, height, rgb, 3, 8, extra);
}

GltfWriter::GltfWriter() : doc_(std::make_unique<Json>(Json{{"asset", {{"version", "2.0"}}}})) {}
// The document is held by pointer, so copying has to clone it; otherwise two writers could not
// diverge. A moved-from writer has no document and must be assigned to before further use.
GltfWriter::GltfWriter(const GltfWriter& other) : doc_(std::make_unique<Json>(*other.doc_)), bin_(other.bin_) {}
GltfWriter::GltfWriter(GltfWriter&&) noexcept = default;
GltfWriter& GltfWriter::operator=(const GltfWriter& other) {
  if (this != &other) {
    doc_ = std::make_unique<Json>(*other.doc_);
    bin_ = other.bin_;
  }
  return *this;
}
GltfWriter& GltfWriter::operator=(GltfWriter&&) noexcept = default;
GltfWriter::~GltfWriter() = default;

int GltfWriter::node(Json entry) { return add("nodes", std::move(entry)); }
int GltfWriter::mesh(Json entry) { return add("meshes", std::move(entry)); }
int GltfWriter::material(Json entry) { return add("materials", std::move(entry)); }

int GltfWriter::add(std::string_view list, Json entry) {
  // Looking up a new list creates a null entry, which becomes an array here; lists never used
  // therefore stay out of the document.
  auto& array = (*doc_)[std::string(list)];
  if (array.is_null()) array = Json::array();
  array.push_back(std::move(entry));
  return static_cast<int>(array.size() - 1);
}

// The newest scene becomes the default one.
void GltfWriter::scene(std::vector<int> roots) {
  add("scenes", Json{{"nodes", roots}});
  (*doc_)["scene"] = static_cast<int>((*doc_)["scenes"].size() - 1);
}

int GltfWriter::view(std::span<const std::uint8_t> bytes) {
  while (bin_.size() % 4) bin_.push_back(0);
  // The padding above keeps offsets on multiples of 4, as float accessors require: after 5 bytes
  // the next view starts at 8. It belongs to no view's byteLength.
  const std::size_t offset = bin_.size();
  bin_.insert(bin_.end(), bytes.begin(), bytes.end());
  return add("bufferViews", Json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes.size()}});
}

// The values must form whole elements: 24 floats of VEC3 give a count of 8. They are copied in
// host byte order, so the host has to be little-endian like glTF.
int GltfWriter::floats(std::span<const float> values, std::string_view type) {
  Bytes bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  const int v = view(bytes);
  const std::size_t components = static_cast<std::size_t>(components_of(type));
  Json accessor{{"bufferView", v}, {"componentType", 5126}, {"count", values.size() / components}, {"type", type}};
  // glTF 2.0 requires the bounds of POSITION and of animation inputs; they are written for every
  // float accessor whose values are finite (JSON has no NaN).
  if (!values.empty() && std::ranges::all_of(values, [](float x) { return std::isfinite(x); })) {
    Json low = Json::array(), high = Json::array();
    for (std::size_t c = 0; c < components; ++c) {
      float lo = values[c], hi = values[c];
      // Walks one component through the elements: for VEC3 and c = 1 it visits values 1, 4, 7 and
      // so on.
      for (std::size_t i = c; i < values.size(); i += components) lo = std::fmin(lo, values[i]), hi = std::fmax(hi, values[i]);
      low.push_back(lo);
      high.push_back(hi);
    }
    accessor["min"] = std::move(low);
    accessor["max"] = std::move(high);
  }
  return add("accessors", std::move(accessor));
}

// Values are cut to the component's width: 70000 stored as 5123 becomes 4464. Signed types take
// their two's complement pattern in the unsigned input.
int GltfWriter::integers(std::span<const std::uint32_t> values, std::string_view type, int component_type,
                         bool normalized) {
  const int size = component_type == 5125 ? 4 : component_type == 5123 || component_type == 5122 ? 2 : 1;
  ByteWriter out;
  for (auto v : values) {
    if (size == 4) out.u32(v);
    else if (size == 2) out.u16(static_cast<std::uint16_t>(v));
    else out.u8(static_cast<std::uint8_t>(v));
  }
  const int v = view(out.bytes());
  Json accessor{{"bufferView", v}, {"componentType", component_type},
                {"count", values.size() / components_of(type)}, {"type", type}};
  if (normalized) accessor["normalized"] = true;
  return add("accessors", std::move(accessor));
}

int GltfWriter::png_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, int bits) {
  const int v = view(png_file(width, height, rgba, bits));
  return add("images", Json{{"bufferView", v}, {"mimeType", "image/png"}});
}

int GltfWriter::texture(int image) { return add("textures", Json{{"source", image}}); }

// Works on a copy, so a writer can be serialised repeatedly and extended in between. Without
// binary data the given buffer entry, its uri included, is dropped.
Json GltfWriter::with_buffer(Json buffer) const {
  Json doc = *doc_;
  if (bin_.empty()) return doc;
  buffer["byteLength"] = bin_.size();
  doc["buffers"] = Json::array({std::move(buffer)});
  return doc;
}

Bytes GltfWriter::glb() const {
  // A first buffer without a uri refers to the GLB's binary chunk, hence the empty object.
  std::string json = with_buffer(Json::object()).dump();
  while (json.size() % 4) json += ' ';
  Bytes bin = bin_;
  while (bin.size() % 4) bin.push_back(0);
  ByteWriter out;
  // Chunk lengths include the padding. With 100 bytes of JSON and 10 of data padded to 12, this is
  // 20 and the file has 12 + 8 + 100 + 20 = 140 bytes.
  const std::size_t bin_chunk = bin.empty() ? 0 : 8 + bin.size();
  out.raw("glTF").u32(2).u32(static_cast<std::uint32_t>(12 + 8 + json.size() + bin_chunk));
  out.u32(static_cast<std::uint32_t>(json.size())).raw("JSON").raw(json);
  // The explicit length keeps the zero byte, at which a plain string literal would end.
  if (!bin.empty()) out.u32(static_cast<std::uint32_t>(bin.size())).raw(std::string_view("BIN\0", 4)).raw(bin);
  return out.take();
}

std::string GltfWriter::gltf_embedded() const {
  return with_buffer(Json{{"uri", "data:application/octet-stream;base64," + base64(bin_)}}).dump(1);
}

// Only the reference is written; the buffer's bytes must be stored at that uri separately.
std::string GltfWriter::gltf_external(std::string_view buffer_uri) const {
  return with_buffer(Json{{"uri", std::string(buffer_uri)}}).dump(1);
}

}  // namespace brenvik::testkit
