/*
 * Turns a table of record keys into the field list that the record reader wants, with one shared
 * callback that is told which key it is reading.
 */
#include "brenvik/mods/patch/keys.hpp"

#include <vector>

namespace brenvik::mods {

Result<void> read_keyed_record(ron::Parser& p, const KeyTable& table,
                               const std::function<Result<void>(ron::Parser&, std::size_t)>& value,
                               std::uint32_t required) {
  std::vector<ron::Field> fields;
  fields.reserve(table.keys.size());
  // Bit i of `required` belongs to key i: with 0b011, keys 0 and 1 are required and key 2 may be
  // left out.
  for (std::size_t index = 0; index < table.keys.size(); ++index)
    fields.push_back({table.keys[index], ((required >> index) & 1u) != 0,
                      [&value, index](ron::Parser& parser) { return value(parser, index); }});
  // The fields hold a reference to `value`, so they are good only during this call.
  return ron::read_record(p, table.record, fields, table.unknown);
}

}  // namespace brenvik::mods
