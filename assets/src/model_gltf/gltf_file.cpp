#include "brenvik/assets/model_gltf/gltf_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "model_gltf/image_decode.hpp"

namespace brenvik::assets {
namespace {

namespace fs = std::filesystem;

// What the file callbacks may read: files inside `root`, or nothing at all.
struct ReadScope {
  std::optional<fs::path> root;  // canonical model folder; none for bytes
  std::optional<core::Error> refusal;
  std::vector<DecodedImage>* images = nullptr;
  std::optional<core::Error> image_error;
  const tinygltf::Model* document = nullptr;  // being read: its buffers and views come before images
  std::uint64_t image_bytes_left = kMaxGltfFileImageBytes;
  std::uint64_t file_bytes_left = kMaxGltfModelBytes;  // of the model's own files
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view uri) {
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// A URI is embedded data, or a relative path that stays inside the model's folder.
Result<void> check_uri(std::string_view what, std::size_t index, const std::string& uri, bool files_allowed) {
  if (uri.empty() || uri.starts_with("data:")) return {};
  if (!files_allowed)
    return core::fail("{} {}: the file {} is refused: a model given as bytes reads only embedded data", what,
                      index, core::quote(uri));
  const std::string path = percent_decode(uri);
  const auto colon = path.find(':'), slash = path.find_first_of("/\\");
  if (path.starts_with('/') || path.starts_with('\\') || (colon != std::string::npos && colon < slash))
    return core::fail("{} {}: the URI {} is not a relative path", what, index, core::quote(uri));
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part == "..") {
      if (--depth < 0) return core::fail("{} {}: the URI {} leaves the model's folder", what, index, core::quote(uri));
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return {};
}

// The document's JSON text: the whole of a .gltf, the first chunk of a .glb; none when a .glb
// is too short for its header or its chunk overruns the file.
std::optional<std::string_view> document_text(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
    if (bytes.size() < 20) return std::nullopt;
    const auto length = core::load_le<std::uint32_t>(bytes.data() + 12);
    if (length > bytes.size() - 20) return std::nullopt;
    text = text.substr(20, length);
  }
  return text;
}

// Where a JSON text that does not parse breaks off, as "line L, column C" (from 1).
std::string json_break_place(std::string_view text) {
  std::size_t at = text.size();
  try {
    [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
  }
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return fmt::format("line {}, column {}", 1 + std::count(before.begin(), before.end(), '\n'), at - line_start + 1);
}

Result<void> check_uris(std::span<const std::uint8_t> bytes, bool files_allowed) {
  const auto text = document_text(bytes);
  if (!text) return {};  // the reader reports the overrun itself
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  // The reader's own message would be the JSON library's, without the place in a form of ours.
  if (json.is_discarded()) return core::fail("the glTF document is not valid JSON: it breaks off at {}", json_break_place(*text));
  if (!json.is_object()) return {};
  for (const auto* list : {"buffers", "images"}) {
    const auto it = json.find(list);
    if (it == json.end() || !it->is_array()) continue;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& entry = (*it)[i];
      if (!entry.is_object() || !entry.contains("uri") || !entry["uri"].is_string()) continue;
      BRENVIK_CHECK(check_uri(std::string_view(list).substr(0, std::strlen(list) - 1), i,
                              entry["uri"].get<std::string>(), files_allowed));
    }
  }
  return {};
}

// The path if it lies inside the scope's folder once links are followed.
std::optional<fs::path> confined(ReadScope& scope, const std::string& path) {
  // The reader also looks in the working folder; that is never where a model's files are.
  if (scope.root && path.starts_with("./")) return std::nullopt;
  if (!scope.root) {
    scope.refusal = core::Error(fmt::format("the file {} is refused: a model given as bytes reads only embedded data",
                                            core::quote(path)));
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  const auto rel = resolved.lexically_relative(*scope.root);
  if (rel.empty() || *rel.begin() == "..") {
    scope.refusal = core::Error(fmt::format("the file {} lies outside the model's folder", core::quote(path)));
    return std::nullopt;
  }
  return resolved;
}

bool file_exists(const std::string& path, void* user) {
  auto& scope = *static_cast<ReadScope*>(user);
  const auto p = confined(scope, path);
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

std::string expand_path(const std::string& path, void*) { return path; }  // no ~ or $VAR expansion

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto& scope = *static_cast<ReadScope*>(user);
  const auto p = confined(scope, path);
  if (!p) {
    if (err) *err = scope.refusal ? scope.refusal->message() : "file refused";
    return false;
  }
  // Judged by its size first, so that a file past what the model has left is never read.
  if (auto meta = core::metadata(*p); meta && meta->size > scope.file_bytes_left) {
    scope.refusal = core::Error(fmt::format("the file {} takes the model's files past the {} they may hold together",
                                            core::quote(path), core::size_limit_text(kMaxGltfModelBytes)));
    if (err) *err = scope.refusal->message();
    return false;
  }
  auto bytes = core::read_file(*p, scope.file_bytes_left);
  if (!bytes) {
    if (err) *err = bytes.error().full();
    return false;
  }
  scope.file_bytes_left -= bytes->size();
  *out = std::move(*bytes);
  return true;
}

bool write_whole_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err = "writing is not supported";
  return false;
}

bool load_image(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                const unsigned char* bytes, int size, void* user) {
  auto& scope = *static_cast<ReadScope*>(user);
  // The reader hands over an image's buffer view without checking it against its buffer.
  if (image->bufferView >= 0) {
    const auto& views = scope.document->bufferViews;
    const auto& buffers = scope.document->buffers;
    const auto v = static_cast<std::size_t>(image->bufferView);
    const auto& view = views.at(v);
    const auto length = buffers.at(static_cast<std::size_t>(view.buffer)).data.size();
    if (view.byteOffset > length || view.byteLength > length - view.byteOffset) {
      scope.image_error = core::Error(fmt::format("buffer view {}: bytes {}+{} overrun buffer {}", v, view.byteOffset,
                                                  view.byteLength, view.buffer));
      if (err) *err = scope.image_error->message();
      return false;
    }
  }
  auto decoded = decode_png_or_jpeg(std::span(bytes, static_cast<std::size_t>(size)), scope.image_bytes_left);
  if (!decoded) {
    decoded.error().context(fmt::format("image {}", index));
    if (err) *err = decoded.error().full();
    scope.image_error = decoded.error();
    return false;
  }
  scope.image_bytes_left -= rgba_bytes(decoded->width, decoded->height);
  image->width = static_cast<int>(decoded->width);
  image->height = static_cast<int>(decoded->height);
  image->image.clear();  // the pixels are kept once, in the decoded list
  if (scope.images->size() <= static_cast<std::size_t>(index)) scope.images->resize(index + 1);
  (*scope.images)[index] = std::move(*decoded);
  return true;
}

std::string trim_message(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "the glTF reader failed" : text;
}

Result<GltfFile> read_document(std::span<const std::uint8_t> bytes, ReadScope scope, const std::string& base_dir) {
  BRENVIK_CHECK(check_uris(bytes, scope.root.has_value()));
  GltfFile file;
  scope.images = &file.images;
  scope.document = &file.document;
  tinygltf::TinyGLTF reader;
  reader.SetFsCallbacks({file_exists, expand_path, read_whole_file, write_whole_file, &scope});
  reader.SetImageLoader(load_image, &scope);
  std::string err, warn;
  const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
  const bool ok = binary ? reader.LoadBinaryFromMemory(&file.document, &err, &warn, bytes.data(),
                                                        static_cast<unsigned>(bytes.size()), base_dir)
                         : reader.LoadASCIIFromString(&file.document, &err, &warn,
                                                      reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<unsigned>(bytes.size()), base_dir);
  if (scope.refusal) return std::unexpected(*scope.refusal);
  if (scope.image_error) return std::unexpected(*scope.image_error);
  if (!ok) return core::fail(trim_message(err));
  file.images.resize(file.document.images.size());
  // The reader takes an image file it cannot load for a warning; every image must be decoded.
  for (std::size_t i = 0; i < file.images.size(); ++i)
    if (file.images[i].width == 0)
      return core::fail("image {}: the file {} cannot be read", i, core::quote(file.document.images[i].uri));
  BRENVIK_CHECK(validate_gltf_document(file.document));
  return file;
}

}  // namespace

std::string_view image_layout_name(ImageLayout layout) {
  static constexpr std::string_view names[] = {"R8", "R8G8", "R8G8B8", "R8G8B8A8", "R16", "R16G16", "R16G16B16",
                                               "R16G16B16A16", "R32G32B32FLOAT", "R32G32B32A32FLOAT"};
  return names[static_cast<int>(layout)];
}

Result<GltfFile> read_gltf_file(const std::filesystem::path& path) {
  auto read = [&]() -> Result<GltfFile> {
    const auto bytes = BRENVIK_TRY(core::read_file(path, kMaxGltfModelBytes));
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    ReadScope scope;
    scope.root = folder;
    scope.file_bytes_left = kMaxGltfModelBytes - bytes.size();
    return read_document(bytes, std::move(scope), folder.string());
  };
  return core::context(read(), path.string());
}

Result<GltfFile> read_gltf_bytes(std::span<const std::uint8_t> bytes) { return read_document(bytes, ReadScope{}, ""); }

}  // namespace brenvik::assets
