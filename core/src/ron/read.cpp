/*
 * Checks the shape of RON tuples and records against what the caller expects, and runs a whole
 * parse from header to end. The Parser supplies tokens and positions; the helpers here decide how
 * many elements or which fields are allowed, and call back into the caller to read each value. A
 * callback must consume exactly the value it is called for, because the next step asks the parser
 * for the following item or field.
 */
#include "brenvik/core/ron/read.hpp"

namespace brenvik::core::ron {
namespace {

std::string field_list(std::span<const Field> fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", f.name);
  }
  return out;
}

}  // namespace

Result<void> read_tuple(Parser& p, std::size_t count,
                        const std::function<Result<void>(std::size_t)>& element) {
  const Position start = BRENVIK_TRY(p.position());
  BRENVIK_CHECK(p.begin_tuple());
  for (std::size_t i = 0; i < count; ++i) {
    if (!BRENVIK_TRY(p.next_item()))
      return std::unexpected(p.error_at(start, fmt::format("expected a tuple of {} elements, found {}", count, i)));
    BRENVIK_CHECK(element(i));
  }
  // For count 2 and `(1, 2, 3)` this finds a third item. Without it the surplus would go unnoticed
  // and the closing parenthesis would stay unread.
  if (BRENVIK_TRY(p.next_item()))
    return std::unexpected(p.error_at(start, fmt::format("expected a tuple of {} elements, found more", count)));
  return {};
}

Result<void> read_record(Parser& p, std::string_view record, std::span<const Field> fields,
                         UnknownFields unknown) {
  BRENVIK_CHECK(p.begin_record(record));
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto name = BRENVIK_TRY(p.next_field());
    if (!name) {
      const Position at{p.mark().offset - 1};  // the closing parenthesis
      // An absent optional field is no error: its reader is not called, so nothing here touches
      // its target.
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i])
          return std::unexpected(p.error_at(at, fmt::format("missing field `{}` of `{}`", fields[i].name, record)));
      return {};
    }
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != name->name) ++index;
    if (index == fields.size()) {
      if (unknown == UnknownFields::skip) {
        // The value still has to be consumed, or the next call of next_field would start on it.
        BRENVIK_CHECK(p.skip_value());
        continue;
      }
      return std::unexpected(p.error_at(
          name->position, fields.empty() ? fmt::format("unknown field `{}` of `{}`, which has no fields", name->name, record)
                                         : fmt::format("unknown field `{}` of `{}`, expected one of {}", name->name,
                                                       record, field_list(fields))));
    }
    if (seen[index])
      return std::unexpected(p.error_at(name->position, fmt::format("duplicate field `{}` of `{}`", name->name, record)));
    seen[index] = true;
    BRENVIK_CHECK(fields[index].read(p));
  }
}

Result<void> parse_with(std::string_view text, Options options, const std::function<Result<void>(Parser&)>& body) {
  Parser p(text, options);
  BRENVIK_CHECK(p.read_header());
  BRENVIK_CHECK(body(p));
  // A successful body is not enough: the parse also fails if finish reports an error.
  return p.finish();
}

}  // namespace brenvik::core::ron
