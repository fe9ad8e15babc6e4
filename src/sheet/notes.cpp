// Notes: free text attached to a cell, kept in the cell's full record. Every note is cleaned on the way in, so a
// note never holds what a terminal would take for a control sequence.

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

constexpr std::size_t MaxNoteBytes = 4096;

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

}  // namespace

std::string CleanNote(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), MaxNoteBytes));
  std::size_t keep = 0;  // the length without trailing white space
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::Decode(text, i);
    i += d.size;
    char32_t r = d.rune;
    if (r == '\r' && i < text.size() && text[i] == '\n') continue;  // CR LF: the LF stays
    if (r != '\n' && isControl(r)) continue;
    utf8::Append(out, r);
    if (!unicode::IsSpace(r)) keep = out.size();
    if (keep >= MaxNoteBytes) break;
  }
  out.resize(keep);
  if (out.size() > MaxNoteBytes) {
    std::size_t cut = MaxNoteBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string Sheet::Note(Addr a) const {
  // Notes live in records only.
  const sheet::Cell* c = cells_.recordAt(a);
  return c ? c->Note : std::string();
}

Status Sheet::SetNote(Addr a, std::string_view text) {
  QEL_TRY(guardPivot(Rect{a, a}));
  QEL_TRY(guardSourceTab());
  if (spillCovered(a)) return refuse("That cell holds part of an array result: edit the formula it spills from");
  std::string note = CleanNote(text);
  if (note == Note(a)) return Ok();
  std::string label = (note.empty() ? "delete note on " : "note on ") + a.String();
  wb_->change(this, std::move(label), Rect{a, a}, [&] { putNote(a, std::move(note)); });
  return Ok();
}

void Sheet::putNote(Addr a, std::string note) {
  sheet::Cell c = Cell(a).value_or(sheet::Cell{});
  c.Note = std::move(note);
  if (c.Note.empty() && c.Input.empty() && c.Format.IsZero() && c.Style.IsZero()) {
    place(a, std::nullopt);
  } else {
    place(a, std::move(c));
  }
}

void Sheet::LoadNote(Addr a, std::string_view text) {
  if (a.Col < 0 || a.Col >= formula::MaxCols || a.Row < 0 || a.Row >= formula::MaxRows) return;
  std::string note = CleanNote(text);
  if (!note.empty()) putNote(a, std::move(note));
}

std::vector<Addr> Sheet::NotesIn(Rect r) const {
  std::vector<Addr> out;
  // Only full records carry notes, and there are far fewer of them than stored cells.
  cells_.richCells([&](Addr a, sheet::Cell& c) {
    if (!c.Note.empty() && r.Contains(a)) out.push_back(a);
    return true;
  });
  std::sort(out.begin(), out.end(), [](Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; });
  return out;
}

std::int64_t Sheet::ClearNotes(Rect r) {
  std::vector<Addr> notes = NotesIn(r);
  if (notes.empty()) return 0;
  wb_->change(this, "delete notes in " + r.String(), r, [&] {
    for (Addr a : notes) putNote(a, std::string());
  });
  return std::int64_t(notes.size());
}

}  // namespace qel::sheet
