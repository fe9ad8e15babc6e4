// The three-way merge: one rule everywhere (a side that left a value alone takes the other's; both changed it
// differently keeps ours and records a conflict), applied to whole values, keyed objects, named lists, the parts
// of cells, sheets and the sheet list.

#include <algorithm>
#include <charconv>
#include <functional>

#include "base/unicode.h"
#include "diff/diff_internal.h"
#include "formula/ref.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"

namespace qel::diff {

namespace {

using PlaceFn = std::function<std::pair<std::string, std::string>(const std::string&)>;

struct rule {
  Raw result;
  bool conflict = false;
};

// An absent value takes part like any other, so a deletion is a change. Base 5, ours absent,
// theirs 5 gives absent; base 5, ours absent, theirs 7 also gives absent, but with a conflict.
rule merge3(const Raw& base, const Raw& ours, const Raw& theirs) {
  if (ours == theirs || base == theirs) return {ours, false};
  if (base == ours) return {theirs, false};
  return {ours, true};
}

std::vector<std::string> unionKeys3(const RawMap& a, const RawMap& b, const RawMap& c) {
  std::vector<std::string> keys = unionKeys(a, b);
  // The keys of c are appended without regard to order, so the sort must come before unique, which
  // drops only adjacent repeats.
  for (const auto& [k, v] : c) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Turns empty text into an absent value, so merge3() treats a cleared part and a missing one
// alike.
Raw textRaw(const std::string& s) { return s.empty() ? Raw{} : Raw{jsonString(s)}; }

std::optional<std::int64_t> decimalInt(const Raw& r) {
  if (!r) return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
  // Stopping short of the end means trailing text, so 12.5 is refused rather than read as 12.
  if (ec != std::errc() || p != r->data() + r->size() || r->empty()) return std::nullopt;
  return n;
}

class merger {
 public:
  std::vector<Conflict> conflicts;

  Raw value(const std::string& where, const std::string& field, const Raw& b, const Raw& o, const Raw& t) {
    rule r = merge3(b, o, t);
    if (r.conflict) conflicts.push_back(Conflict{where, field, rawText(b), rawText(o), rawText(t), ""});
    return r.result;
  }

  Raw object(const Raw& b, const Raw& o, const Raw& t, const PlaceFn& place) {
    auto bm = diff::object(b), om = diff::object(o), tm = diff::object(t);
    // Reached when a side holds something other than an object, since an absent side counts as
    // empty. The three values are then merged whole, at the place given for the empty key.
    if (!bm || !om || !tm) {
      auto [where, field] = place("");
      return value(where, "", b, o, t);
    }
    RawMap out;
    for (const std::string& k : unionKeys3(*bm, *om, *tm)) {
      auto [where, field] = place(k);
      if (Raw r = value(where, field, lookup(*bm, k), lookup(*om, k), lookup(*tm, k))) out[k] = *r;
    }
    // An empty result is dropped when neither ours nor theirs has the value; otherwise it stays as
    // an empty object.
    if (out.empty() && !o && !t) return std::nullopt;
    // Members keep the ascending order of the union.
    return encodeObject(out);
  }

  Raw list(const Raw& b, const Raw& o, const Raw& t, const std::function<std::string(const std::string&)>& place) {
    std::vector<std::string> order, theirOrder;
    RawMap bm = named(b), om = named(o, &order), tm = named(t, &theirOrder);
    // Ours sets the order, and names found just in theirs follow in their own order: ours B, A
    // with theirs A, C, B gives B, A, C. Names left in base alone need no visit, as both sides
    // removed them.
    for (const std::string& n : theirOrder) {
      if (!om.contains(n)) order.push_back(n);
    }
    std::string out = "[";
    bool any = false;
    for (const std::string& n : order) {
      // Records are merged whole, so two different edits to one record conflict even if they touch
      // different members. An absent result means the record is removed.
      if (Raw r = value(place(n), "", lookup(bm, n), lookup(om, n), lookup(tm, n))) {
        if (any) out += ',';
        any = true;
        out += *r;
      }
    }
    if (!any) return std::nullopt;
    return out + "]";
  }

  // Input, format and note are merged apart, so an input changed in ours and a format changed in
  // theirs both survive.
  Raw cell(const std::string& where, const Raw& b, const Raw& o, const Raw& t) {
    cellParts bp = splitCell(b), op = splitCell(o), tp = splitCell(t);
    std::vector<std::string> pieces;
    auto field = [&](const char* name, const Raw& x, const Raw& y, const Raw& z, bool fmtText) {
      rule r = merge3(x, y, z);
      if (r.conflict) {
        auto shown = [&](const Raw& v) { return fmtText ? formatText(v) : rawText(v); };
        conflicts.push_back(Conflict{where, name, shown(x), shown(y), shown(z), ""});
        std::string theirs = shown(z);
        pieces.push_back(std::string(name) + " " + (theirs.empty() ? "(none)" : quoted(theirs)));
      }
      return r.result;
    };
    std::string input = rawText(field("input", textRaw(bp.input), textRaw(op.input), textRaw(tp.input), false));
    Raw format = field("format", bp.format, op.format, tp.format, true);
    std::string note = rawText(field("note", textRaw(bp.note), textRaw(op.note), textRaw(tp.note), false));
    // Must follow the note's own merge, since a conflict there adds to pieces too. Base input 1,
    // ours 2 and theirs 3 keeps 2 and appends to the note that theirs had input 3, in quoted form.
    if (!pieces.empty()) {
      std::string text = "Merge conflict, kept ours; theirs had ";
      for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? "; " : "") + pieces[i];
      note = sheet::CleanNote(note.empty() ? text : note + "\n\n" + text);
    }
    return joinCell(input, note, format);
  }

  Raw notebook(const std::string& name, const Raw& b, const Raw& o, const Raw& t) {
    // The sides are compared by what sources() returns, but the chosen side's value is taken
    // whole. Differences that sources() does not show therefore cause no conflict.
    Raw bs = sources(b), os = sources(o), ts = sources(t);
    if (os == ts || bs == ts) return o;
    if (bs == os) return t;
    conflicts.push_back(Conflict{name + " notebook", "", "", "", "", "cells changed on both sides"});
    return o;
  }

  rawSheet sheet(const rawSheet& b, const rawSheet& o, const rawSheet& t) {
    rawSheet out;
    // The name is settled first because the conflict places of the cells and fields below are
    // built from the merged name.
    out.name = rawText(value("sheet " + o.name, "name", jsonString(b.name), jsonString(o.name), jsonString(t.name)));
    std::string prefix = formula::QuoteSheet(out.name) + "!";
    for (const std::string& k : unionKeys3(b.cells, o.cells, t.cells)) {
      if (Raw r = cell(prefix + k, lookup(b.cells, k), lookup(o.cells, k), lookup(t.cells, k))) out.cells[k] = *r;
    }
    for (const std::string& k : unionKeys3(b.fields, o.fields, t.fields)) {
      Raw x = lookup(b.fields, k), y = lookup(o.fields, k), z = lookup(t.fields, k);
      std::string at = out.name + " " + k;
      Raw r;
      if (k == "lines" || k == "widths" || k == "heights") {
        r = object(x, y, z, [&](const std::string& key) { return std::pair{at, key}; });
      } else if (k == "tables") {
        r = list(x, y, z, [&](const std::string& n) { return out.name + " table " + n; });
      } else if (k == "regions") {
        r = list(x, y, z, [&](const std::string& n) { return out.name + " region " + n; });
      } else if (k == "notebookCells") {
        r = notebook(out.name, x, y, z);
      } else {
        r = value(at, "", x, y, z);
      }
      if (r) out.fields[k] = *r;
    }
    return out;
  }

  std::vector<rawSheet> sheets(const rawBook& b, const rawBook& o, const rawBook& t) {
    sheetMatch bo = matchSheets(b, o), bt = matchSheets(b, t);
    // These tables map sheet indexes both ways between base and each side, with -1 for a sheet
    // without a match.
    std::vector<std::int64_t> oursOfBase(b.sheets.size(), -1), baseOfOurs(o.sheets.size(), -1);
    std::vector<std::int64_t> theirsOfBase(b.sheets.size(), -1), baseOfTheirs(t.sheets.size(), -1);
    for (auto [i, j] : bo.pairs) oursOfBase[std::size_t(i)] = j, baseOfOurs[std::size_t(j)] = i;
    for (auto [i, j] : bt.pairs) theirsOfBase[std::size_t(i)] = j, baseOfTheirs[std::size_t(j)] = i;
    std::vector<bool> taken(t.sheets.size(), false);
    std::vector<rawSheet> out;
    for (std::size_t j = 0; j < o.sheets.size(); ++j) {
      const rawSheet& os = o.sheets[j];
      std::int64_t bi = baseOfOurs[j];
      if (bi >= 0) {
        const rawSheet& bs = b.sheets[std::size_t(bi)];
        std::int64_t ti = theirsOfBase[std::size_t(bi)];
        if (ti >= 0) {
          taken[std::size_t(ti)] = true;
          out.push_back(sheet(bs, os, t.sheets[std::size_t(ti)]));
        } else if (!sameSheet(os, bs)) {
          out.push_back(os);
          conflicts.push_back(Conflict{"sheet " + os.name, "", "", "", "", "changed in ours, removed in theirs"});
        }
        continue;
      }
      std::int64_t ti = t.sheetIndex(os.name);
      // A sheet new in ours is merged with its namesake in theirs if that one is new too. A
      // namesake matched to a base sheet is handled through that match instead.
      if (ti < 0 || baseOfTheirs[std::size_t(ti)] >= 0 || taken[std::size_t(ti)]) {
        out.push_back(os);
      } else {
        taken[std::size_t(ti)] = true;
        // With no cells or fields in the base, equal additions merge quietly and differing ones
        // conflict. The base carries the name from ours, so the name itself cannot conflict.
        out.push_back(sheet(rawSheet{os.name, {}, {}}, os, t.sheets[std::size_t(ti)]));
      }
    }
    for (std::size_t j = 0; j < t.sheets.size(); ++j) {
      if (taken[j]) continue;
      const rawSheet& ts = t.sheets[j];
      std::int64_t bi = baseOfTheirs[j];
      if (bi >= 0) {
        // A matched sheet still untaken here was removed in ours. It stays out, and a conflict is
        // recorded if theirs had changed it.
        if (oursOfBase[std::size_t(bi)] < 0 && !sameSheet(ts, b.sheets[std::size_t(bi)]))
          conflicts.push_back(Conflict{"sheet " + ts.name, "", "", "", "", "removed in ours, changed in theirs"});
        continue;
      }
      insertAfter(out, ts, t, j);
    }
    unique(out);
    return out;
  }

  void unique(std::vector<rawSheet>& out) {
    auto taken = [&](const std::string& name, std::size_t skip) {
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (k != skip && unicode::EqualFold(out[k].name, name)) return true;
      }
      return false;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
      bool earlier = false;
      for (std::size_t k = 0; k < i && !earlier; ++k) earlier = unicode::EqualFold(out[k].name, out[i].name);
      if (!earlier) continue;
      std::string candidate = out[i].name + " (theirs)";
      // Passing out.size() matches no index, so no sheet is exempt from the test. A second Data
      // becomes Data (theirs), or Data (theirs 2) if that is taken.
      for (int n = 2; taken(candidate, out.size()); ++n) candidate = out[i].name + " (theirs " + std::to_string(n) + ")";
      conflicts.push_back(Conflict{"sheet " + out[i].name, "name", "", "", "",
                                   "a second sheet of this name, from theirs, is named " + candidate});
      out[i].name = candidate;
    }
  }

