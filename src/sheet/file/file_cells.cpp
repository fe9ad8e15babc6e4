// Cell records of the workbook file in both directions: the bare string of a plain cell, the object of a
// formatted one, borders, addresses.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/quote.h"
#include "formula/shape.h"
#include "qjson/qjson.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

using value::FormatKind;

// A format kind from its file name (the names of value::String).
std::optional<FormatKind> formatKindNamed(std::string_view name) {
  for (FormatKind k : value::kFormatKinds) {
    if (value::String(k) == name) return k;
  }
  return std::nullopt;
}

// Indexed by Edge(i) both when writing and when reading, so the order here has to follow the
// values of Edge; kColorKeys runs in step with it.
constexpr std::string_view kEdgeKeys[] = {"top", "bottom", "left", "right"};
constexpr std::string_view kColorKeys[] = {"topColor", "bottomColor", "leftColor", "rightColor"};

// Writes the four lines first and then the four colours, leaving out the empty ones. encodeRecord
// calls it only for borders that are not zero.
void encodeBorders(qjson::Encoder& e, Borders b) {
  e.Key("borders").BeginObject();
  for (int i = 0; i < 4; ++i) e.OmitEmpty(kEdgeKeys[i], String(b.Line(Edge(i))));
  for (int i = 0; i < 4; ++i) e.OmitEmpty(kColorKeys[i], String(b.Color(Edge(i))));
  e.EndObject();
}

}  // namespace

// The order of the calls below is the order of the members in the file. appendSlot relies on
// "input" coming first: it encodes a record without input once and later puts each cell's input in
// front of the other members.
Status encodeRecord(std::string& out, std::string_view input, std::optional<bool> text, const value::Format& f,
                    const Style& st, std::string_view note, std::int64_t arrayRows, std::int64_t arrayCols) {
  qjson::Encoder e(out);
  e.BeginObject();
  e.OmitEmpty("input", input);
  // The two sizes go out together or not at all, because decodeNoted refuses a record where one is
  // set and the other is 0.
  if (arrayRows > 0) e.Key("arrayRows").Int(arrayRows).Key("arrayCols").Int(arrayCols);
  if (text) e.Key("text").Bool(*text);
  if (!f.IsZero()) {
    e.Key("format").String(formatName(f.Kind));
    // The same bounds as decodeNoted applies on reading, so the number survives a round trip: 20
    // is written as 15 and read back as 15.
    if (value::HasDecimals(f.Kind)) e.Key("decimals").Int(std::clamp<std::int64_t>(f.Decimals, 0, 15));
    e.OmitEmpty("pattern", f.Pattern);
  }
  e.OmitFalse("bold", st.Bold).OmitFalse("italic", st.Italic).OmitFalse("underline", st.Underline);
  e.OmitFalse("strikethrough", st.Strikethrough);
  e.OmitEmpty("align", String(st.Align));
  e.OmitFalse("own", st.own);
  e.OmitEmpty("wrap", String(st.Wrap));
  if (!st.Borders.IsZero()) encodeBorders(e, st.Borders);
  e.OmitEmpty("valign", String(st.VAlign));
  e.OmitEmpty("note", note);
  e.EndObject();
  return e.Err();
}

