/*
 * Reads one HTTP request head from a connection, turns a range field into a status and byte span,
 * and formats response heads. The head reader collects lines up to the blank line, splits the
 * request line and hands the other lines to the field parser, which fills in the head or names a
 * rejecting status. A failed result means the stream itself broke, while a rejection carries a
 * status that can still be sent to the client. The range text is kept raw, because it can only be
 * resolved once the content length is known.
 */
#include "brenvik/mirror/lib/http.hpp"

#include <algorithm>
#include <charconv>

#include "brenvik/core/text.hpp"

namespace brenvik::mirror {
namespace {

using core::Result;

// Empty pieces are kept, so two spaces in a row in a request line give four pieces and fail the
// check for three. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// "close" anywhere in the list wins; otherwise "keep-alive" turns keep-alive on.
void apply_connection_field(std::string_view value, bool& keep_alive) {
  // The pieces below are views into this string, so it needs a name that lives through the loop.
  const std::string lower = core::ascii_lowercase(value);
  bool close = false, keep = false;
  for (const auto piece : split(lower, ',')) {
    const auto option = core::trim(piece);
    close = close || option == "close";
    keep = keep || option == "keep-alive";
  }
  // With neither option present, the default set from the HTTP version stands.
  if (close)
    keep_alive = false;
  else if (keep)
    keep_alive = true;
}

// Applies one header line; a status when the line rejects the request.
std::optional<std::uint16_t> apply_field(std::string_view line, RequestHead& head) {
  // Only the first colon separates, so a value may hold colons itself, as an IPv6 address does.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return 400;
  const std::string name = core::ascii_lowercase(core::trim(line.substr(0, colon)));
  const std::string_view value = core::trim(line.substr(colon + 1));
  if (name == "range") {
    head.range = std::string(value);
  } else if (name == "connection") {
    apply_connection_field(value, head.keep_alive);
  } else if (name == "content-length") {
    // Compared as text, so "00" is rejected too. An unread body would be taken for the next
    // request head on a kept connection.
    if (value != "0") return 400;  // the mirror never reads a request body
  } else if (name == "cf-connecting-ip") {
    head.forwarded_for = std::string(value);
  } else if (name == "transfer-encoding") {
    // Any value announces a body in some coding, so the value is not looked at.
    return 400;
  }
  return std::nullopt;
}

// A non-empty run of ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Range parsing relies on empty text giving no number rather than zero.
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value of 2^64 or more is reported as an error here, not wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<HeadOutcome> read_request_head(BufferedReader& reader) {
  std::vector<std::string> lines;
  std::size_t consumed = 0;
  std::string raw;
  for (;;) {
    raw.clear();
    // One byte more than the remaining budget is allowed, so that an oversized head shows itself.
    // The limit is thus at least 1, and a count of 0 can only mean the end of the stream.
    const std::size_t n = BRENVIK_TRY(reader.read_line(raw, max_head_bytes + 1 - consumed));
    if (n == 0) {
      // Blank lines before a request are not stored, so a stream that ends after them still ends
      // cleanly.
      if (lines.empty()) return CleanEnd{};
      return core::fail("the stream ended inside a request head");
    }
    consumed += n;
    // Must come before the newline test: a line cut off by the limit has no newline either, and
    // would pass for a broken stream.
    if (consumed > max_head_bytes) return Rejection{431};
    if (raw.back() != '\n') return core::fail("the stream ended inside a request head");
    std::string line = core::decode_utf8_lossy(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A blank line ends the head only once a request line is there; earlier ones are skipped but
    // count towards the size.
    if (!line.empty())
      lines.push_back(std::move(line));
    else if (!lines.empty())
      break;
  }

  // The loop is left only with at least one line stored, so front() is valid.
  const auto request = split(lines.front(), ' ');
  if (request.size() != 3) return Rejection{400};
  RequestHead head;
  // The version sets the default first, since a connection field applied below may override it.
  if (request[2] == "HTTP/1.1")
    head.keep_alive = true;
  else if (request[2] == "HTTP/1.0")
    head.keep_alive = false;
  else
    return Rejection{505};
  head.method = std::string(request[0]);
  const std::string_view target = request[1];
  // Without a query or fragment the search gives npos and the whole target is kept; "/a?b=1"
  // becomes "/a".
  head.path = std::string(target.substr(0, target.find_first_of("?#")));
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (const auto status = apply_field(lines[i], head)) return Rejection{*status};
  return head;
}

// A range that is absent, malformed or multiple yields the whole content with 200; a well-formed
// one that selects no byte yields 416.
ByteSpan parse_byte_range(const std::optional<std::string>& range, std::uint64_t length) {
  const ByteSpan whole{200, 0, length};
  const ByteSpan unsatisfiable{416, 0, 0};
  if (!range) return whole;
  std::string_view value = core::trim(*range);
  if (!value.starts_with("bytes=")) return whole;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return whole;
  value = core::trim(value);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = core::trim(value.substr(0, dash));
  const std::string_view last_text = core::trim(value.substr(dash + 1));
  // Empty when the text is missing as well as when it is bad, so the open-ended form below tests
  // the text first.
  const auto last = parse_number(last_text);

  if (!first_text.empty()) {
    const auto first = parse_number(first_text);
    if (!first) return whole;
    // Also catches a length of 0, so that length - 1 below cannot wrap around.
    if (*first >= length) return unsatisfiable;
    std::uint64_t end = length - 1;
    if (!last_text.empty()) {
      if (!last || *last < *first) return whole;
      end = std::min(*last, length - 1);
    }
    // Both ends are inclusive: with length 1000, "bytes=900-2000" is cut to end 999 and gives 100
    // bytes from 900.
    return {206, *first, end - *first + 1};
  }
  if (!last) return whole;
  // Without a first position the number counts from the end: "bytes=-200" of 1000 starts at 800,
  // and "bytes=-5000" covers all 1000.
  const std::uint64_t n = std::min(*last, length);
  if (n == 0) return unsatisfiable;
  return {206, length - n, n};
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// Builds only the head, up to and including its blank line; the caller sends as many body bytes as
// it announces here.
std::string mirror_write_response(std::uint16_t status, std::string_view reason,
                                  const std::vector<Field>& fields, std::uint64_t content_length,
                                  bool keep_alive) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nserver: brenvik-mirror\r\ncontent-length: {}\r\n",
                                 status, reason, content_length);
  for (const auto& field : fields) fmt::format_to(std::back_inserter(head), "{}: {}\r\n", field.name, field.value);
  head += keep_alive ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
  return head;
}

}  // namespace brenvik::mirror
