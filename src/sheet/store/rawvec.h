#pragma once
// A vector whose elements are made without being written (those of a type that gives its members no first values
// stay as the memory held them), for the big buffers of a sort of a million rows: on a fresh buffer the first
// write of each page costs more than the work, so the threads that fill the buffer should be the ones to write it
// first, each its own part.

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qel::sheet {

template <typename T>
struct RawAlloc : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = RawAlloc<U>;
  };
  RawAlloc() = default;
  template <typename U>
  RawAlloc(const RawAlloc<U>&) noexcept {}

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
using RawVec = std::vector<T, RawAlloc<T>>;

}  // namespace qel::sheet