  static void insertAfter(std::vector<rawSheet>& out, const rawSheet& s, const rawBook& t, std::size_t j) {
    // Looks back from j for the nearest sheet of theirs already in out. With theirs A, B, N and
    // out A, C, the sheet N lands after A, giving A, N, C. Consecutive new sheets keep their
    // order, since each finds the one inserted before it. Without any such neighbour the sheet
    // goes to the front.
    for (std::size_t k = j; k-- > 0;) {
      for (std::size_t r = 0; r < out.size(); ++r) {
        if (unicode::EqualFold(out[r].name, t.sheets[k].name)) {
          out.insert(out.begin() + std::ptrdiff_t(r + 1), s);
          return;
        }
      }
    }
    out.insert(out.begin(), s);
  }

  rawBook books(const rawBook& b, const rawBook& o, const rawBook& t) {
    rawBook out;
    RawMap bt = b.top, ot = o.top, tt = t.top;
    bt.erase("sheets"), ot.erase("sheets"), tt.erase("sheets");
    for (const std::string& k : unionKeys3(bt, ot, tt)) {
      Raw x = lookup(bt, k), y = lookup(ot, k), z = lookup(tt, k);
      Raw r;
      if (k == "names") {
        r = object(x, y, z, [](const std::string& n) { return std::pair{"name " + n, std::string()}; });
      } else if (k == "macros") {
        r = list(x, y, z, [](const std::string& n) { return "macro " + n; });
      } else if (k == "version") {
        // The highest version of the three wins, so 2, 3 and 5 give 5. Values that are not
        // positive integers are ignored, and the key is omitted if none remains.
        std::int64_t best = 0;
        for (const Raw* v : {&x, &y, &z}) {
          if (auto n = decimalInt(*v); n && *n > best) best = *n;
        }
        if (best > 0) r = std::to_string(best);
      } else if (k == "active" || k == "macroOrigin" || k == "shellHistory") {
        r = merge3(x, y, z).result;
      } else {
        r = value("workbook " + k, "", x, y, z);
      }
      if (r) out.top[k] = *r;
    }
    out.sheets = sheets(b, o, t);
    // This check needs the merged sheet list: with two sheets, an index of 2 or more is dropped.
    if (auto a = decimalInt(lookup(out.top, "active")); a && *a >= std::int64_t(out.sheets.size()))
      out.top.erase("active");
    Raw mark = lookup(o.top, "macroOrigin");
    // Discards what the loop above chose. The mark from ours is put back if theirs carries the
    // same one or if the merged code equals that of ours, so a mark found just in theirs is not
    // carried over.
    out.top.erase("macroOrigin");
    if (mark && (mark == lookup(t.top, "macroOrigin") || code(out) == code(o))) out.top["macroOrigin"] = *mark;
    return out;
  }

