#pragma once
// An allocator that leaves what a container makes without a value unset: for large arrays written whole right
// after they are made (often by several threads), which would otherwise be filled with zeros first, on one thread.
// Only for types whose default-initialisation leaves them unset (no member initialisers).
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qel {

template <typename T>
struct Unset : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Unset<U>;
  };
  Unset() = default;
  template <typename U>
  Unset(const Unset<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

template <typename T>
using UnsetVector = std::vector<T, Unset<T>>;

}  // namespace qel
