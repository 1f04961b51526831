/*
 * Writes zip archives through libzip, either from entries held in memory or from entries whose
 * bytes are generated while libzip reads them. Both paths create the archive, add a source for
 * each entry and close it, and the closing is what reads the sources and writes the file. Wrong
 * checksums are patched into the finished file afterwards. Generated content depends only on the
 * entry and the offset, so any part of it can be computed again for comparison.
 */
#include "brenvik/testkit/mods/zip_writer.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace brenvik::testkit {
namespace {

// Zip fields are little-endian. The step through unsigned char stops bytes from 0x80 up from being
// sign-extended.
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}
std::uint16_t get_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Flips the lowest bit of the CRC-32 of each named entry, in its central directory record and
// its local header.
void flip_crcs(const fs::path& path, const std::vector<std::string>& names) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    if (at + 46 > bytes.size()) break;
    // A central directory record has 46 fixed bytes before the name, with the name's length at 28
    // and the local header's offset at 42.
    const std::string name = bytes.substr(at + 46, get_u16(bytes, at + 28));
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    const std::uint32_t local = get_u32(bytes, at + 42);
    // The CRC is at offset 16 here and at 14 in the local header; its first byte holds the lowest
    // bits. Changing both copies keeps them consistent with each other but not with the data.
    bytes[at + 16] ^= 1;
    bytes[local + 14] ^= 1;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces an existing file. The caller has to pass the handle to close_archive.
zip_t* create_archive(const fs::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  return archive;
}

void close_archive(zip_t* archive, const fs::path& path) {
  if (zip_close(archive) != 0) {
    // A failed close leaves the handle open. The message is copied first because discarding frees
    // the memory it comes from.
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string() + ": " + message);
  }
}

// `level` 0 is libzip's default.
zip_uint64_t add_entry(zip_t* archive, zip_source_t* source, const std::string& name, bool stored, int level) {
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the source only when adding succeeds, so it is freed here on failure.
    zip_source_free(source);
    throw std::runtime_error("cannot add " + name);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(archive, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : level);
  return at;
}

// A libzip source that generates a streamed entry's bytes as they are read.
struct Generator {
  StreamedEntry entry;
  std::uint64_t offset = 0;
};

zip_int64_t generate(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* generator = static_cast<Generator*>(state);
  switch (command) {
    // Opening rewinds, so the source gives the same bytes if it is read again.
    case ZIP_SOURCE_OPEN: generator->offset = 0; return 0;
    case ZIP_SOURCE_READ: {
      // At the end n is 0, which tells libzip that the data is complete.
      const std::uint64_t n = std::min<std::uint64_t>(length, generator->entry.size - generator->offset);
      streamed_entry_bytes(generator->entry, generator->offset, std::span(static_cast<char*>(data), n));
      generator->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // The size is known before any byte is generated, so it can be reported up front.
      stat->size = generator->entry.size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
    // The source owns the generator, and this is where it is released once the source exists.
    case ZIP_SOURCE_FREE: delete generator; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

}  // namespace

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  zip_t* archive = create_archive(path);
  std::vector<std::string> flipped;
  for (const ZipEntry& entry : entries) {
    // The source refers to the entry's data without copying it or taking ownership, so the entries
    // must outlive close_archive.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_uint64_t at = add_entry(archive, source, entry.name, entry.stored, 0);
    // The Unix mode goes in the upper 16 bits of the attributes. For a link, the entry's data is
    // its target path.
    if (entry.link) zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    if (entry.flip_crc) flipped.push_back(entry.name);
  }
  close_archive(archive, path);
  // libzip computes the CRCs while closing, so they can be altered only after that.
  if (!flipped.empty()) flip_crcs(path, flipped);
}

void write_streamed_zip(const fs::path& path, const std::vector<StreamedEntry>& entries) {
  zip_t* archive = create_archive(path);
  for (const StreamedEntry& entry : entries) {
    auto* generator = new Generator{entry, 0};
    zip_source_t* source = zip_source_function(archive, generate, generator);
    if (!source) {
      delete generator;
      throw std::runtime_error("cannot add " + entry.name);
    }
    // Quick deflating for large generated data; zeros at the best ratio deflate can reach.
    add_entry(archive, source, entry.name, entry.stored, entry.fill == Fill::zeros ? 9 : 1);
  }
  close_archive(archive, path);
}

// Fills any window of an entry's content, so consecutive reads of differing sizes join without a
// seam.
void streamed_entry_bytes(const StreamedEntry& entry, std::uint64_t offset, std::span<char> out) {
  if (entry.fill == Fill::zeros) {
    std::fill(out.begin(), out.end(), '\0');
    return;
  }
  if (entry.fill == Fill::noise) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint64_t x = (offset + i) / 8 + 0x9E3779B97F4A7C15ull;  // splitmix64 of the word's index
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      x ^= x >> 31;
      // Each 8-byte word is hashed from its index and read low byte first: content byte 10 is byte
      // 2 of word 1.
      out[i] = static_cast<char>(x >> (8 * ((offset + i) % 8)));
    }
    return;
  }
  // Lines of one length: "<name> line <ten digits>\n".
  const std::size_t line_length = entry.name.size() + 6 + 10 + 1;
  std::string line;
  // No line has this number, so the first pass always formats one; later passes reuse it until the
  // line changes.
  std::uint64_t current = ~0ull;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t at = offset + i;
    if (at / line_length != current) {
      current = at / line_length;
      line = fmt::format("{} line {:010}\n", entry.name, current % 10000000000ull);
    }
    out[i] = line[at % line_length];
  }
}

}  // namespace brenvik::testkit