namespace {

// A packed slot without look or flags: its input text as a JSON string, rebuilt from the value when the slot
// keeps no text.
void appendInput(std::string& out, const CellStore& cells, Addr a, const Slot& s, ShapeTexts* shapes) {
  if (s.base() == SlotShaped) {
    if (shapes) {
      shapes->append(out, cells, a, s);
      return;
    }
    // Rebuilt here rather than through the store's scratch text, so that writers of several row ranges of one
    // sheet may run at once.
    thread_local std::string text;
    text.clear();
    formula::ShapeText(cells.shape(s.ref).key, a, text);
    appendJSONString(out, text);
  } else if (s.base() == SlotBlank) {
    out += "\"\"";
  } else if (s.ref != 0) {
    // A kept text wins over the value, so this test has to stand before the bool and number
    // branches, which rebuild the text from num.
    appendJSONString(out, cells.strs().str(s.ref));
  } else if (s.base() == SlotBool) {
    out += s.num != 0 ? "\"TRUE\"" : "\"FALSE\"";
  } else {
    char buf[400];
    // dec 0 means no fixed count of decimals: to_chars then gives the shortest digits that read
    // back to the same number. Otherwise dec is the count plus one, so 2.5 gives "2.5" with dec 0,
    // "2.50" with dec 3, and no decimals at all with dec 1. The fixed form never uses an exponent,
    // hence the long buffer.
    auto r = s.dec == 0 ? std::to_chars(buf, buf + sizeof buf, s.num, std::chars_format::fixed)
                        : std::to_chars(buf, buf + sizeof buf, s.num, std::chars_format::fixed, int(s.dec) - 1);
    out += '"';
    out.append(buf, std::size_t(r.ptr - buf));
    out += '"';
  }
}

// The inside of a JSON string: a piece of a shape's text escaped as it is within the whole text.
void escapedPiece(std::string& out, std::string_view piece) {
  // appendJSONString puts quotes around the piece, so the closing one is popped and the opening
  // one, at the old end of out, is erased. The caller writes one pair of quotes around all the
  // pieces together.
  const std::size_t from = out.size();
  appendJSONString(out, piece);
  out.pop_back();
  out.erase(from, 1);
}

// The position of the name is the value of the enum, so each table passed in has to keep its
// enum's order. An empty name at place 0 lets a missing member, which stringField reads as empty,
// decode to the value 0.
template <typename T, std::size_t N>
std::optional<T> byName(const std::string_view (&names)[N], std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return T(i);
  return std::nullopt;
}

constexpr std::string_view kAligns[] = {"", "left", "center", "right"};
constexpr std::string_view kWraps[] = {"", "wrap", "clip"};
constexpr std::string_view kVAligns[] = {"", "top", "middle", "bottom"};
constexpr std::string_view kLines[] = {"", "thin", "thick", "double"};

// A colour name with spaces trimmed, in any letter case; the empty text is no colour.
std::optional<Color> parseColor(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::string low(s);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // In the order of Color's values: " Red " is trimmed and lowered to "red", found at place 1, and
  // becomes Color(1).
  constexpr std::string_view names[] = {"", "red", "yellow", "green", "cyan", "blue", "magenta"};
  return byName<Color>(names, low);
}

// A missing member is the empty string and no error; a present one fails where AsString does.
Result<std::string> stringField(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  if (!v) return std::string();
  return v->AsString();
}

// Missing and null both read as 0, which for the array sizes means that the cell has no array
// range.
Result<std::int64_t> intField(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  if (!v || v->Kind == qjson::KindNull) return 0;
  return v->AsInt();
}

Result<bool> boolField(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  if (!v) return false;
  return v->AsBool();
}

// A missing or null object gives zero borders; the first bad member fails the whole object.
Result<Borders> decodeBorders(const qjson::Value* obj) {
  Borders b;
  if (!obj || obj->Kind == qjson::KindNull) return b;
  if (obj->Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(obj->Kind));
  for (int i = 0; i < 4; ++i) {
    auto line = stringField(*obj, kEdgeKeys[i]);
    if (!line) return std::unexpected(std::move(line.error()));
    auto l = byName<Line>(kLines, *line);
    if (!l) return Fail("unknown border line {}", Quote(*line));
    auto color = stringField(*obj, kColorKeys[i]);
    if (!color) return std::unexpected(std::move(color.error()));
    auto c = parseColor(*color);
    if (!c) return Fail("unknown border color {}", Quote(*color));
    // A colour is checked even when its edge has no line, but is then dropped: "topColor" red
    // without "top" leaves no border, while an unknown colour has already failed above.
    if (*l != Line::None) b = b.WithStroke(Edge(i), *l, *c);
  }
  return b;
}

}  // namespace

std::string_view formatName(value::FormatKind k) { return value::String(k); }

void appendJSONString(std::string& out, std::string_view s) { qjson::AppendString(out, s); }

