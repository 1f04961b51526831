// Strings across the boundary, in the encoding the canonical options declare: UTF-8, UTF-16,
// or latin1+UTF-16 (latin1 where every code point fits a byte, else UTF-16 with the length's
// top bit set).
#include <cstring>

#include "brenvik/core/text.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/utf8.hpp"
#include "wasm/abi_strings.hpp"

namespace brenvik::server_mods::wasm {

using core::fail;
using core::Result;

namespace {

// Marks a length as counting UTF-16 units under latin1+UTF-16. An untagged length must therefore
// stay below this bit.
constexpr std::uint32_t utf16_tag = 1u << 31;

// latin1+UTF-16 needs 2 even for latin1 text, since the encoding of a given string shows only in
// its length.
std::uint32_t string_align(StringEncoding encoding) { return encoding == StringEncoding::utf8 ? 1 : 2; }

Result<std::string> decode_utf16(std::span<const std::uint8_t> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  // Units are little-endian byte pairs, put together by hand, so the result does not depend on the
  // host's byte order.
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp >= 0xd800 && cp <= 0xdbff) {
      if (i + 1 >= units) return fail("string is not valid utf-16");
      const char32_t low = unit(i + 1);
      if (low < 0xdc00 || low > 0xdfff) return fail("string is not valid utf-16");
      // A high and a low surrogate carry ten bits each: 0xd83d 0xde00 gives 0x10000 + (0x3d << 10)
      // + 0x200 = 0x1f600. The extra step of i then skips the low unit, which would otherwise be
      // refused as a lone surrogate.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
      return fail("string is not valid utf-16");
    }
    core::append_utf8(out, cp);
  }
  return out;
}

std::vector<char16_t> encode_utf16(std::string_view text) {
  std::vector<char16_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = core::next_code_point(text, pos);
    if (cp >= 0x10000) {
      // The reverse of decode_utf16: 0x1f600 less 0x10000 is 0xf600, whose upper bits 0x3d give
      // 0xd83d and whose lower ten bits 0x200 give 0xde00.
      out.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Allocates `size` bytes in the guest and checks what its realloc returned; gives the block's
// pointer and its bytes, so that the copy does not ask for the memory again.
Result<std::pair<std::uint32_t, std::uint8_t*>> allocate_block(GuestMemory& memory, std::uint32_t align,
                                                                std::uint64_t size) {
  if (size > 0xffffffffull) return fail("string too long");
  const std::uint32_t ptr = BRENVIK_TRY(memory.realloc(0, 0, align, static_cast<std::uint32_t>(size)));
  if (ptr % align != 0) return fail("pointer not aligned");
  // Asked for after realloc, which may have grown or moved the memory; a span taken earlier could
  // point at the old place.
  const auto bytes = memory.bytes();
  // The sum is taken in 64 bits, so a pointer near the top of the 32-bit range cannot wrap round
  // and pass.
  if (std::uint64_t{ptr} + size > bytes.size()) return fail("pointer out of bounds");
  return std::pair{ptr, bytes.data() + ptr};
}

Result<std::uint32_t> allocate(GuestMemory& memory, std::uint32_t align, std::uint64_t size) {
  return BRENVIK_TRY(allocate_block(memory, align, size)).first;
}

}  // namespace

Result<std::string> load_string(const AbiContext& cx, std::uint32_t ptr, std::uint32_t len) {
  GuestMemory* memory = cx.memory;
  const StringEncoding encoding = cx.encoding;
  std::uint64_t* byte_budget = cx.string_budget;
  if (!memory) return fail("string without a memory");
  const std::uint32_t align = string_align(encoding);
  bool utf16 = encoding == StringEncoding::utf16;
  std::uint64_t units = len;
  if (encoding == StringEncoding::latin1_utf16 && (len & utf16_tag)) {
    utf16 = true;
    // Clears the tag and leaves the count: 0x80000003 means 3 units, so 6 bytes.
    units = len ^ utf16_tag;
  }
  const std::uint64_t byte_len = utf16 ? units * 2 : units;
  if (ptr % align != 0) return fail("string pointer not aligned to {}", align);
  const auto bytes = memory->bytes();
  if (std::uint64_t{ptr} + byte_len > bytes.size()) return fail("string pointer/length out of bounds of memory");
  // Without a budget there is no limit here. With one, the strings that share it draw it down
  // together, so many short strings count like one long one.
  if (byte_budget) {
    if (byte_len > *byte_budget)
      return fail("strings too long to lift: more than {} bytes in one call", max_lifted_string_bytes);
    *byte_budget -= byte_len;
  }
  BRENVIK_CHECK(charge_host_work(cx, byte_len * fuel_per_string_byte));
  const auto raw = bytes.subspan(ptr, static_cast<std::size_t>(byte_len));
  if (utf16) return decode_utf16(raw);
  if (encoding == StringEncoding::utf8) {
    if (!is_valid_utf8_fast(raw)) return fail("string is not valid utf-8");
    return std::string(raw.begin(), raw.end());
  }
  std::string out;  // latin1
  // A latin1 byte is its own code point; from 0x80 up it becomes two bytes of UTF-8, so the result
  // can be longer than the input.
  for (std::uint8_t b : raw) core::append_utf8(out, b);
  return out;
}

Result<std::pair<std::uint32_t, std::uint32_t>> store_string(const AbiContext& cx, std::string_view text) {
  GuestMemory* memory = cx.memory;
  const StringEncoding encoding = cx.encoding;
  if (!memory) return fail("string without a memory");
  // The charge follows the host's UTF-8 length, whatever the guest's encoding turns out to need.
  BRENVIK_CHECK(charge_host_work(cx, std::uint64_t{text.size()} * fuel_per_string_byte));
  if (encoding == StringEncoding::utf8) {
    const auto [ptr, out] = BRENVIK_TRY(allocate_block(*memory, 1, text.size()));
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return std::pair{ptr, static_cast<std::uint32_t>(text.size())};
  }
  const std::vector<char16_t> units = encode_utf16(text);
  bool latin1 = encoding == StringEncoding::latin1_utf16;
  // Surrogates lie above 0xff, so a code point outside the 16-bit range also rules out latin1.
  for (char16_t u : units) latin1 = latin1 && u < 0x100;
  if (latin1) {
    const std::uint32_t ptr = BRENVIK_TRY(allocate(*memory, 2, units.size()));
    std::uint8_t* out = memory->bytes().data() + ptr;
    for (std::size_t i = 0; i < units.size(); ++i) out[i] = static_cast<std::uint8_t>(units[i]);
    return std::pair{ptr, static_cast<std::uint32_t>(units.size())};
  }
  // Keeps the top bit of the length free for the tag set below.
  if (units.size() >= utf16_tag) return fail("string too long");
  const std::uint32_t ptr = BRENVIK_TRY(allocate(*memory, 2, std::uint64_t{units.size()} * 2));
  std::uint8_t* out = memory->bytes().data() + ptr;
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  std::uint32_t len = static_cast<std::uint32_t>(units.size());
  if (encoding == StringEncoding::latin1_utf16) len |= utf16_tag;
  return std::pair{ptr, len};
}

// Opens the allocation helper of the unnamed namespace to the other ABI files.
Result<std::uint32_t> allocate_checked(GuestMemory& memory, std::uint32_t align, std::uint64_t size) {
  return allocate(memory, align, size);
}

}  // namespace brenvik::server_mods::wasm
