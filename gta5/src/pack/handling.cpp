/*
 * Reads the game's vehicles.meta and handling.meta and turns one model's values into handling
 * lines for the car file. The data is looked up in two steps, from model name to handling id and
 * from id to fields, with models keyed in lower case and ids in upper case both when storing and
 * when searching. Later files overwrite earlier ones, so the order given by collect_meta_files
 * decides which value counts. car_handling_lines finally lays the own table over the converted
 * values.
 */
#include "brenvik/gta5/pack/handling.hpp"

#include <algorithm>
#include <array>

#include <pugixml.hpp>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/gta5/pack/pack_folder.hpp"
#include "unicode_case.hpp"

namespace brenvik::gta5 {

namespace fs = std::filesystem;

namespace {

// Drops a namespace prefix, so "a:Item" is matched as "Item".
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only and returns an empty node, which tests false, when none matches.
pugi::xml_node first_child_element(const pugi::xml_node& node, std::string_view name) {
  for (auto child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  return {};
}

// The text of the element's first child when that child is text.
std::optional<std::string> element_text(const pugi::xml_node& node) {
  const auto first = node.first_child();
  if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) return std::string(first.value());
  return std::nullopt;
}

// Numbers may carry a C-style suffix: "1500.0f" is read as 1500. A missing attribute has an empty
// value in pugixml and so gives no number.
std::optional<double> attribute_number(const pugi::xml_attribute& attribute) {
  std::string_view text = attribute.value();
  while (!text.empty() && (text.back() == 'f' || text.back() == 'F')) text.remove_suffix(1);
  return parse_decimal(text);
}

// A whole document; any document type declaration is refused.
bool parse_xml(const std::string& text, pugi::xml_document& doc) {
  // pugixml skips document type declarations by default; parse_doctype keeps them as nodes so that
  // the loop below can find and refuse them. parse_ws_pcdata keeps text made of white space only,
  // which element_text then sees as a first child.
  const auto result = doc.load_buffer(text.data(), text.size(),
                                      pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata,
                                      pugi::encoding_utf8);
  if (!result) return false;
  for (auto node = doc.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_doctype) return false;
  return true;
}

// Every element named `name`, at any depth, in document order.
template <class F>
void for_each_element(const pugi::xml_document& doc, std::string_view name, F&& visit) {
  struct Walker : pugi::xml_tree_walker {
    std::string_view name;
    F* visit;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && local_name(node) == name) (*visit)(node);
      // Returning false would end the whole traversal at this node.
      return true;
    }
  } walker;
  walker.name = name;
  walker.visit = &visit;
  // traverse is not const in pugixml; the visitors used here take the node by const reference and
  // only read it.
  const_cast<pugi::xml_document&>(doc).traverse(walker);
}

// Text that is not valid UTF-8 becomes empty as a whole.
std::string trimmed(std::string_view text) {
  return std::string(core::trim(core::is_valid_utf8(text) ? text : std::string_view{}));
}

// An Item counts only if both elements are its direct children and start with text. A model listed
// again takes the later handling id.
void read_models(const pugi::xml_document& doc, GtaHandlingData& data) {
  for_each_element(doc, "Item", [&](const pugi::xml_node& item) {
    const auto model = first_child_element(item, "modelName");
    const auto id = first_child_element(item, "handlingId");
    if (!model || !id) return;
    const auto model_text = element_text(model);
    const auto id_text = element_text(id);
    if (!model_text || !id_text) return;
    data.models[unicode_lowercase(trimmed(*model_text))] = unicode_uppercase(trimmed(*id_text));
  });
}

void read_items(const pugi::xml_document& doc, GtaHandlingData& data) {
  for_each_element(doc, "Item", [&](const pugi::xml_node& item) {
    const auto name_element = first_child_element(item, "handlingName");
    if (!name_element) return;
    const auto name = element_text(name_element);
    if (!name) return;
    if (std::string_view(item.attribute("type").value()) != "CHandlingData" || !item.attribute("type")) return;
    GtaHandling handling;
    for (auto child = item.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string field(local_name(child));
      // An element with a "value" attribute is stored as a scalar even if it also has a "z"; one
      // with neither is left out. A number that does not parse is stored without a value, which
      // scalar() reports as missing.
      if (const auto value = child.attribute("value")) {
        handling.insert_or_assign(field, MetaScalar{attribute_number(value)});
      } else if (const auto z = child.attribute("z")) {
        handling.insert_or_assign(field, MetaVector{attribute_number(child.attribute("x")),
                                                    attribute_number(child.attribute("y")), attribute_number(z)});
      }
    }
    // A later item of the same name replaces the earlier one whole; their fields are not merged.
    data.items.insert_or_assign(unicode_uppercase(trimmed(*name)), std::move(handling));
  });
}

