// The game car glTF export. The document text is assembled in a fixed member order; geometry is
// written unindexed, three vertices per triangle, with positions already in metres.
#include "brenvik/assets/vehicle_gltf/bnt_export.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "brenvik/assets/model_gltf/glb_container.hpp"
#include "brenvik/assets/model_gltf/png.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using Vec3 = std::array<float, 3>;
using Mat3 = std::array<float, 9>;  // column-major

// The names must stay in step with kParts in part_names.cpp, which maps the same 22 names back to
// these numbers on import.
constexpr std::array<std::pair<std::uint8_t, const char*>, 22> kPartNames = {{
    {0, "body"},        {6, "boot"},      {9, "door_fl"},  {10, "door_fr"}, {13, "steering"}, {15, "cabin"},
    {20, "windscreen"}, {21, "tyre_fl"},  {22, "tyre_fr"}, {23, "tyre_rl"}, {24, "tyre_rr"},  {25, "rim_fl"},
    {26, "rim_fr"},     {27, "rim_rl"},   {28, "rim_rr"},  {29, "lamp_fl"}, {30, "lamp_fr"},  {31, "lamp_rl"},
    {32, "lamp_rr"},    {33, "lightbar"}, {35, "window_rl"}, {36, "window_rr"},
}};

std::string number(float v) { return core::format_float(v, core::FloatForm::display); }

std::string vec3_text(const Vec3& v) { return fmt::format("[{},{},{}]", number(v[0]), number(v[1]), number(v[2])); }

// Returns the zero vector when there is no usable direction. The negated test also catches a NaN
// length, and squares that overflow give an infinite length, which is refused too, so no NaN or
// infinity reaches the buffer as a normal.
Vec3 normalised_or_zero(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
  const Vec3 out{v[0] / length, v[1] / length, v[2] / length};
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]) ? out : Vec3{0, 0, 0};
}

// Entry (r, c) sits at 3 * c + r; the expansion runs along the first row, m[0], m[3] and m[6].
float det3(const Mat3& m) {
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// The inverse transpose: the cofactor matrix over the determinant.
Mat3 inverse_transpose(const Mat3& m) {
  // A singular matrix is let through: dividing by zero makes the entries infinite or NaN, and
  // normalised_or_zero later turns the normals built from them into zero vectors.
  const float d = det3(m);
  const auto at = [&](int r, int c) { return m[3 * c + r]; };
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the next two rows and columns cyclically gives each cofactor its sign without a
      // separate factor. For r = 0, c = 1 the columns are 2 and 0, which is the minor with its
      // columns swapped, hence negated.
      const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
      out[3 * c + r] = (at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0)) / d;
    }
  return out;
}

// add_instance uses only the sign, to tell whether a placement mirrors the submodel.
double det4(const std::array<float, 16>& m) {
  // Laplace expansion along the first column, in double.
  const auto at = [&](int r, int c) { return static_cast<double>(m[4 * c + r]); };
  double total = 0;
  for (int r = 0; r < 4; ++r) {
    double minor[9];
    int k = 0;
    // Gathers the other three columns without row r, column by column, so minor has the same
    // layout as a Mat3 and the formula below matches det3.
    for (int c = 1; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr)
        if (rr != r) minor[k++] = at(rr, c);
    const double d = minor[0] * (minor[4] * minor[8] - minor[7] * minor[5]) -
                     minor[3] * (minor[1] * minor[8] - minor[7] * minor[2]) +
                     minor[6] * (minor[1] * minor[5] - minor[4] * minor[2]);
    total += (r % 2 == 0 ? 1 : -1) * at(r, 0) * d;
  }
  return total;
}

// One slice of the binary buffer. The length leaves out the alignment padding, and target stays
// empty for image data, as glTF gives it a meaning only for vertex and index data.
struct BufferView {
  std::size_t offset;
  std::size_t length;
  std::optional<std::uint32_t> target;
};

