/*
 * Turns a script step into a readable debug string that starts with the step's name. The name
 * comes from a table indexed by the variant's position, and a visitor then appends the fields the
 * type has. Steps with several fields, and Wait, Face and KnockDown, use a braced form with field
 * labels, the other steps with a value use parentheses, and the rest print the bare name.
 */
#include "brenvik/game/combat/scripted/step_text.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

std::string f(float v) { return core::format_float(v, core::FloatForm::debug); }
const char* b(bool v) { return v ? "true" : "false"; }

// The order must follow the order of the alternatives in ScriptStep, because the variant index
// picks the entry.
constexpr const char* names[] = {"Wait",
                                 "Face",
                                 "Cover",
                                 "Exit",
                                 "Handover",
                                 "Trigger",
                                 "Behaviour",
                                 "HoldWhilePlayerFar",
                                 "HoldUntilSet",
                                 "HoldWhileAlerted",
                                 "HoldWhileCalm",
                                 "HoldWhileHealthy",
                                 "HoldForPathMate",
                                 "HoldWhileRecentlyAlerted",
                                 "HoldForSquad",
                                 "HoldWhileUntargeted",
                                 "HoldWhileTargeted",
                                 "HoldWhileTargetHealthy",
                                 "HoldWhilePathClear",
                                 "HoldWhileClear",
                                 "FaceMates",
                                 "KnockDown",
                                 "Act"};
// This catches an added or removed alternative, but not two entries in swapped order: those would
// still compile and print each other's names.
static_assert(std::size(names) == std::variant_size_v<ScriptStep>);

}  // namespace

std::string debug_text(const ScriptStep& step) {
  namespace ss = script_step;
  // A step left without a value by a throwing assignment has no valid index, so callers must pass
  // a step that holds an alternative.
  const std::string name = names[step.index()];
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches are chosen at compile time. The one that does not fit T is discarded, which
        // is why each may name fields that other step types lack.
        if constexpr (std::is_same_v<T, ss::Wait>) {
          return fmt::format("{} {{ seconds: {}, attitude: {} }}", name, f(v.seconds), v.attitude);
        } else if constexpr (std::is_same_v<T, ss::Face>) {
          return fmt::format("{} {{ facing: {}, attitude: {} }}", name, f(v.facing), v.attitude);
        } else if constexpr (std::is_same_v<T, ss::Cover>) {
          // An unset facing prints as None, which keeps it apart from a facing of zero, printed
          // inside Some().
          const std::string facing = v.facing ? "Some(" + f(*v.facing) + ")" : "None";
          return fmt::format("{} {{ facing: {}, crouch: {}, hide_in_pause: {}, hide_when_aimed: {} }}", name, facing,
                             b(v.crouch), b(v.hide_in_pause), b(v.hide_when_aimed));
        } else if constexpr (std::is_same_v<T, ss::KnockDown>) {
          return fmt::format("{} {{ facing: {} }}", name, f(v.facing));
        } else if constexpr (std::is_same_v<T, ss::Act>) {
          // The condition goes through debug_text as well, so its full text appears nested inside
          // the braces of the Act.
          return fmt::format("{} {{ action: {}, when: {}, repeat: {} }}", name, v.action, debug_text(v.when),
                             b(v.repeat));
        } else if constexpr (std::is_same_v<T, ss::Trigger> || std::is_same_v<T, ss::HoldUntilSet>) {
          // A number of 12 in a Trigger gives "Trigger(12)". Types share a branch when their field
          // has the same name; the printed name still tells them apart.
          return fmt::format("{}({})", name, v.number);
        } else if constexpr (std::is_same_v<T, ss::Behaviour>) {
          return fmt::format("{}({})", name, v.code);
        } else if constexpr (std::is_same_v<T, ss::HoldForPathMate>) {
          return fmt::format("{}({})", name, v.group);
        } else if constexpr (std::is_same_v<T, ss::HoldWhilePlayerFar>) {
          // Float values go through f so that they all have the same debug form, while the
          // integer-like fields above are formatted directly.
          return fmt::format("{}({})", name, f(v.distance));
        } else if constexpr (std::is_same_v<T, ss::HoldWhileHealthy> || std::is_same_v<T, ss::HoldWhileTargetHealthy>) {
          return fmt::format("{}({})", name, f(v.percent));
        } else if constexpr (std::is_same_v<T, ss::HoldWhileRecentlyAlerted>) {
          return fmt::format("{}({})", name, f(v.seconds));
        } else if constexpr (std::is_same_v<T, ss::HoldWhilePathClear> || std::is_same_v<T, ss::HoldWhileClear> ||
                             std::is_same_v<T, ss::FaceMates>) {
          return fmt::format("{}({})", name, f(v.radius));
        } else {
          // A step type without a branch of its own also lands here, so a new step that carries
          // data prints only its name until a branch is added.
          return name;
        }
      },
      step);
}

}  // namespace brenvik::game