// A file that cannot be read or parsed leaves a message in data.messages and is passed over, so
// one bad file does not stop the rest.
template <class F>
void read_files(const fs::path& root, const std::optional<fs::path>& data_folder, std::string_view file_name,
                GtaHandlingData& data, F&& read) {
  for (const auto& path : collect_meta_files(data_folder, root, file_name)) {
    const auto text = read_meta_file(path, data.messages);
    if (!text) continue;
    pugi::xml_document doc;
    if (!parse_xml(*text, doc)) {
      data.messages.push_back(fmt::format("handling: {} is not readable XML", path.string()));
      continue;
    }
    read(doc, data);
  }
}

// Empty when the field is absent, is a vector or did not parse, so callers need only one check.
std::optional<double> scalar(const GtaHandling& item, const char* field) {
  const auto it = item.find(field);
  if (it == item.end()) return std::nullopt;
  if (const auto* s = std::get_if<MetaScalar>(&it->second)) return s->value;
  return std::nullopt;
}

double clamp_to(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// fInitialDriveMaxFlatVel to the game's top speed, linear between these points.
double top_speed_line(double v) {
  // Must stay sorted by the first number, since the search stops at the first point not below v.
  // Values outside the table are held at 100 and 320. For 140 the segment from 130 to 145 gives 10
  // * 50 / 15 + 165, about 198.3.
  constexpr std::array<std::array<double, 2>, 7> kPoints = {
      {{90, 100}, {120, 150}, {130, 165}, {145, 215}, {150, 235}, {160, 290}, {170, 320}}};
  if (v <= kPoints.front()[0]) return kPoints.front()[1];
  for (std::size_t i = 1; i < kPoints.size(); ++i) {
    const auto [a, ya] = kPoints[i - 1];
    const auto [b, yb] = kPoints[i];
    if (v <= b) return ((v - a) * (yb - ya)) / (b - a) + ya;
  }
  return kPoints.back()[1];
}

// The limits themselves count as "All": 0.15 and 0.85 are neither rear nor front.
const char* drive_word(double bias_front) {
  if (bias_front < 0.15) return "Rear";
  if (bias_front > 0.85) return "Front";
  return "All";
}

}  // namespace

// These cars take no values from the GTA data, but a row in the own table still applies to them.
// The comparison is exact, case included.
bool keeps_handling(std::string_view car_id) {
  for (const char* kept : {"prison", "prison2", "parked1", "parked2", "parklag"})
    if (car_id == kept) return true;
  return false;
}

