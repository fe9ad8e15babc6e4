#pragma once
// Step-by-step evaluation: a walk through one cell's formula, one sub-expression at a time. Each step shows a part
// of the formula and the value it had, with the parts already shown replaced by their values; a step that reads
// another formula cell can be entered to walk that cell's formula in turn.
//
// A walk (Sheet::EvaluateSteps) records every sub-expression's value from one real evaluation of the formula over
// the values cells hold now, and drops the parts that evaluation never reached (the branches of IF, IFNA, CHOOSE
// and IFERROR not taken). It writes no cell and recalculates nothing; later edits do not change it. Only its step
// counter moves afterwards.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formula/formula.h"
#include "functions/step.h"
#include "sheet/history.h"

namespace qel::sheet {

class Sheet;

// One piece of a rendered formula.
struct Segment {
  std::string Text;
  bool Value = false;  // an evaluated value rather than formula text
  bool Next = false;   // it belongs to the current step
  bool operator==(const Segment&) const = default;
};

class Steps {
 public:
  // One step: the sub-expression at path (child positions from the root of expr), what it evaluated to, and the
  // formula cell it reads when it is a reference to one (no sheet otherwise).
  struct part : functions::Part {
    functions::Path path;
    formula::Node node;
    Loc into;
  };

  Steps(sheet::Sheet* s, Addr at, formula::Node expr, std::vector<part> parts, functions::Part top);

  // The cell walked.
  std::pair<sheet::Sheet*, Addr> Cell() const { return {sheet_, at_}; }
  bool Done() const { return next_ >= std::int64_t(parts_.size()); }
  // The current step and the number of steps.
  std::pair<std::int64_t, std::int64_t> Progress() const { return {next_, std::int64_t(parts_.size())}; }
  void Step() {
    if (!Done()) ++next_;
  }
  void Restart() { next_ = 0; }
  // The current part's formula text and value text, true; empty texts and false when done.
  std::tuple<std::string, std::string, bool> Next() const;
  // The whole formula's value text.
  std::string Result() const;
  // The current part reads a formula cell.
  bool CanStepIn() const;
  // A new, independent walk of the current part's formula cell; null when done or when it reads none.
  std::unique_ptr<Steps> Into() const;
  // The formula at the current step: "=", then its text with the parts already shown as their values and the
  // current part marked; when done, the result alone.
  std::vector<Segment> Text() const;

  const std::vector<part>& parts() const { return parts_; }

 private:
  sheet::Sheet* sheet_;
  Addr at_;
  formula::Node expr_;
  std::vector<part> parts_;
  std::int64_t next_ = 0;
  functions::Part top_;
};

// How a recorded value shows: "LAMBDA" for a function value, an array as {1,2;3,4} (an ellipsis for what its
// 8 × 8 preview leaves out), "0" for the empty value, a text in double quotes with inner quotes doubled, anything
// else as its ordinary text.
std::string partText(const functions::Part& p);
std::string valueText(const value::Value& v);
std::string arrayText(const functions::Array& a);

}  // namespace qel::sheet
