#pragma once
// For tests: every formula of a recalculated workbook evaluated again by the evaluator over the stored values must
// give its value and its automatic format exactly, whichever path the pass took for it.

#include <gtest/gtest.h>

#include "functions/resultfmt.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"

namespace qel::sheet::testing {

inline void ExpectEvaluatorAgrees(Workbook& wb) {
  for (Sheet* s : wb.Sheets()) {
    std::unique_ptr<SheetReader> rd = wb.values(s);
    s->cells().richCells([&](Addr a, Cell& c) {
      if (!IsFormula(&c) || !c.names.empty() || c.Volatile || c.spilled || c.derived) return true;
      value::Value v = functions::evalTop(c.expr.tree(), rd->lib(), a, true);
      EXPECT_TRUE(v == c.Value) << s->Name() << "!" << a.String() << " " << c.Input << ": " << c.Value.String()
                                << ", evaluated " << v.String();
      EXPECT_TRUE(functions::InferFormat(c.expr.tree(), rd->formatLookup()) == c.Auto)
          << s->Name() << "!" << a.String() << " " << c.Input;
      return true;
    });
    // A shaped slot keeps no record: its formula is rebuilt from the shape, and it never brings a format.
    s->cells().shapedCells([&](Addr a, const StoreShape&) {
      Cell scratch;
      const Cell* c = s->cells().get(a, scratch);
      value::Value v = functions::evalTop(c->expr.tree(), rd->lib(), a, true);
      EXPECT_TRUE(v == s->cells().value(a)) << s->Name() << "!" << a.String() << " " << c->Input << ": "
                                            << s->cells().value(a).String() << ", evaluated " << v.String();
      EXPECT_TRUE(functions::InferFormat(c->expr.tree(), rd->formatLookup()).IsZero())
          << s->Name() << "!" << a.String() << " " << c->Input;
      return true;
    });
  }
}

}  // namespace qel::sheet::testing
