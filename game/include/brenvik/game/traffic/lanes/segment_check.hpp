#pragma once
// A borrowed yes/no question about a segment id (an exit filter, a decision whether a car may
// enter a segment now): a callable held by reference, so passing one allocates nothing. The
// callable must outlive the check.

#include <cstdint>
#include <memory>
#include <type_traits>

namespace brenvik::game::traffic {

class SegmentCheck {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SegmentCheck>)
  SegmentCheck(const F& f)  // NOLINT: implicit, like a function reference
      : context_(std::addressof(f)), call_([](const void* c, std::uint32_t id) { return (*static_cast<const F*>(c))(id); }) {}
  bool operator()(std::uint32_t id) const { return call_(context_, id); }

 private:
  const void* context_;
  bool (*call_)(const void*, std::uint32_t);
};

}  // namespace brenvik::game::traffic