  // The code that the macro trust mark vouches for: macros, notebook code and the commands and sources of regions.
  static std::string code(const rawBook& b) {
    std::vector<std::string> parts;
    parts.push_back(lookup(b.top, "macros").value_or(""));
    for (const rawSheet& s : b.sheets) {
      parts.push_back(sources(lookup(s.fields, "notebookCells")).value_or(""));
      for (const auto& [name, rec] : named(lookup(s.fields, "regions"))) {
        RawMap m = diff::object(rec).value_or(RawMap{});
        std::string joined;
        for (const char* k : {"command", "path", "table", "query"}) joined += lookup(m, k).value_or("");
        parts.push_back(joined);
      }
    }
    // Sorting makes the result independent of sheet order, so moving a sheet does not count as a
    // change of code. Encoding each part as a JSON string keeps the boundaries between parts
    // distinct.
    std::sort(parts.begin(), parts.end());
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + jsonString(parts[i]);
    return out + "]";
  }
};

}  // namespace

std::string Conflict::String() const {
  std::string s = Where;
  if (!Field.empty()) s += " " + Field;
  // A conflict with a reason is shown without the three values, as in "Data notebook: cells
  // changed on both sides".
  if (!What.empty()) return s + ": " + What;
  auto shown = [](const std::string& t) { return t.empty() ? std::string("(none)") : quoted(t); };
  return s + ": ours " + shown(Ours) + ", theirs " + shown(Theirs) + ", base " + shown(Base);
}

MergeResult Merge(std::string_view base, std::string_view ours, std::string_view theirs) {
  MergeResult res;
  rawBook sides[3];
  std::string_view texts[3] = {base, ours, theirs};
  for (int i = 0; i < 3; ++i) {
    auto r = parseRaw(texts[i]);
    if (!r) {
      res.Err = std::unexpected(r.error());
      return res;
    }
    sides[i] = std::move(*r);
  }
  merger m;
  rawBook merged = m.books(sides[0], sides[1], sides[2]);
  // Moved out before the exits below, so conflicts reach the caller even when no bytes do.
  res.Conflicts = std::move(m.conflicts);
  // No sheet is left when, for example, each side removed a different one of two unchanged sheets.
  // The result then carries the conflicts, with neither Bytes nor Err assigned here.
  if (merged.sheets.empty()) return res;
  auto bytes = normalize(merged);
  if (!bytes) {
    res.Err = std::unexpected(bytes.error());
    return res;
  }
  res.Bytes = std::move(*bytes);
  return res;
}

}  // namespace qel::diff
