#pragma once
// A list that keeps its first N entries inline and moves to the heap only beyond them: the
// queries' per-call lists of tiles and sections stay free of allocations at their usual sizes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace brenvik::sim {

template <class T, std::size_t N>
class SmallList {
 public:
  void push_back(const T& value) {
    if (heap_.empty() && count_ < N) {
      inline_[count_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + count_);
    heap_.push_back(value);
  }
  std::size_t size() const { return heap_.empty() ? count_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  const T* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* end() const { return begin() + size(); }
  const T& operator[](std::size_t i) const { return begin()[i]; }
  bool operator==(const SmallList& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  std::array<T, N> inline_{};
  std::size_t count_ = 0;
  std::vector<T> heap_;
};

}  // namespace brenvik::sim