// Column letters count from 1 and have no zero digit, hence the c - 1 in both steps. They come out
// last letter first and are then reversed: Col 27 starts as c = 28, gives B, then c = 1 gives A,
// so "AB". Row is also 0-based, so Row 4 is written as 5.
void appendAddr(std::string& out, Addr a) {
  char letters[4];
  int n = 0;
  for (std::int64_t c = a.Col + 1; c > 0 && n < 4; c = (c - 1) / 26) letters[n++] = char('A' + (c - 1) % 26);
  while (n > 0) out += letters[--n];
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, a.Row + 1);
  out.append(buf, std::size_t(r.ptr - buf));
}

// The text flag is written only where reading could not infer it. fileEntry::cell takes a missing
// flag as text exactly when the format is Text, so under that format only a formula carries the
// flag, true or false, and under other formats only a cell typed as text does.
Status encodeCell(std::string& out, const Cell& c) {
  std::optional<bool> text;
  if (c.Format.Kind == FormatKind::Text) {
    if (IsFormula(&c)) text = c.typedText;
  } else if (c.typedText) {
    text = true;
  }
  // The bare string can carry nothing but the input, so anything else the cell holds forces the
  // object form.
  if (c.Format.IsZero() && c.Style.IsZero() && c.Note.empty() && !text && !IsArrayFormula(&c)) {
    appendJSONString(out, c.Input);
    return Ok();
  }
  return encodeRecord(out, c.Input, text, c.Format, c.Style, c.Note, c.arrayRows, c.arrayCols);
}

Result<bool> appendSaved(std::string& out, const CellStore& cells, Addr a) { return appendSaved(out, cells, a, nullptr); }

Result<bool> appendSaved(std::string& out, const CellStore& cells, Addr a, WriteMemo* memo) {
  auto f = cells.find(a);
  if (!f) return false;
  return appendSlot(out, cells, a, f->slot(), memo);
}

// An entry goes from unseen, to met once, to holding a writer. The first cell of a shape is
// written from the key, the second builds the writer, and later ones reuse it until another shape
// takes the place: refs 3 and 67 both fall on place 3 of 64.
void ShapeTexts::append(std::string& out, const CellStore& cells, Addr a, const Slot& s) {
  entry& e = at_[s.ref % at_.size()];
  // seen is tested as well as ref, because a fresh entry has ref 0 and a cleared one keeps its old
  // ref and writer; neither may pass for a shape already met.
  if (e.ref != s.ref || e.seen == 0) {
    e.ref = s.ref;
    e.seen = 1;
  } else {
    if (e.seen == 1) {
      e.writer = formula::ShapeWriter(cells.shape(s.ref).key, escapedPiece);
      e.seen = 2;
    }
    // Remembered so that the opening quote, and whatever the writer appended before giving up, can
    // be taken back.
    const std::size_t was = out.size();
    out += '"';
    if (e.writer.text(a, out)) {
      out += '"';
      return;
    }
    // Off the grid here: the text is what the key alone gives.
    out.resize(was);
  }
  // The null shapes make appendInput build the text from the key; passing this object would lead
  // straight back here.
  appendInput(out, cells, a, s, nullptr);
}

