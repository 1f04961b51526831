#pragma once
// Per-thread scratch memory of the graph queries. A query made while its thread's scratch is
// already lent out (a query inside another) works on a temporary of its own instead.

#include <optional>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

template <class T>
struct Scratch {
  T value;
  bool in_use = false;
};

template <class T>
class ScratchLease {
 public:
  explicit ScratchLease(Scratch<T>& scratch) {
    if (!scratch.in_use) {
      scratch.in_use = true;
      held_ = &scratch;
    } else {
      temporary_.emplace();
    }
  }
  ~ScratchLease() {
    if (held_) held_->in_use = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  T& get() { return held_ ? held_->value : *temporary_; }

 private:
  Scratch<T>* held_ = nullptr;
  std::optional<T> temporary_;
};

// The cell entries of nearest_segment and road_direction_at.
Scratch<std::vector<CellEntry>>& near_scratch();

}  // namespace brenvik::game::traffic
