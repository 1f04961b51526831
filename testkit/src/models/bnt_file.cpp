/*
 * Appends chunks in call order, each a tag, a size and a value followed by its data, and closes
 * with an empty "fileEnd" chunk.
 */
#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::testkit {

BntFileWriter& BntFileWriter::chunk(std::string_view tag, std::span<const std::uint8_t> data,
                                    std::uint32_t value) {
  header(tag, static_cast<std::uint32_t>(data.size()), value);
  out_.raw(data);
  return *this;
}

// Writes no data, so a caller can declare a size that differs from what follows through raw().
BntFileWriter& BntFileWriter::header(std::string_view tag, std::uint32_t size, std::uint32_t value) {
  out_.fixed_text(tag, 8).u32(size).u32(value);
  return *this;
}

BntFileWriter& BntFileWriter::raw(std::span<const std::uint8_t> bytes) {
  out_.raw(bytes);
  return *this;
}

Bytes BntFileWriter::finish() {
  header("fileEnd", 0, 0);
  return out_.take();
}

void put_vif_code(ByteWriter& out, std::uint16_t immediate, std::uint8_t num, std::uint8_t command) {
  out.u16(immediate).u8(num).u8(command);
}

}  // namespace brenvik::testkit
