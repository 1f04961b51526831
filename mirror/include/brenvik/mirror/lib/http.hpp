#pragma once
// The HTTP/1.1 pieces of the mirror: reading and checking a request head, single byte ranges
// and response heads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/reader.hpp"

namespace brenvik::mirror {

// A head may take this many bytes, every line terminator included.
inline constexpr std::size_t max_head_bytes = 16384;

struct RequestHead {
  std::string method;
  std::string path;  // the target up to its first '?' or '#', not percent-decoded
  std::optional<std::string> range;
  std::optional<std::string> forwarded_for;  // the cf-connecting-ip field: the peer's claim only
  bool keep_alive = true;
};

// A malformed request: answered with this status (400, 431 or 505) and an orderly close.
struct Rejection {
  std::uint16_t status = 400;
};

// The client closed the connection between requests.
struct CleanEnd {};

using HeadOutcome = std::variant<RequestHead, Rejection, CleanEnd>;

// Reads one request head; an I/O error (the stream ending inside a head included) is the error.
core::Result<HeadOutcome> read_request_head(BufferedReader& reader);

// What to send of a blob of some length.
struct ByteSpan {
  std::uint16_t status = 200;  // 200 whole blob, 206 one part, 416 not satisfiable
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// A single `bytes=` range; anything unusual (several ranges, other units, bad numbers) means
// the whole blob.
ByteSpan parse_byte_range(const std::optional<std::string>& range, std::uint64_t length);

std::string_view reason_phrase(std::uint16_t status);

struct Field {
  std::string_view name;  // lower case
  std::string value;
};

// The response head: status line, server, content-length, the fields in order, connection.
std::string mirror_write_response(std::uint16_t status, std::string_view reason,
                                  const std::vector<Field>& fields, std::uint64_t content_length,
                                  bool keep_alive);

}  // namespace brenvik::mirror