// Tries the cheapest way first: the bare input for a packed slot without look or flags, then a
// look's shared members around the input, then the whole cell. False means that nothing was
// written for the slot, so the caller has no record to place.
Result<bool> appendSlot(std::string& out, const CellStore& cells, Addr a, const Slot& s, WriteMemo* memo) {
  const bool flagged = (s.kind & (SlotDerived | SlotSpilled)) != 0;
  if (s.base() != SlotRich && !flagged && s.look == 0) {
    appendInput(out, cells, a, s, memo ? &memo->shapes : nullptr);
    return true;
  }
  LookTails* tails = memo ? &memo->tails : nullptr;
  // A packed value under a look: its input, then the members its look gives, which are the same for every cell of
  // that look and are encoded once. The record is the one encodeCell gives for the cell: such a cell has no note,
  // is no formula and is not held as text for its format.
  if (tails && s.base() != SlotRich && s.base() != SlotShaped && !flagged) {
    if (tails->size() <= s.look) tails->resize(std::size_t(s.look) + 1);
    // Two kinds of empty differ here: no value means the look is not encoded yet, an empty string
    // means it adds nothing. The reference is taken after the resize, which may move the elements.
    std::optional<std::string>& tail = (*tails)[s.look];
    if (!tail) {
      const Look& l = cells.lookOf(s);
      if (l.f.IsZero() && l.st.IsZero()) {
        tail.emplace();  // empty: the bare string of the input
      } else {
        std::string t;
        // Encoded with an empty input, which OmitEmpty leaves out, so the text holds only the
        // look's members within their braces.
        QEL_TRY(encodeRecord(t, {}, std::nullopt, l.f, l.st, {}));
        tail = std::move(t);
      }
    }
    char buf[CellStore::inputBuf];
    const std::string_view input = cells.inputIn(s, buf);
    if (tail->empty()) {
      appendJSONString(out, input);
    } else if (input.empty()) {
      // With no input the tail is already the whole record, just as encodeRecord would leave
      // "input" out.
      out += *tail;
    } else {
      out += "{\"input\":";
      appendJSONString(out, input);
      // A tail longer than "{}" has members, so a comma follows the input and the tail is appended
      // from its second character. Input 5 with the tail {"bold":true} gives
      // {"input":"5","bold":true}; with the tail {} only the closing brace is added.
      if (tail->size() > 2) {
        out += ',';
        out.append(*tail, 1);
      } else {
        out += '}';
      }
    }
    return true;
  }
  // Reached by rich and flagged slots, by shaped ones under a look, and by looks when there is no
  // memo.
  Cell scratch;
  const Cell* c = cells.get(a, scratch);
  if (!c || c->derived) return false;
  // A spilled cell is written without its input, only for its own format, style or note; with none
  // of these it gets no record.
  if (c->spilled) {
    if (c->Format.IsZero() && c->Style.IsZero() && c->Note.empty()) return false;
    QEL_TRY(encodeRecord(out, {}, std::nullopt, c->Format, c->Style, c->Note));
    return true;
  }
  QEL_TRY(encodeCell(out, *c));
  return true;
}

