/*
 * Keeps one shared slot for each pair of type and path, so that requests for the same pair meet at
 * the same MemoSlot.
 */
#include "brenvik/assets/memo/memo.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace brenvik::assets {

void memo_type_mismatch() {
  std::fputs("memo slot holds its key's type\n", stderr);
  std::abort();
}

std::size_t Memo::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string_view>()(key.path) * 31 + key.type.hash_code();
}

std::shared_ptr<MemoSlot> Memo::slot(std::type_index type, std::string_view path) {
  // The lock covers the map alone; work on the returned slot happens after it is released.
  std::lock_guard held(map_lock_);
  auto [it, inserted] = slots_.try_emplace(Key{type, std::string(path)});
  // A new key starts with a null pointer, filled before another thread can see it.
  if (inserted) it->second = std::make_shared<MemoSlot>();
  return it->second;
}

std::size_t Memo::size() const {
  std::lock_guard held(map_lock_);
  return slots_.size();
}

}  // namespace brenvik::assets