// Builds one binary glTF from a model. Instances come first, because they fill the buffer with
// geometry and record the materials and textures in use; tags add bare nodes; then one image is
// written for each recorded texture. Finally document() turns the collected lists into JSON.
// Entries refer to each other by their position in these lists, so the lists may only be appended
// to. An object is meant for a single run(), since the lists are not cleared.
class Export {
 public:
  explicit Export(const BntModel& model) : model_(model) {}

  Result<std::vector<std::uint8_t>> run(std::span<const BntTextureImage> images) {
    // Instances may place one submodel many times over; the exported corners are held to a
    // multiple of what the model holds, so a small file cannot make a huge document.
    std::uint64_t corners = 0;
    for (const BntSubmodel& sub : model_.submodels)
      for (const BntMesh& mesh : sub.meshes) corners += 3 * mesh.triangles.size();
    // With 1000 triangles in the model, 3000 corners allow 64 * 3000 + 65536 = 257536 placed
    // corners. The spare part leaves small models room for many instances.
    corner_budget_ = kPlacementsPerCorner * corners + kSpareCorners;
    for (std::size_t set = 0; set < model_.instance_sets.size(); ++set)
      for (const BntInstance& instance : model_.instance_sets[set]) BRENVIK_CHECK(add_instance(set, instance));
    for (const BntTag& tag : model_.tags) {
      std::string name;
      // Letters and digits need no escaping in the JSON text; other characters are dropped.
      for (const char ch : tag.name)
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) name += ch;
      // Tags are stored in hundredths of a metre, so 250 becomes 2.5.
      const Vec3 at{tag.x * 0.01f, tag.y * 0.01f, tag.z * 0.01f};
      nodes_.push_back(fmt::format(R"({{"name":"tag_{}","translation":{}}})", name, vec3_text(at)));
    }
    // textures_ is complete only once all instances are in. Images are added in its order, which
    // lets document() give texture i the source i.
    for (const std::uint16_t texture : textures_) BRENVIK_CHECK(add_image(texture, images));
    // Must come before document(), which writes the buffer's size into the JSON.
    pad();
    return glb_container(document(), buffer_);
  }

 private:
  // Bakes the placement into the vertices, so the resulting node carries no matrix. An instance
  // whose submodel cannot be found, or whose packets are all skipped, adds no node and is not an
  // error.
  Result<void> add_instance(std::size_t set, const BntInstance& instance) {
    const BntSubmodel* sub = find_submodel(model_, instance.submodel);
    if (!sub) return {};
    std::string name = bnt_part_name(static_cast<std::uint8_t>(sub->kind));
    if (set > 0) name = fmt::format("lod{}_{}", set, name);
    // The first use of a name stays plain and later ones get a suffix: rim_fl, rim_fl.001,
    // rim_fl.002. The importer cuts names at the first dot, so all of them still read as the same
    // part. The count goes up even when the instance turns out to draw nothing.
    const std::uint64_t uses = name_uses_[name]++;
    if (uses > 0) name += fmt::format(".{:03}", uses);

    const auto& a = instance.matrix;  // column-major: entry 4c + r
    const auto& s = instance.scale;
    std::array<float, 16> placed{};
    // The scale multiplies the three axis columns only; the translation in column 3 is left as it
    // is.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) placed[4 * c + r] = a[4 * c + r] * (c < 3 ? s[c] : 1.0f);
    Mat3 normal_base{};
    // Only the sign of the scale enters the normal matrix, not its size, so stored normals count
    // as belonging to the already scaled shape. The importer writes them that way: its scales are
    // quantisation steps that differ by axis, and applying them here would tilt the normals.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) normal_base[3 * c + r] = a[4 * c + r] * (s[c] < 0 ? -1.0f : 1.0f);
    const Mat3 n = inverse_transpose(normal_base);
    const bool flip = det4(placed) < 0;
    const auto place = [&](const std::array<std::int16_t, 3>& p) {
      Vec3 out{};
      for (int r = 0; r < 3; ++r)
        out[r] = 0.01f * (placed[r] * p[0] + placed[4 + r] * p[1] + placed[8 + r] * p[2] + placed[12 + r]);
      return out;
    };

    std::vector<std::string> primitives;
    for (const BntMesh& packet : sub->meshes) {
      // Skipping before material() is called keeps the materials and textures of undrawn packets
      // out of the document.
      if (packet.triangles.empty() || (packet.header_b & 3) == 0) continue;
      const auto render = static_cast<std::uint16_t>(packet.winding);
      // Tested before the subtraction, so the unsigned budget cannot wrap below zero.
      if (3 * packet.triangles.size() > corner_budget_)
        return core::fail("the instances place more than {} times the model's geometry", kPlacementsPerCorner);
      corner_budget_ -= 3 * packet.triangles.size();
      std::vector<Vec3> positions, normals;
      std::vector<std::array<float, 2>> uvs;
      for (auto tri : packet.triangles) {
        for (const std::uint32_t index : tri)
          if (index >= packet.vertices.size()) return core::fail("model {}: triangle index past the vertices", sub->number);
        // Mirroring reverses the winding; swapping two corners turns it back, so the front stays
        // the front. This has to happen before the face normal is computed from the corner order.
        if (flip) std::swap(tri[1], tri[2]);
        std::array<Vec3, 3> p;
        for (int k = 0; k < 3; ++k) p[k] = place(packet.vertices[tri[k]].position);
        const Vec3 e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const Vec3 e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const Vec3 face = normalised_or_zero(
            {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]});
        for (int k = 0; k < 3; ++k) {
          const BntVertex& v = packet.vertices[tri[k]];
          positions.push_back(p[k]);
          // With this bit set the three corners share the flat normal of the face. Otherwise the
          // stored normal is used, where 127 stands for 1.0, and is turned by the normal matrix.
          if (render & 0x8000) {
            normals.push_back(face);
          } else {
            const Vec3 raw{v.normal[0] / 127.0f, v.normal[1] / 127.0f, v.normal[2] / 127.0f};
            Vec3 m{};
            for (int r = 0; r < 3; ++r) m[r] = n[r] * raw[0] + n[3 + r] * raw[1] + n[6 + r] * raw[2];
            normals.push_back(normalised_or_zero(m));
          }
          // 4096 units are one full texture width, so 2048 becomes 0.5; the importer multiplies by
          // the same number.
          uvs.push_back({v.uv[0] / 4096.0f, v.uv[1] / 4096.0f});
        }
      }
      // Bounds start inverted so that the first corner replaces both. The list cannot be empty, as
      // packets without triangles were skipped, and glTF requires min and max for positions.
      Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
      Vec3 high{-low[0], -low[1], -low[2]};
      for (const Vec3& p : positions)
        for (int k = 0; k < 3; ++k) {
          if (p[k] < low[k]) low[k] = p[k];
          if (p[k] > high[k]) high[k] = p[k];
        }
      // The three accessors must be added back to back, because the primitive refers to them as
      // first, first + 1 and first + 2.
      const std::size_t first = accessors_.size();
      const std::size_t count = positions.size();
      accessors_.push_back(fmt::format(R"({{"bufferView":{},"componentType":5126,"count":{},"type":"VEC3","min":{},"max":{}}})",
                                       push(positions, 34962), count, vec3_text(low), vec3_text(high)));
      accessors_.push_back(
          fmt::format(R"({{"bufferView":{},"componentType":5126,"count":{},"type":"VEC3"}})", push(normals, 34962), count));
      accessors_.push_back(
          fmt::format(R"({{"bufferView":{},"componentType":5126,"count":{},"type":"VEC2"}})", push(uvs, 34962), count));
      primitives.push_back(fmt::format(R"({{"attributes":{{"POSITION":{},"NORMAL":{},"TEXCOORD_0":{}}},"material":{}}})",
                                       first, first + 1, first + 2, material(packet)));
    }
    if (primitives.empty()) return {};
    meshes_.push_back(fmt::format(R"({{"name":"{}","primitives":[{}]}})", name, fmt::join(primitives, ",")));
    nodes_.push_back(fmt::format(R"({{"name":"{}","mesh":{}}})", name, meshes_.size() - 1));
    return {};
  }

  // Returns the index of the packet's material, adding it on first use along with its texture.
  // Packets that agree in every Key field share one material.
  std::size_t material(const BntMesh& packet) {
    const auto render = static_cast<std::uint16_t>(packet.winding);
    const std::uint16_t blend = packet.header_b;
    // The result indexes kAlpha in document(). The importer's values trace as follows: 1 gives 0
    // (opaque), 3 gives 1 (blend), and 5 has low bits 1 with bit 4 set, which gives 3 (mask). The
    // starting value 2 is left for low bits equal to 2, as 0 never gets this far.
    int alpha = 2;
    if ((blend & 3) == 3) alpha = 1;
    else if ((blend & 3) == 1) alpha = (blend & 4) ? 3 : 0;
    const Key key{packet.header_a, (render & 0x40) != 0, alpha, (render & 3) != 0};
    const auto found = std::find(keys_.begin(), keys_.end(), key);
    if (found != keys_.end()) return static_cast<std::size_t>(found - keys_.begin());
    keys_.push_back(key);
    if (std::find(textures_.begin(), textures_.end(), packet.header_a) == textures_.end()) textures_.push_back(packet.header_a);
    return keys_.size() - 1;
  }

  // Uses the first image with this number. Pixels beyond width * height * 4 are ignored and too
  // few are an error; a texture with no image at all becomes an 8 by 8 magenta square, so the
  // export still succeeds and the gap is easy to see.
  Result<void> add_image(std::uint16_t texture, std::span<const BntTextureImage> images) {
    RgbaImage image;
    const auto entry = std::find_if(images.begin(), images.end(), [&](const BntTextureImage& i) { return i.texture == texture; });
    if (entry != images.end()) {
      std::uint64_t bytes = 0;
      // The byte count is checked for overflow at both steps, since a wrapped product could pass
      // the size test with too few pixels.
      if (__builtin_mul_overflow(std::uint64_t{entry->width}, entry->height, &bytes) ||
          __builtin_mul_overflow(bytes, std::uint64_t{4}, &bytes) || entry->pixels.size() < bytes)
        return core::fail("texture size");
      image = {std::vector<std::uint8_t>(entry->pixels.begin(), entry->pixels.begin() + static_cast<std::ptrdiff_t>(bytes)),
               entry->width, entry->height};
    } else {
      image.width = image.height = 8;
      for (int i = 0; i < 64; ++i) image.pixels.insert(image.pixels.end(), {255, 0, 255, 255});
    }
    const auto png = BRENVIK_TRY(encode_png_rgba(image));
    images_.push_back(fmt::format(R"({{"name":"{}","bufferView":{},"mimeType":"image/png"}})", texture, push(png, std::nullopt)));
    return {};
  }

  // Appends the values' raw bytes as a new view and returns its index. T must have no padding
  // inside, and the bytes go out in host order, while glTF expects little-endian. Padding first
  // puts each view on a multiple of four: after 5 bytes the next one starts at 8.
  template <class T>
  std::size_t push(const std::vector<T>& values, std::optional<std::uint32_t> target) {
    pad();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    views_.push_back({buffer_.size(), values.size() * sizeof(T), target});
    buffer_.insert(buffer_.end(), bytes, bytes + values.size() * sizeof(T));
    return views_.size() - 1;
  }

  void pad() {
    while (buffer_.size() % 4) buffer_.push_back(0);
  }

  // The document lists only what the model gives: glTF forbids empty arrays and buffers of no
  // bytes, so a model with nothing drawn has no meshes, materials or buffer (and without tags no
  // scene).
  std::string document() const {
    std::vector<std::string> scene, materials, textures, views;
    // No node has children, so all of them are roots of the scene.
    for (std::size_t i = 0; i < nodes_.size(); ++i) scene.push_back(std::to_string(i));
    for (const Key& k : keys_) {
      // The search succeeds because material() records the texture together with the key.
      const auto texture = static_cast<std::size_t>(std::find(textures_.begin(), textures_.end(), k.texture) - textures_.begin());
      static constexpr const char* kAlpha[] = {R"("alphaMode":"OPAQUE")", R"("alphaMode":"BLEND")", R"("alphaMode":"BLEND")",
                                               R"("alphaMode":"MASK","alphaCutoff":0.5)"};
      materials.push_back(fmt::format(
          R"({{"name":"tex{}","pbrMetallicRoughness":{{"baseColorTexture":{{"index":{}}},"metallicFactor":0,"roughnessFactor":{}}},{},"doubleSided":{}}})",
          k.texture, texture, k.shiny ? "0.3" : "0.8", kAlpha[k.alpha], k.double_sided));
    }
    for (std::size_t i = 0; i < textures_.size(); ++i) textures.push_back(fmt::format(R"({{"source":{},"sampler":0}})", i));
    for (const BufferView& v : views_)
      views.push_back(v.target ? fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":{},"target":{}}})", v.offset, v.length, *v.target)
                               : fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":{}}})", v.offset, v.length));
    std::string out = R"({"asset":{"version":"2.0","generator":"brenvik-ostrave bnt_to_gltf"})";
    const auto list = [&](std::string_view name, const std::vector<std::string>& entries) {
      if (!entries.empty()) out += fmt::format(R"(,"{}":[{}])", name, fmt::join(entries, ","));
    };
    if (!scene.empty()) out += fmt::format(R"(,"scene":0,"scenes":[{{"nodes":[{}]}}])", fmt::join(scene, ","));
    list("nodes", nodes_);
    list("meshes", meshes_);
    list("materials", materials);
    list("textures", textures);
    // Every texture above names sampler 0, so it has to exist as soon as there is one texture.
    if (!textures.empty()) out += R"(,"samplers":[{"wrapS":10497,"wrapT":10497}])";
    list("images", images_);
    list("accessors", accessors_);
    list("bufferViews", views);
    if (!buffer_.empty()) out += fmt::format(R"(,"buffers":[{{"byteLength":{}}}])", buffer_.size());
    return out + "}";
  }

  // What makes two materials differ. The comparison covers all fields, so a new field splits
  // materials without further changes.
  struct Key {
    std::uint16_t texture;
    bool double_sided;
    int alpha;
    bool shiny;
    bool operator==(const Key&) const = default;
  };

  static constexpr std::uint64_t kPlacementsPerCorner = 64;
  static constexpr std::uint64_t kSpareCorners = 65536;

  const BntModel& model_;
  std::uint64_t corner_budget_ = 0;
  std::vector<std::string> nodes_, meshes_, accessors_, images_;
  std::vector<BufferView> views_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Key> keys_;
  std::vector<std::uint16_t> textures_;
  // Uses so far of each node name, level prefix included.
  std::unordered_map<std::string, std::uint64_t> name_uses_;
};

}  // namespace

std::string bnt_part_name(std::uint8_t part) {
  for (const auto& [number, name] : kPartNames)
    if (number == part) return name;
  return fmt::format("part_{:02}", part);
}

Result<std::vector<std::uint8_t>> write_bnt_gltf(const BntModel& model, std::span<const BntTextureImage> images) {
  return Export(model).run(images);
}

}  // namespace brenvik::assets
