/*
 * Judges whether an entity command or a sky setting stays within the limits, and words the refusal
 * when it does not. validate_command_args visits the command with CommandRule, which runs the
 * checks of the alternative held; a Spawn in turn visits its entity's kind with KindRule. The
 * rules share one convention: nullopt accepts, a string is the reason for refusal. The first
 * broken rule ends the check, so the order of the tests decides which reason is reported. Nothing
 * here alters its argument or keeps state between calls.
 */
#include "brenvik/net/limits/command_limits.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::net::limits {

namespace {

using protocol::Interaction;
using protocol::Metres3;
using Message = std::optional<std::string>;

std::string number(float value) { return core::format_float(value, core::FloatForm::display); }

// Takes in 0 to 31, DEL (127) and 128 to 159; a no-break space (160) already passes. Tabs and line
// breaks count as control characters, so the texts checked with this are single lines.
bool is_control(char32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

bool has_control(std::string_view text) {
  // The loop has no step of its own: it relies on next_code_point to move pos past what it read.
  for (std::size_t pos = 0; pos < text.size();)
    if (is_control(core::next_code_point(text, pos))) return true;
  return false;
}

// Counts code points, not bytes or visible letters: a two-byte "é" counts once, but an "e"
// followed by a combining accent counts twice.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) core::next_code_point(text, pos);
  return count;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// 1 to max bytes of letters, digits, `_` and `-`.
bool is_name(std::string_view text, std::size_t max) {
  // The empty test is needed, because the loop would find nothing to refuse in an empty text.
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!is_name_byte(c)) return false;
  return true;
}

// 1 to 64 bytes without control characters.
bool is_short_text(std::string_view text) {
  return !text.empty() && text.size() <= max_name_bytes && !has_control(text);
}

// Person and prop names name the game's model files: no "..", no control character, and no
// leading "/", "\" or drive prefix ("c:"), so that a name cannot reach outside the models.
bool is_model_file_name(std::string_view name) {
  // The empty test comes first because front() below needs a character. Two dots are refused
  // anywhere, so "a..b" fails as well as "../a".
  if (name.empty() || name.size() > max_name_bytes || name.find("..") != std::string_view::npos) return false;
  if (has_control(name) || name.front() == '/' || name.front() == '\\') return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !drive;
}

// Comparisons with bounds fail for NaN, so NaN is refused wherever a bound applies.
bool within(float value, float low, float high) { return value >= low && value <= high; }
// Zero is refused here, while `within` with a low of 0 accepts it; `high` itself passes in both.
bool above_zero_to(float value, float high) { return value > 0 && value <= high; }

// The bound holds for both signs and is itself refused. Yaws and the seconds of a spoken line go
// through this rule too, so they share the bound and the wording.
Message place_rule(float value, std::string_view name) {
  if (std::isfinite(value) && std::fabs(value) < place_bound) return std::nullopt;
  return fmt::format("{}: not a place in the city", name);
}

Message place_rule(const Metres3& point, std::string_view name) {
  for (float v : point)
    if (auto m = place_rule(v, name)) return m;
  return std::nullopt;
}

// An empty text passes. The length is in code points, so accented letters cost no more than plain
// ones, whereas the name rules count bytes.
Message text_rule(std::string_view text, std::string_view name) {
  if (char_count(text) > max_text_chars) return fmt::format("{}: at most {} characters", name, max_text_chars);
  if (has_control(text)) return fmt::format("{}: no control characters", name);
  return std::nullopt;
}

Message interactions_rule(const std::vector<Interaction>& interactions) {
  // The count is tested first, so an overlong list is refused without walking it. Each interaction
  // is then judged by itself; ids are not compared with one another.
  if (interactions.size() > max_interactions) return fmt::format("at most {} interactions", max_interactions);
  for (const Interaction& i : interactions) {
    if (!is_name(i.id, max_interaction_id_bytes))
      return fmt::format("interaction id {}: 1..={} of a-z, 0-9, _ and -", core::quote(i.id),
                         max_interaction_id_bytes);
    if (auto m = text_rule(i.prompt, "prompt")) return m;
    if (!above_zero_to(i.range, max_interaction_range))
      return fmt::format("interaction {}: range 0..={} m", core::quote(i.id), number(max_interaction_range));
  }
  return std::nullopt;
}

Message model_name_rule(std::string_view model) {
  // Splits at the first colon, and each part has the full byte limit to itself. "a:b:c" gives "a"
  // and "b:c", and the second part fails because a colon is no name byte; ":b" fails on its empty
  // first part.
  const std::size_t colon = model.find(':');
  const bool ok = colon == std::string_view::npos
                      ? is_name(model, max_model_part_bytes)
                      : is_name(model.substr(0, colon), max_model_part_bytes) &&
                            is_name(model.substr(colon + 1), max_model_part_bytes);
  if (ok) return std::nullopt;
  return fmt::format("model {}: a name (or mod:name) of a-z, 0-9, _ and -", core::quote(model));
}

// Only GoTo carries a value that is checked; any other behaviour passes.
Message behaviour_rule(const protocol::Behaviour& behaviour) {
  if (const auto* go = std::get_if<protocol::behaviour::GoTo>(&behaviour)) return place_rule(go->target, "go_to");
  return std::nullopt;
}

// There is no catch-all overload, here or in CommandRule, so an alternative added to the variant
// has to be given a rule before std::visit compiles.
struct KindRule {
  Message operator()(const protocol::entity_kind::Person& p) const { return model_file(p.model); }
  Message operator()(const protocol::entity_kind::Prop& p) const { return model_file(p.model); }
  Message operator()(const protocol::entity_kind::Marker& m) const {
    if (above_zero_to(m.radius, max_marker_radius)) return std::nullopt;
    return fmt::format("marker radius 0..={} m", number(max_marker_radius));
  }
  Message operator()(const protocol::entity_kind::Model& m) const {
    if (auto message = model_name_rule(m.model)) return message;
    if (above_zero_to(m.scale, max_model_scale)) return std::nullopt;
    return fmt::format("model scale 0..={}", number(max_model_scale));
  }
  Message operator()(const protocol::entity_kind::Pickup& p) const {
    if (!is_short_text(p.model)) return fmt::format("weapon {}", core::quote(p.model));
    // A pickup without a value passes; the limit applies only to a value that is present.
    if (p.value && *p.value > max_pickup_rounds) return fmt::format("rounds 0..={}", max_pickup_rounds);
    return std::nullopt;
  }
  static Message model_file(std::string_view name) {
    if (is_model_file_name(name)) return std::nullopt;
    return fmt::format("model {}", core::quote(name));
  }
};

struct CommandRule {
  Message operator()(const protocol::entity_cmd::Spawn& c) const {
    const protocol::NetEntity& e = c.entity;
    if (auto m = place_rule(e.position, "position")) return m;
    if (auto m = place_rule(e.yaw, "yaw")) return m;
    if (auto m = std::visit(KindRule{}, e.kind)) return m;
    if (e.label)
      if (auto m = text_rule(*e.label, "label")) return m;
    if (auto m = behaviour_rule(e.behaviour)) return m;
    return interactions_rule(e.interactions);
  }
  Message operator()(const protocol::entity_cmd::Place& c) const {
    if (auto m = place_rule(c.position, "position")) return m;
    return place_rule(c.yaw, "yaw");
  }
  Message operator()(const protocol::entity_cmd::Behave& c) const { return behaviour_rule(c.behaviour); }
  Message operator()(const protocol::entity_cmd::SetInteractions& c) const {
    return interactions_rule(c.interactions);
  }
  Message operator()(const protocol::entity_cmd::Say& c) const {
    if (auto m = text_rule(c.text, "line")) return m;
    return place_rule(c.value, "seconds");
  }
  Message operator()(const protocol::entity_cmd::Remove&) const { return std::nullopt; }
  Message operator()(const protocol::entity_cmd::MoveAlong& c) const {
    if (c.points.empty() || c.points.size() > max_path_points)
      return fmt::format("a path of 1..={} points", max_path_points);
    for (const Metres3& p : c.points)
      if (auto m = place_rule(p, "path")) return m;
    // Speed has to be above zero, so a path cannot be used to stand still. The acceleration is
    // checked only when a style is given.
    if (!above_zero_to(c.speed, max_path_speed)) return fmt::format("speed 0..={} m/s", number(max_path_speed));
    if (c.style && !above_zero_to(c.style->accel, max_drive_accel))
      return fmt::format("accel 0..={} m/s²", number(max_drive_accel));
    return std::nullopt;
  }
  Message operator()(const protocol::entity_cmd::Halt&) const { return std::nullopt; }
  Message operator()(const protocol::entity_cmd::Clip& c) const {
    if (!is_short_text(c.name)) return fmt::format("clip {}: 1..={} bytes", core::quote(c.name), max_name_bytes);
    // A negative or zero clip speed is allowed. The bounds in this message and the fade's are
    // written out as text, so a change of max_clip_speed or max_fade_seconds must be repeated
    // there.
    if (!within(c.a, -max_clip_speed, max_clip_speed)) return std::string("clip speed -10..=10");
    if (!within(c.b, 0, max_fade_seconds)) return std::string("fade 0..=5 s");
    return std::nullopt;
  }
  Message operator()(const protocol::entity_cmd::Watch& c) const {
    if (within(c.value, 0, max_watch_radius)) return std::nullopt;
    return fmt::format("watch radius 0..={} m", number(max_watch_radius));
  }
  Message operator()(const protocol::entity_cmd::LedMatrix& c) const {
    if (!is_short_text(c.name)) return fmt::format("material {}: 1..={} bytes", core::quote(c.name), max_name_bytes);
    // Without a matrix only the material name is checked.
    if (!c.matrix) return std::nullopt;
    const protocol::LedFrame& f = *c.matrix;
    const std::uint32_t columns = f.width, rows = f.height;
    // The sides are bounded before they are multiplied, so no product above max_matrix_side
    // squared is formed.
    if (columns < 1 || columns > max_matrix_side || rows < 1 || rows > max_matrix_side)
      return fmt::format("a matrix of 1..={} columns and rows", max_matrix_side);
    const std::uint32_t leds = columns * rows;
    if (leds > max_matrix_leds)
      return fmt::format("at most {} LEDs in a matrix ({} × {} is {})", max_matrix_leds, columns, rows, leds);
    // The count must match exactly, since there is one byte per LED: 4 × 3 takes 12 pixels, and 11
    // or 13 are refused.
    if (f.pixels.size() != leds)
      return fmt::format("{} pixels for a matrix of {} × {} (one byte each)", f.pixels.size(), columns, rows);
    // The frame's `offset` holds the colour's three channels and its `size` the brightness.
    for (float channel : f.offset)
      if (!within(channel, 0, 1)) return std::string("matrix colour: r, g, b in 0..=1");
    if (!within(f.size, 0, max_matrix_brightness))
      return fmt::format("matrix brightness 0..={}", number(max_matrix_brightness));
    return std::nullopt;
  }
  Message operator()(const protocol::entity_cmd::Vehicle& c) const {
    // Each axis is bounded separately, and the limit itself passes. The negated form also refuses
    // NaN. The distance in the message is plain text, to be kept in step with max_attach_offset.
    for (float v : c.position)
      if (!(std::isfinite(v) && std::fabs(v) <= max_attach_offset))
        return std::string("attach: within 50 m of the vehicle");
    return place_rule(c.value, "yaw");
  }
  Message operator()(const protocol::entity_cmd::Chain& c) const {
    // Only the upper count is limited, so an empty chain passes.
    if (c.nodes.size() > max_chain_nodes) return fmt::format("a chain of at most {} nodes", max_chain_nodes);
    for (const std::string& node : c.nodes)
      if (!is_short_text(node)) return fmt::format("chain nodes: names of 1..={} bytes", max_name_bytes);
    return std::nullopt;
  }
  Message operator()(const protocol::entity_cmd::Solid& c) const {
    if (!c.extent) return std::nullopt;
    // The extent's three components carry a mass and two energies, not lengths.
    const float mass = c.extent->x, derail = c.extent->y, snap = c.extent->z;
    if (!above_zero_to(mass, max_solid_mass)) return fmt::format("mass 0..={} kg", number(max_solid_mass));
    // Both tests accept the same values, finite and above zero: NaN already fails the comparison
    // with 0. The energies have no upper limit here.
    const bool derail_ok = derail > 0 && derail != std::numeric_limits<float>::infinity();
    const bool snap_ok = snap > 0 && std::isfinite(snap);
    if (!derail_ok || !snap_ok) return std::string("derail and snap: energies above 0 J");
    return std::nullopt;
  }
  Message operator()(const protocol::entity_cmd::MadeOf&) const { return std::nullopt; }
};

}  // namespace

std::optional<std::string> validate_command_args(const protocol::EntityCommand& command) {
  return std::visit(CommandRule{}, command);
}

std::optional<std::string> validate_sky(const protocol::Sky& sky) {
  // The upper end is exclusive, unlike the other ranges here: with 3 palettes, 0, 1 and 2 pass. An
  // absent field is skipped, as are the absent ones below.
  if (sky.palette && *sky.palette >= sky_palettes) return fmt::format("sky palette 0..{}", sky_palettes);
  // The table points at the optionals rather than copying them, hence the double dereference
  // below: first to the optional, then to its value.
  const std::pair<const std::optional<float>*, std::string_view> unit_fields[] = {
      {&sky.night, "night"}, {&sky.rain, "rain"}, {&sky.snow, "snow"}};
  for (const auto& [value, name] : unit_fields)
    if (*value && !within(**value, 0, 1)) return fmt::format("{}: 0..=1", name);
  if (sky.snow_depth && !within(*sky.snow_depth, 0, max_snow_depth))
    return fmt::format("snow_depth: 0..={}", number(max_snow_depth));
  return std::nullopt;
}

}  // namespace brenvik::net::limits
