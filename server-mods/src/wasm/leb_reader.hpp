/*
 * Walks a byte span front to back with one cursor, `pos_`, which moves only past bytes that were
 * there to read. The multi-byte reads are built on `byte` and `bytes`, so the bounds checks there
 * cover them too. Errors name `base_ + pos_`, which lets a reader over one section report
 * positions in the enclosing binary. The span is borrowed, so its bytes must outlive the reader.
 */
#pragma once
// Reads the integers, names and sections of WebAssembly binaries, every read checked against the
// bytes that remain.

#include <cstdint>
#include <span>
#include <string>

#include "brenvik/core/error.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::server_mods::wasm {

class LebReader {
 public:
  explicit LebReader(std::span<const std::uint8_t> data, std::size_t base = 0) : data_(data), base_(base) {}

  bool at_end() const { return pos_ == data_.size(); }
  std::size_t offset() const { return base_ + pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  core::Result<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return fail("unexpected end");
    return data_[pos_++];
  }
  core::Result<std::uint8_t> peek() const {
    if (pos_ >= data_.size()) return fail("unexpected end");
    return data_[pos_];
  }

  // Seven bits a byte, lowest first: 0x80 0x02 gives 0 + (2 << 7) = 256. Five bytes can carry 35
  // bits, hence the 64-bit sum and the range check at the last byte.
  core::Result<std::uint32_t> u32() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t b = BRENVIK_TRY(byte());
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        if (value > 0xffffffffull) return fail("integer too large");
        return static_cast<std::uint32_t>(value);
      }
    }
    return fail("integer representation too long");
  }

  // A count of items that each take at least one byte: a count past the bytes left is refused
  // before anything is allocated for it.
  core::Result<std::uint32_t> count() {
    const std::uint32_t n = BRENVIK_TRY(u32());
    if (n > remaining()) return fail("count {} passes the end of the section", n);
    return n;
  }

  core::Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    // Compared with what remains, as `pos_ + n` could wrap for a huge `n`.
    if (n > remaining()) return fail("unexpected end");
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  core::Result<std::string> name() {
    const std::uint32_t n = BRENVIK_TRY(u32());
    auto raw = BRENVIK_TRY(bytes(n));
    if (!core::is_valid_utf8(raw)) return fail("name is not valid UTF-8");
    return std::string(raw.begin(), raw.end());
  }


 private:
  std::unexpected<core::Error> fail(std::string message) const {
    // The message goes in as an argument, so braces in it are not read as format fields.
    return std::unexpected<core::Error>(core::Error(fmt::format("{} at offset {}", message, offset())));
  }
  template <class... Args>
  std::unexpected<core::Error> fail(fmt::format_string<Args...> format, Args&&... args) const {
    return fail(fmt::format(format, std::forward<Args>(args)...));
  }

  std::span<const std::uint8_t> data_;
  std::size_t base_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace brenvik::server_mods::wasm