std::optional<std::string> read_meta_file(const fs::path& path, std::vector<std::string>& messages) {
  auto bytes = core::read_file(path);
  if (!bytes) {
    messages.push_back(fmt::format("handling: {}: {}", path.string(), bytes.error().root_cause()));
    return std::nullopt;
  }
  std::string text = core::decode_utf8_lossy(*bytes);
  // The UTF-8 byte order mark is three bytes long and is dropped so that the text starts with the
  // document itself.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

GtaHandlingData read_handling_meta(const fs::path& root, const std::optional<fs::path>& data_folder) {
  GtaHandlingData data;
  read_files(root, data_folder, "vehicles.meta", data, read_models);
  read_files(root, data_folder, "handling.meta", data, read_items);
  return data;
}

// Returns nothing only when no handling item is found; an item without usable fields gives an
// empty list. Fields that are missing are left out and get no default.
std::optional<std::vector<HandlingPair>> gta_handling_lines(const GtaHandlingData& data, std::string_view model) {
  const auto known = data.models.find(unicode_lowercase(model));
  // A model that vehicles.meta does not list is tried under its own name as the handling id.
  const std::string id = known != data.models.end() ? known->second : unicode_uppercase(model);
  const auto found = data.items.find(id);
  if (found == data.items.end()) return std::nullopt;
  const GtaHandling& item = found->second;

  std::vector<HandlingPair> pairs;
  // Clamping comes before rounding. The bounds passed in are whole numbers, so rounding cannot
  // push a value back out of range.
  const auto whole = [&](const char* key, double v, double lo, double hi) {
    pairs.push_back({key, handling_number_text(round_whole(clamp_to(v, lo, hi)))});
  };
  // As above, each bound must have no more decimals than places, or rounding could leave the
  // range.
  const auto decimals = [&](const char* key, double v, double lo, double hi, int places) {
    pairs.push_back({key, handling_number_text(round_decimals(clamp_to(v, lo, hi), places))});
  };

  const auto mass = scalar(item, "fMass");
  if (mass) whole("mass", *mass, 300, 40000);
  if (const auto v = scalar(item, "fInitialDriveMaxFlatVel")) whole("top_speed", top_speed_line(*v), 40, 400);
  const auto force = scalar(item, "fInitialDriveForce");
  // Uses the mass as read, not the clamped one written above. A mass of 1500 with a force of 0.3
  // gives 1500 * 0.9 * 0.3 = 405. A zero in either field gives no line, where clamping would have
  // given 60.
  if (mass && force && *mass != 0 && *force != 0) whole("power", *mass * ((3 * *force) * *force), 60, 1200);
  if (const auto v = scalar(item, "fDriveBiasFront")) pairs.push_back({"drive", drive_word(*v)});
  if (const auto v = scalar(item, "fBrakeForce")) decimals("brakes", (*v + *v) / 0.7, 0.8, 4.0, 2);
  // The ratio to 40 is squared: a lock of 35 gives 0.875 * 0.875, written as 0.77.
  if (const auto v = scalar(item, "fSteeringLock")) decimals("steering", (*v / 40) * (*v / 40), 0.7, 1.5, 2);
  if (const auto v = scalar(item, "fSuspensionForce")) whole("suspension", *v * 20, 15, 70);
  const auto compression = scalar(item, "fSuspensionCompDamp");
  const auto rebound = scalar(item, "fSuspensionReboundDamp");
  if (compression && rebound) decimals("damper", (*compression + *rebound) * 2.5, 4, 12, 1);
  // A curve maximum of 2.3 is the neutral 1.0 and 2.5 gives 1.04; the clamp is reached at 1.8 and
  // 2.8.
  if (const auto v = scalar(item, "fTractionCurveMax")) decimals("grip", (*v - 2.3) * 0.2 + 1.0, 0.9, 1.1, 3);
  // Only the height part of the offset is used: z = 0 gives 1, z = -0.1 gives 0.85.
  if (const auto it = item.find("vecCentreOfMassOffset"); it != item.end())
    if (const auto* v = std::get_if<MetaVector>(&it->second); v && v->z) decimals("cog", *v->z * 1.5 + 1.0, 0.6, 1.4, 2);
  if (const auto v = scalar(item, "fDeformationDamageMult")) decimals("damage", *v / 0.7, 0.4, 2.0, 2);
  return pairs;
}

// The GTA data is searched by model and the own table by car_id. A missing GTA item is logged and
// is not an error, so the table's values can still be returned alone.
std::vector<std::string> car_handling_lines(const GtaHandlingData& data, const HandlingTable& table,
                                            std::string_view model, std::string_view car_id, bool want_gta,
                                            BuildLog& log) {
  std::vector<HandlingPair> pairs;
  if (want_gta && !keeps_handling(car_id)) {
    if (auto converted = gta_handling_lines(data, model))
      pairs = std::move(*converted);
    else
      build_log_push(log, fmt::format("{}: no GTA handling for {}, keeps the original's", car_id, model));
  }
  // parse_handling_csv stores its ids in lower case, while car_id is used here as given.
  if (const auto row = table.find(std::string(car_id)); row != table.end()) {
    for (const auto& [key, value] : row->second) {
      // A value from the table replaces the converted one in place, so each key is written once;
      // new keys go to the end. A converted mass of 1500 with 1600 in the row gives the single
      // line "mass: 1600".
      const auto same = std::find_if(pairs.begin(), pairs.end(), [&](const HandlingPair& p) { return p.key == key; });
      if (same != pairs.end())
        same->value = value;
      else
        pairs.push_back({key, value});
    }
  }
  std::vector<std::string> lines;
  for (const auto& pair : pairs) lines.push_back(pair.key + ": " + pair.value);
  return lines;
}

}  // namespace brenvik::gta5
