// The argument limits of entity commands and sky settings: each limit at its edge, with the
// message of the first limit broken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/net/limits/command_limits.hpp"

namespace brenvik::net::limits {
namespace {

using namespace protocol;
// Infinity passes a test of only one side of a range, so the rows use it where just an upper or a
// finite bound would catch it.
constexpr float inf = std::numeric_limits<float>::infinity();
// NaN makes each ordered comparison false. A limit written as "refuse if below or above" would let
// it through, so the NaN rows hold the checks to refusing what is not inside.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One row of the table: a command and what validating it must give.
struct Case {
  // Names the row in failure output and, with other characters replaced, in the test's name. It
  // must stay unique after that replacement, as GoogleTest refuses duplicate names. It is a view,
  // so it needs text that outlives the table, such as a literal.
  std::string_view what;
  EntityCommand command;
  // Empty when the command is accepted, otherwise the exact text of the refusal.
  std::optional<std::string> message;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case; without it a
// failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Fills in only the kind and a behaviour without a target, so that in the rows built on it the
// kind is what can break a limit.
NetEntity entity(EntityKind kind) {
  NetEntity e;
  e.kind = std::move(kind);
  e.behaviour = behaviour::Hold{};
  return e;
}
// The overloads take either a bare kind, wrapped by entity(), or a whole entity whose position,
// yaw, label or behaviour the row has set itself.
EntityCommand spawn(EntityKind kind) { return entity_cmd::Spawn{1, entity(std::move(kind))}; }
EntityCommand spawn(NetEntity e) { return entity_cmd::Spawn{1, std::move(e)}; }
// Person and prop names share their rules, so the rows for rooted paths and drives are split
// between these two helpers. A rooted name, a drive letter or ".." is refused, while "./a" and
// "ab:c" pass.
EntityCommand person(std::string name) { return spawn(entity_kind::Person{std::move(name)}); }
EntityCommand prop(std::string name) { return spawn(entity_kind::Prop{std::move(name), false}); }
// A radius of 0 is refused although the message reads 0..=50: the lower end is open and 50 itself
// is allowed.
EntityCommand marker(float radius) { return spawn(entity_kind::Marker{false, radius, {}}); }
// The default scale of 1 is valid, so a row about the name fails for the name alone. Names follow
// stricter rules than those of persons: "lamp.glb" is refused for its dot.
EntityCommand model(std::string name, float scale = 1) { return spawn(entity_kind::Model{std::move(name), scale}); }
// The time must be finite but may be negative: -5 is accepted, infinity is not. Its refusal has
// the same wording as that of a position.
EntityCommand say(std::string text, float seconds = 3) { return entity_cmd::Say{1, std::move(text), seconds}; }
// Only x varies, as the bound is what is tested: 99999.9 passes, while 100000 and -100000 are both
// refused, so the bound itself lies outside.
EntityCommand place(float x, float yaw = 0) { return entity_cmd::Place{1, {x, 0, 0}, yaw}; }
// The count is checked before the entries: nine interactions with empty ids give the message about
// the count, not the one about an id.
EntityCommand interactions(std::vector<Interaction> list) { return entity_cmd::SetInteractions{1, std::move(list)}; }
// The points are copies of one valid point, so only their number can be wrong: 1024 pass, 0 and
// 1025 do not. The row for a bad point builds its command by hand.
EntityCommand path(std::size_t points, float speed = 5, std::optional<DriveStyle> style = std::nullopt) {
  return entity_cmd::MoveAlong{1, std::vector<Metres3>(points, Metres3{1, 2, 3}), speed, PathEnd::Free, false, style};
}
// The speed may be negative down to -10, but the fade may not: a speed of -10 with a fade of 5
// passes at both edges, and a fade of -0.1 is refused.
EntityCommand clip(std::string name, float speed = 1, float fade = 0) {
  return entity_cmd::Clip{1, std::move(name), false, speed, fade};
}
// The pixel count is given apart from the columns and rows so that a row can make them disagree: 4
// × 2 needs 8 bytes, and 7 are refused. The limit on the product is separate from that on each
// side: 512 × 64 is 32768 and passes, 512 × 65 is 33280 and does not, though both sides are within
// 512.
EntityCommand matrix(std::uint16_t columns, std::uint16_t rows, std::size_t pixels, Metres3 colour = {1, 0.5F, 0},
                     float brightness = 50) {
  return entity_cmd::LedMatrix{1, "screen", LedFrame{columns, rows, colour, brightness,
                                                     std::vector<std::uint8_t>(pixels)}};
}
// The limit holds for each axis and not for the distance: {50, -50, 0} is accepted although its
// length is about 70.7 m.
EntityCommand attach(Metres3 offset, float yaw = 0) { return entity_cmd::Vehicle{1, 7, false, offset, yaw}; }
// The same name is repeated for each node, so a row tests either the count or the name. No nodes
// at all is valid.
EntityCommand chain(std::size_t nodes, std::string name = "link") {
  return entity_cmd::Chain{1, std::vector<std::string>(nodes, name)};
}
// The three numbers travel in an Extent, in the order mass, derail, snap: {10, 1, inf} is 10 kg
// with a derail energy of 1 J and an infinite snap energy, which is refused.
EntityCommand solid(std::optional<Extent> mass_derail_snap) { return entity_cmd::Solid{1, true, mass_derail_snap}; }

// With 120 of them the text is 240 bytes long, so a limit that counted bytes would refuse the row
// that must pass.
std::string chars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "é";  // two bytes, one character
  return s;
}

// The defaults are valid, so a row names only the part it means to break. Ids are tested before
// prompts and ranges by rows that leave those two alone.
Interaction interaction(std::string id, std::string prompt = "Talk", float range = 2) {
  return {std::move(id), std::move(prompt), range};
}

// This and no() give the last column one type, so accepted and refused rows read alike in the
// table.
std::optional<std::string> ok() { return std::nullopt; }
std::optional<std::string> no(std::string text) { return text; }

class CommandLimits : public ::testing::TestWithParam<Case> {};

// The whole message is compared, so a change of wording in the validator must be made in the table
// as well.
TEST_P(CommandLimits, GiveTheFirstBrokenLimit) {
  EXPECT_EQ(validate_command_args(GetParam().command), GetParam().message) << GetParam().what;
}

// The person's name is valid, so the label is the only thing that can be refused.
NetEntity labelled(std::string label) {
  NetEntity e = entity(entity_kind::Person{"ped"});
  e.label = std::move(label);
  return e;
}
// The target lies on the x axis at the given distance; the row uses 200,000, twice the bound.
NetEntity going_to(float x) {
  NetEntity e = entity(entity_kind::Person{"ped"});
  e.behaviour = behaviour::GoTo{{x, 0, 0}, true};
  return e;
}
// Takes the kind too, so that a row can break two limits at once and show which is tested first.
// With a NaN position and a marker radius of 0, the message must be the one about the position.
NetEntity spawned_at(Metres3 position, float yaw, EntityKind kind) {
  NetEntity e = entity(std::move(kind));
  e.position = position;
  e.yaw = yaw;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLimits,
    ::testing::Values(
        // Text of a line: characters, not bytes; control characters refused.
        Case{"say 120 characters", say(chars(120)), ok()},
        Case{"say 121 characters", say(chars(121)), no("line: at most 120 characters")},
        Case{"say a tab", say("a\tb"), no("line: no control characters")},
        Case{"say U+0085", say("a\u0085b"), no("line: no control characters")},
        Case{"say DEL", say("a\x7f"), no("line: no control characters")},
        Case{"say nothing", say(""), ok()},
        Case{"say forever", say("hi", inf), no("seconds: not a place in the city")},
        Case{"say negative seconds", say("hi", -5), ok()},
        Case{"say NaN seconds", say("hi", nan), no("seconds: not a place in the city")},
        // Places.
        Case{"place just inside", place(99999.9F), ok()},
        Case{"place at the bound", place(100000), no("position: not a place in the city")},
        Case{"place below the bound", place(-100000), no("position: not a place in the city")},
        Case{"place NaN", place(nan), no("position: not a place in the city")},
        Case{"place yaw", place(0, inf), no("yaw: not a place in the city")},
        Case{"spawn z", spawn(spawned_at({0, 0, 1e6F}, 0, entity_kind::Marker{false, 1, {}})),
             no("position: not a place in the city")},
        Case{"spawn position before kind", spawn(spawned_at({nan, 0, 0}, 0, entity_kind::Marker{false, 0, {}})),
             no("position: not a place in the city")},
        Case{"spawn yaw before kind", spawn(spawned_at({0, 0, 0}, nan, entity_kind::Marker{false, 0, {}})),
             no("yaw: not a place in the city")},
        // Person and prop names.
        Case{"person", person("ped_01"), ok()},
        Case{"person 64 bytes", person(std::string(64, 'a')), ok()},
        Case{"person 65 bytes", person(std::string(65, 'a')), no("model \"" + std::string(65, 'a') + "\"")},
        Case{"person empty", person(""), no("model \"\"")},
        Case{"person dot dot", person(".."), no("model \"..\"")},
        Case{"person dots inside", person("a..b"), no("model \"a..b\"")},
        Case{"person climbing", person("../x"), no("model \"../x\"")},
        Case{"person one dot and slash", person("./a"), ok()},
        Case{"person rooted", person("/etc/passwd"), no("model \"/etc/passwd\"")},
        Case{"prop rooted backslash", prop("\\share\\x"), no("model \"\\\\share\\\\x\"")},
        Case{"prop drive", prop("C:x"), no("model \"C:x\"")},
        Case{"prop drive lower", prop("c:\\x"), no("model \"c:\\\\x\"")},
        Case{"prop colon later", prop("ab:c"), ok()},
        Case{"person line feed", person("a\nb"), no("model \"a\\nb\"")},
        Case{"person escape", person("a\x1b"), no("model \"a\\u{1b}\"")},
        // Markers, models, pickups.
        Case{"marker 0", marker(0), no("marker radius 0..=50 m")},
        Case{"marker 50", marker(50), ok()},
        Case{"marker 50.5", marker(50.5F), no("marker radius 0..=50 m")},
        Case{"marker NaN", marker(nan), no("marker radius 0..=50 m")},
        Case{"model plain", model("lamp"), ok()},
        Case{"model of a mod", model("city-pack:Lamp_2"), ok()},
        Case{"model 48 bytes a part", model(std::string(48, 'm') + ":" + std::string(48, 'n')), ok()},
        Case{"model 49 bytes", model(std::string(49, 'm')),
             no("model \"" + std::string(49, 'm') + "\": a name (or mod:name) of a-z, 0-9, _ and -")},
        Case{"model ends with colon", model("pack:"), no("model \"pack:\": a name (or mod:name) of a-z, 0-9, _ and -")},
        Case{"model begins with colon", model(":lamp"),
             no("model \":lamp\": a name (or mod:name) of a-z, 0-9, _ and -")},
        Case{"model two colons", model("a:b:c"), no("model \"a:b:c\": a name (or mod:name) of a-z, 0-9, _ and -")},
        Case{"model dot", model("lamp.glb"), no("model \"lamp.glb\": a name (or mod:name) of a-z, 0-9, _ and -")},
        Case{"model scale 100", model("lamp", 100), ok()},
        Case{"model scale 0", model("lamp", 0), no("model scale 0..=100")},
        Case{"model scale 100.5", model("lamp", 100.5F), no("model scale 0..=100")},
        Case{"pickup", spawn(entity_kind::Pickup{"pistol", 9999}), ok()},
        Case{"pickup rounds", spawn(entity_kind::Pickup{"pistol", 10000}), no("rounds 0..=9999")},
        Case{"pickup no rounds", spawn(entity_kind::Pickup{"pistol", std::nullopt}), ok()},
        Case{"pickup empty", spawn(entity_kind::Pickup{"", 1}), no("weapon \"\"")},
        Case{"pickup control", spawn(entity_kind::Pickup{"gun\r", 1}), no("weapon \"gun\\r\"")},
        Case{"pickup quoted", spawn(entity_kind::Pickup{std::string(65, 'q') + "\"", 1}),
             no("weapon \"" + std::string(65, 'q') + "\\\"\"")},
        Case{"interaction id quoted", interactions({interaction("say\u200bhi\\")}),
             no("interaction id \"say\\u{200b}hi\\\\\": 1..=32 of a-z, 0-9, _ and -")},
        Case{"interaction id nul", interactions({interaction(std::string("a\0b", 3))}),
             no("interaction id \"a\\0b\": 1..=32 of a-z, 0-9, _ and -")},
        // Labels, go-to and interactions of a spawn, in that order.
        Case{"label 120", spawn(labelled(chars(120))), ok()},
        Case{"label 121", spawn(labelled(chars(121))), no("label: at most 120 characters")},
        Case{"label control", spawn(labelled("a\x01")), no("label: no control characters")},
        Case{"go to far", spawn(going_to(2e5F)), no("go_to: not a place in the city")},
        Case{"behave go to far", entity_cmd::Behave{1, behaviour::GoTo{{0, inf, 0}, false}},
             no("go_to: not a place in the city")},
        Case{"behave wander", entity_cmd::Behave{1, behaviour::Wander{}}, ok()},
        Case{"eight interactions", interactions(std::vector<Interaction>(8, interaction("talk"))), ok()},
        Case{"nine interactions before ids", interactions(std::vector<Interaction>(9, interaction(""))),
             no("at most 8 interactions")},
        Case{"interaction id upper case and hyphen", interactions({interaction("Buy-Car_2")}), ok()},
        Case{"interaction id empty", interactions({interaction("")}),
             no("interaction id \"\": 1..=32 of a-z, 0-9, _ and -")},
        Case{"interaction id 33", interactions({interaction(std::string(33, 'i'))}),
             no("interaction id \"" + std::string(33, 'i') + "\": 1..=32 of a-z, 0-9, _ and -")},
        Case{"interaction id space", interactions({interaction("a b")}),
             no("interaction id \"a b\": 1..=32 of a-z, 0-9, _ and -")},
        Case{"interaction prompt", interactions({interaction("talk", chars(121))}),
             no("prompt: at most 120 characters")},
        Case{"interaction range 0", interactions({interaction("talk", "Talk", 0)}),
             no("interaction \"talk\": range 0..=10 m")},
        Case{"interaction range 10", interactions({interaction("talk", "Talk", 10)}), ok()},
        Case{"interaction range NaN", interactions({interaction("talk", "Talk", nan)}),
             no("interaction \"talk\": range 0..=10 m")},
        // Paths.
        Case{"path empty", path(0), no("a path of 1..=1024 points")},
        Case{"path 1024", path(1024), ok()},
        Case{"path 1025", path(1025), no("a path of 1..=1024 points")},
        Case{"path point", entity_cmd::MoveAlong{1, {{0, 0, 0}, {0, 1e5F, 0}}, 5, PathEnd::End, false, std::nullopt},
             no("path: not a place in the city")},
        Case{"path speed 0", path(2, 0), no("speed 0..=100 m/s")},
        Case{"path speed 100", path(2, 100), ok()},
        Case{"path accel 0", path(2, 5, DriveStyle{0, false, false}), no("accel 0..=10 m/s²")},
        Case{"path accel 10", path(2, 5, DriveStyle{10, true, true}), ok()},
        Case{"remove", entity_cmd::Remove{1}, ok()},
        Case{"halt", entity_cmd::Halt{1}, ok()},
        Case{"material", entity_cmd::MadeOf{1, std::nullopt}, ok()},
        // Clips and watching.
        Case{"clip", clip("wave", -10, 5), ok()},
        Case{"clip name 65", clip(std::string(65, 'c')),
             no("clip \"" + std::string(65, 'c') + "\": 1..=64 bytes")},
        Case{"clip name control", clip("a\tb"), no("clip \"a\\tb\": 1..=64 bytes")},
        Case{"clip speed", clip("wave", 10.5F), no("clip speed -10..=10")},
        Case{"clip speed infinite", clip("wave", -inf), no("clip speed -10..=10")},
        Case{"fade 5.5", clip("wave", 1, 5.5F), no("fade 0..=5 s")},
        Case{"fade negative", clip("wave", 1, -0.1F), no("fade 0..=5 s")},
        Case{"watch 0", entity_cmd::Watch{1, 0}, ok()},
        Case{"watch 50.1", entity_cmd::Watch{1, 50.1F}, no("watch radius 0..=50 m")},
        // LED matrices.
        Case{"matrix none", entity_cmd::LedMatrix{1, "screen", std::nullopt}, ok()},
        Case{"matrix material empty", entity_cmd::LedMatrix{1, "", std::nullopt}, no("material \"\": 1..=64 bytes")},
        Case{"matrix 512 x 64", matrix(512, 64, 32768), ok()},
        Case{"matrix 512 x 65", matrix(512, 65, 33280), no("at most 32768 LEDs in a matrix (512 × 65 is 33280)")},
        Case{"matrix 513 columns", matrix(513, 1, 513), no("a matrix of 1..=512 columns and rows")},
        Case{"matrix 0 rows", matrix(4, 0, 0), no("a matrix of 1..=512 columns and rows")},
        Case{"matrix pixels", matrix(4, 2, 7), no("7 pixels for a matrix of 4 × 2 (one byte each)")},
        Case{"matrix colour", matrix(4, 2, 8, {1, 1.5F, 0}), no("matrix colour: r, g, b in 0..=1")},
        Case{"matrix brightness", matrix(4, 2, 8, {0, 0, 0}, 50.5F), no("matrix brightness 0..=50")},
        // Attachments, chains, solids.
        Case{"attach 50", attach({50, -50, 0}), ok()},
        Case{"attach 50.1", attach({0, 0, 50.1F}), no("attach: within 50 m of the vehicle")},
        Case{"attach yaw", attach({0, 0, 0}, inf), no("yaw: not a place in the city")},
        Case{"chain empty", chain(0), ok()},
        Case{"chain 16", chain(16), ok()},
        Case{"chain 17", chain(17), no("a chain of at most 16 nodes")},
        Case{"chain empty name", chain(1, ""), no("chain nodes: names of 1..=64 bytes")},
        Case{"solid without mass", solid(std::nullopt), ok()},
        Case{"solid mass 0", solid(Extent{0, 1, 1}), no("mass 0..=1000000 kg")},
        Case{"solid mass 1000000", solid(Extent{1e6F, 1, 1}), ok()},
        Case{"solid snap infinite", solid(Extent{10, 1, inf}), no("derail and snap: energies above 0 J")},
        Case{"solid derail infinite", solid(Extent{10, inf, 1}), no("derail and snap: energies above 0 J")},
        Case{"solid derail 0", solid(Extent{10, 0, 1}), no("derail and snap: energies above 0 J")},
        Case{"solid snap NaN", solid(Extent{10, 1, nan}), no("derail and snap: energies above 0 J")}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in the name of a parameterised
      // test, so "attach 50.1" becomes "attach_50_1".
      std::string name(info.param.what);
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Each field of a sky is optional, and one left unset is not checked. The rows go through the
// fields in the order palette, night, rain, snow and snow depth, which is also the order of the
// checks as far as the third row shows it.
TEST(SkyLimits, GiveTheFirstBrokenLimit) {
  struct SkyCase {
    Sky sky;
    std::optional<std::string> message;
  };
  // The second row stands on the edges: palette 49 is the last one, night 0 and rain 1 are both
  // allowed, and so is a depth of 0.4. The third breaks all five limits and must name the palette.
  // Negative zero compares equal to zero, so the last row is accepted while a rain of -0.01 is
  // not.
  const SkyCase cases[] = {
      {Sky{}, ok()},
      {Sky{49, 0, 1, 0.5F, 0.4F}, ok()},
      {Sky{50, 2, 2, 2, 2}, no("sky palette 0..50")},
      {Sky{std::nullopt, 1.01F, std::nullopt, std::nullopt, std::nullopt}, no("night: 0..=1")},
      {Sky{std::nullopt, 1, -0.01F, std::nullopt, std::nullopt}, no("rain: 0..=1")},
      {Sky{std::nullopt, std::nullopt, std::nullopt, nan, std::nullopt}, no("snow: 0..=1")},
      {Sky{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.41F}, no("snow_depth: 0..=0.4")},
      {Sky{std::nullopt, std::nullopt, std::nullopt, std::nullopt, -0.0F}, ok()},
  };
  // EXPECT goes on after a failure, so one run shows all wrong rows, each with its sky written
  // out.
  for (const auto& c : cases) EXPECT_EQ(validate_sky(c.sky), c.message) << sky_text(c.sky);
}

}  // namespace
}  // namespace brenvik::net::limits
