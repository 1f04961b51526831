#include "brenvik/game/combat/weapon/intern.hpp"

#include <mutex>
#include <string>
#include <unordered_set>

#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

struct InternSet {
  std::mutex mutex;
  // Elements of an unordered set keep their address when the set grows.
  std::unordered_set<std::string> texts;
};

InternSet& intern_set() {
  // Never destroyed: the texts must outlive every static object that may hold one.
  static InternSet* set = new InternSet;
  return *set;
}

}  // namespace

std::string_view intern_name(std::string_view text) {
  InternSet& set = intern_set();
  std::lock_guard lock(set.mutex);
  return *set.texts.emplace(text).first;
}

std::string_view intern_uppercase(std::optional<std::string_view> text, std::string_view fallback) {
  if (!text) return fallback;
  return intern_name(core::ascii_uppercase(core::trim(*text)));
}

}  // namespace brenvik::game
