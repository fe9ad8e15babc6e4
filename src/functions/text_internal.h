#pragma once
// Helpers shared by the text, regular-expression and date families.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "functions/eval.h"

namespace qel::functions {

// The arguments of a call from position k on, as a call of their own (TEXTJOIN's texts, NETWORKDAYS' holidays),
// for the list readers of args.h. A frame that stands in for the call's arguments keeps standing in for the same
// ones, so the tail reads alike inside element-wise evaluation. Holds a pointer into itself: not copyable.
class ArgsFrom {
 public:
  ArgsFrom(const CallArgs& args, std::size_t k)
      : shift_(args.frame(), std::min(k, args.size())),
        args_(args.nodes().subspan(std::min(k, args.size())), args.frame() ? &shift_ : nullptr) {}
  ArgsFrom(const ArgsFrom&) = delete;
  ArgsFrom& operator=(const ArgsFrom&) = delete;

  const CallArgs& operator*() const { return args_; }

 private:
  class Shift final : public ArgFrame {
   public:
    Shift(ArgFrame* base, std::size_t k) : base_(base), k_(k) {}
    bool stands(std::size_t i) const override { return base_ && base_->stands(i + k_); }
    Value one(Reader& r, std::size_t i) override { return base_->one(r, i + k_); }
    Value whole(Reader& r, std::size_t i) override { return base_->whole(r, i + k_); }

   private:
    ArgFrame* base_;
    std::size_t k_;
  };
  Shift shift_;
  CallArgs args_;
};

// A text result within the length cap: the text, or "#VALUE!" when it is longer than MaxTextLen bytes.
inline Value cappedText(std::string s) {
  if (!TextFits(s.size())) return value::ErrValue;
  return str(std::move(s));
}

}  // namespace qel::functions
