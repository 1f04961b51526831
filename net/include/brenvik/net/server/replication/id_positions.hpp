#pragma once
// The list positions of the entity table's ids: a flat table with open addressing, made anew
// every pass into storage kept from the last, so that indexing a pass allocates nothing once the
// table has grown to its size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brenvik::net::server {

class IdPositions {
 public:
  // Empties it with room for `count` ids at most half full.
  void reset(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    if (entries_.size() < capacity) entries_.resize(capacity);
    mask_ = capacity - 1;
    std::fill(entries_.begin(), entries_.begin() + std::ptrdiff_t(capacity), Entry{});
    size_ = 0;
    zero_ = false;
  }
  // Past the room given to `reset`, it grows.
  void insert_or_assign(std::uint32_t id, std::size_t position) {
    if (id == 0) {
      size_ += zero_ ? 0 : 1;
      zero_ = true;
      zero_position_ = position;
      return;
    }
    if (2 * (size_ + 1) > mask_ + 1) grow();
    Entry& entry = entries_[probe(id)];
    if (entry.id == 0) ++size_;
    entry = {id, position};
  }
  const std::size_t* find(std::uint32_t id) const {
    if (id == 0) return zero_ ? &zero_position_ : nullptr;
    if (entries_.empty()) return nullptr;
    const Entry& entry = entries_[probe(id)];
    return entry.id == id ? &entry.position : nullptr;
  }
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  std::size_t at(std::uint32_t id) const {
    const std::size_t* found = find(id);
    if (!found) throw std::out_of_range("entity table: no such id");
    return *found;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Entry {
    std::uint32_t id = 0;  // 0: empty
    std::size_t position = 0;
  };
  // The entry of `id`, or the empty one where it would go.
  std::size_t probe(std::uint32_t id) const {
    std::size_t at = (std::uint64_t{id} * 0x9E3779B97F4A7C15ull >> 32) & mask_;
    while (entries_[at].id != 0 && entries_[at].id != id) at = (at + 1) & mask_;
    return at;
  }
  void grow() {
    std::vector<Entry> old(entries_.begin(), entries_.begin() + std::ptrdiff_t(entries_.empty() ? 0 : mask_ + 1));
    const bool zero = zero_;
    const std::size_t zero_position = zero_position_;
    reset(size_ + 1);
    for (const Entry& entry : old)
      if (entry.id != 0) insert_or_assign(entry.id, entry.position);
    if (zero) insert_or_assign(0, zero_position);
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  bool zero_ = false;
  std::size_t zero_position_ = 0;
};

}  // namespace brenvik::net::server
