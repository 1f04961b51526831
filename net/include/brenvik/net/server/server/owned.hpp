#pragma once
// A part of the server owned through the deleter it was made with, so that the server's headers
// name the parts of other files (the replicated table, the placed entities, the mod vehicles, a
// client's replication) without including them.

#include <memory>
#include <utility>

namespace brenvik::net::server {

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// Empty: nothing to delete.
template <class T>
Owned<T> no_part() {
  return Owned<T>(nullptr, nullptr);
}

// Where T is complete.
template <class T, class... Args>
Owned<T> make_owned(Args&&... args) {
  return Owned<T>(new T(std::forward<Args>(args)...), [](T* part) { delete part; });
}

}  // namespace brenvik::net::server