// Parses one cell's JSON into a fileEntry without making a cell; fileEntry::cell does that. A
// string or null is the short form, an object the full one, and any other kind fails. Members it
// does not look up are ignored.
Result<fileEntry> decodeNoted(std::string_view raw) {
  auto v = qjson::Decode(raw);
  if (!v) return std::unexpected(std::move(v.error()));
  fileEntry e;
  if (v->Kind == qjson::KindString || v->Kind == qjson::KindNull) {
    e.Input = std::move(v->Str);
    return e;
  }
  if (v->Kind != qjson::KindObject) return Fail("{} where a cell record was expected", qjson::KindName(v->Kind));
  const qjson::Value& rec = *v;
  auto input = stringField(rec, "input");
  if (!input) return std::unexpected(std::move(input.error()));
  e.Input = std::move(*input);
  // Text stays unset when the flag is missing or null, which is not the same as false:
  // fileEntry::cell then decides by the format.
  if (const qjson::Value* t = rec.Find("text"); t && t->Kind != qjson::KindNull) {
    auto b = t->AsBool();
    if (!b) return std::unexpected(std::move(b.error()));
    e.Text = *b;
  }
  auto note = stringField(rec, "note");
  if (!note) return std::unexpected(std::move(note.error()));
  e.Note = std::move(*note);
  auto rows = intField(rec, "arrayRows"), cols = intField(rec, "arrayCols");
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!cols) return std::unexpected(std::move(cols.error()));
  // Either both sizes are 0, meaning no array, or both lie within the grid: 2 rows with 0 columns
  // fails.
  if ((*rows != 0 || *cols != 0) && (*rows < 1 || *rows > formula::MaxRows || *cols < 1 || *cols > formula::MaxCols))
    return Fail("invalid array range");
  e.ArrayRows = *rows;
  e.ArrayCols = *cols;

  auto format = stringField(rec, "format");
  if (!format) return std::unexpected(std::move(format.error()));
  // Decimals and pattern are read only under a named format; without one they are ignored, even if
  // malformed.
  if (!format->empty()) {
    auto k = formatKindNamed(*format);
    if (!k) return Fail("unknown format {}", Quote(*format));
    e.Format.Kind = *k;
    if (const qjson::Value* d = rec.Find("decimals"); d && d->Kind != qjson::KindNull) {
      auto n = d->AsNumber();
      if (!n) return std::unexpected(std::move(n.error()));
      // The first comparison is true only for NaN. Taking NaN, negatives and numbers above 15 out
      // before the cast matters, since converting a double that does not fit the integer is
      // undefined. 2.7 becomes 2, and 1e300 becomes 15.
      if (*n != *n || *n < 0) {
        e.Format.Decimals = 0;
      } else {
        e.Format.Decimals = *n > 15 ? 15 : std::int64_t(*n);
      }
    }
    auto pattern = stringField(rec, "pattern");
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    e.Format.Pattern = std::move(*pattern);
  }
  Style& st = e.Style;
  auto align = stringField(rec, "align");
  if (!align) return std::unexpected(std::move(align.error()));
  auto al = byName<Align>(kAligns, *align);
  if (!al) return Fail("unknown alignment {}", Quote(*align));
  st.Align = *al;
  auto wrap = stringField(rec, "wrap");
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  auto wr = byName<Wrap>(kWraps, *wrap);
  if (!wr) return Fail("unknown wrapping {}", Quote(*wrap));
  st.Wrap = *wr;
  auto valign = stringField(rec, "valign");
  if (!valign) return std::unexpected(std::move(valign.error()));
  auto va = byName<VAlign>(kVAligns, *valign);
  if (!va) return Fail("unknown vertical alignment {}", Quote(*valign));
  st.VAlign = *va;
  auto borders = decodeBorders(rec.Find("borders"));
  if (!borders) return std::unexpected(std::move(borders.error()));
  st.Borders = *borders;
  struct Flag {
    std::string_view key;
    bool Style::*field;
  };
  for (Flag f : {Flag{"bold", &Style::Bold}, Flag{"italic", &Style::Italic}, Flag{"underline", &Style::Underline},
                 Flag{"strikethrough", &Style::Strikethrough}, Flag{"own", &Style::own}}) {
    auto b = boolField(rec, f.key);
    if (!b) return std::unexpected(std::move(b.error()));
    st.*f.field = *b;
  }
  return e;
}

// The fitted form is looked for only when the record gave no range and the input is not held as
// text, so a given range wins and typed text stays as it was typed.
Result<std::optional<Cell>> arrayEntry(std::string_view input, std::int64_t rows, std::int64_t cols,
                                       const value::Format& f, bool derive, bool typed, const Style& st) {
  std::optional<FittedArray> fitted;
  if (rows == 0 && !typed && (fitted = unfitArray(input))) {
    // input now views the text inside fitted, which is why fitted is declared outside the if: it
    // has to live until readEntry is done.
    input = fitted->text;
    rows = fitted->rows;
    cols = fitted->cols;
  }
  auto c = readEntry(input, f, derive, typed, st);
  // Only a successful result that holds a cell can take the range; an error or an empty result
  // passes through unchanged.
  if (c && *c && rows > 0) fitArray(**c, rows, cols);
  return c;
}

Result<std::optional<Cell>> fileEntry::cell(bool derive) const {
  // A given flag overrides the format, so a record with "text" false under the Text format is not
  // read as typed text.
  bool typed = Text ? *Text : Format.Kind == FormatKind::Text;
  auto c = arrayEntry(Input, ArrayRows, ArrayCols, Format, derive, typed, Style);
  if (!c) return c;
  if (Note.empty()) return c;
  std::string note = CleanNote(Note);
  // Cleaning can leave nothing of a note, and the cell is then returned as if it had none.
  if (note.empty()) return c;
  return withNote(std::move(*c), note);
}

}  // namespace qel::sheet
