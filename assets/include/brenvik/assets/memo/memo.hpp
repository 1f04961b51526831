#pragma once
// The cache of parsed assets: one shared, immutable value per (value type, key path) for the
// life of the process. Each key loads once even when many threads ask at the same moment, and
// different keys load in parallel: the map lock covers only finding or making a key's slot, and
// each slot has its own lock, held while its value loads.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// Stops the process: the memo slot holds a value of another type than its key's.
[[noreturn]] void memo_type_mismatch();

// One key's cell. Whoever works on the key locks `lock`, then reads or fills the value.
struct MemoSlot {
  std::mutex lock;
  std::shared_ptr<const void> value;  // none: never loaded, or the last load failed
  std::type_index type = typeid(void);

  template <class T>
  std::shared_ptr<const T> get() const {
    if (!value) return nullptr;
    if (type != std::type_index(typeid(T))) memo_type_mismatch();
    return std::static_pointer_cast<const T>(value);
  }
  template <class T>
  void store(std::shared_ptr<const T> v) {
    type = typeid(T);
    value = std::move(v);
  }
};

class Memo {
 public:
  // The slot of (type, path), made empty when the key has none. Entries are never removed.
  std::shared_ptr<MemoSlot> slot(std::type_index type, std::string_view path);

  // The cached value of (T, path), or the value `load()` (a Result<T>) makes, stored for every
  // later call. A failed or throwing load leaves the slot empty, so the next call loads again.
  template <class T, class Load>
  core::Result<std::shared_ptr<const T>> get_or_load(std::string_view path, Load&& load) {
    const std::shared_ptr<MemoSlot> cell = slot(typeid(T), path);
    std::lock_guard held(cell->lock);
    if (auto cached = cell->get<T>()) return cached;
    core::Result<T> loaded = load();
    if (!loaded) return std::unexpected(std::move(loaded).error());
    auto value = std::make_shared<const T>(std::move(*loaded));
    cell->store<T>(value);
    return value;
  }

  std::size_t size() const;

 private:
  struct Key {
    std::type_index type;
    std::string path;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  mutable std::mutex map_lock_;
  std::unordered_map<Key, std::shared_ptr<MemoSlot>, KeyHash> slots_;
};

}  // namespace brenvik::assets
