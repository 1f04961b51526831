#pragma once
// Raw BNT containers for tests: chunks with any tag, size field and value, so that readers can be
// fed well-formed and damaged files alike. Well-formed models come from the system's own writer.

#include <cstdint>
#include <span>
#include <string_view>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

class BntFileWriter {
 public:
  // A chunk whose size field matches its data.
  BntFileWriter& chunk(std::string_view tag, std::span<const std::uint8_t> data, std::uint32_t value = 0);
  // A chunk header with a size field of the caller's choosing and no data behind it.
  BntFileWriter& header(std::string_view tag, std::uint32_t size, std::uint32_t value = 0);
  BntFileWriter& raw(std::span<const std::uint8_t> bytes);
  // The closing "fileEnd" header (size and value 0) and the file's bytes.
  Bytes finish();
  // The bytes so far, without a closing chunk.
  Bytes take() { return out_.take(); }

 private:
  ByteWriter out_;
};

// A 4-byte VIF code: IMMEDIATE, NUM, CMD.
void put_vif_code(ByteWriter& out, std::uint16_t immediate, std::uint8_t num, std::uint8_t command);

}  // namespace brenvik::testkit
