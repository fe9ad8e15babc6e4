#pragma once
// What the workbook core holds of the recalculation engine above it (sheet/calc). The core opens, records into and
// closes undo steps, and closing a step recalculates; but the engine links the core, not the other way round. So
// the engine hands itself to every workbook it makes (the Workbook constructor and NewBook are defined with it),
// and a workbook can never be without one. The engine's per-sheet and per-workbook state (the pass reader, the
// cycle finder's graph) is held by the core through Held, whose deleter the engine supplies when it makes the
// state: the core destroys what it cannot name.

#include <memory>
#include <utility>
#include <vector>

namespace qel::sheet {

class Workbook;
struct Loc;

class Engine {
 public:
  // Recalculates from the cells and the history's dirty list (emptied then), or the whole workbook after a
  // structural change (clearing the flag): what closing a step runs.
  virtual void recalcSwapped(Workbook& wb, std::vector<Loc> cells) const = 0;

 protected:
  ~Engine() = default;
};

// A deleter chosen where T is complete; a default one (never given a pointer) does nothing.
template <typename T>
struct DropBy {
  void (*drop)(T*) = nullptr;
  void operator()(T* p) const {
    if (drop) drop(p);
  }
};
template <typename T>
using Held = std::unique_ptr<T, DropBy<T>>;

// Makes a T for the core to hold; call it where T is complete.
template <typename T, typename... Args>
Held<T> MakeHeld(Args&&... args) {
  return Held<T>(new T(std::forward<Args>(args)...), DropBy<T>{[](T* p) { delete p; }});
}

}  // namespace qel::sheet
