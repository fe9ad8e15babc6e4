// Display width of rendered terminal text and cutting it at a width, escapes kept whole.

#include "tui/width.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::tui {
namespace {

// Length of the escape sequence starting at s[i] (s[i] is ESC or the 8-bit CSI byte 0x9B).
std::size_t escapeLength(std::string_view s, std::size_t i) {
  std::size_t n = s.size();
  std::size_t j;
  // The cast matters: where char is signed, 0x9B is negative and would never equal the constant.
  if (static_cast<unsigned char>(s[i]) == 0x9B) {
    j = i + 1;
  } else {
    // A lone ESC at the end still counts as one byte, so callers that advance by this length
    // always move on.
    if (i + 1 >= n) return 1;
    char c = s[i + 1];
    if (c == '[') {
      j = i + 2;
    } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
      // String sequences end at BEL (OSC only, but tolerated for all) or ST.
      for (j = i + 2; j < n; ++j) {
        if (s[j] == '\a') return j + 1 - i;
        if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      }
      // An unterminated string sequence takes the rest of the text, which therefore measures zero.
      return n - i;
    } else {
      // Other escapes are optional intermediate bytes and one final byte: ESC ( B has length 3.
      j = i + 1;
      while (j < n && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
      return j < n ? j + 1 - i : n - i;
    }
  }
  while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3F) ++j;
  // The byte that stops the scan is counted as the final byte, whatever it is. For ESC [ 3 1 m the
  // scan stops at offset 4 and the length is 5; a sequence cut off by the end of the text is taken
  // as far as it goes.
  return j < n ? j + 1 - i : n - i;
}

// Parameters may hold only digits, semicolons and colons, so a private form such as ESC [ > 4 m is
// refused. That lets Fill subtract '0' from parameter bytes without checking them. An empty list
// passes, as ESC [ m is a full reset.
bool isSGR(std::string_view esc) {
  std::string_view body;
  if (esc.starts_with("\x1b[")) body = esc.substr(2);
  else if (!esc.empty() && static_cast<unsigned char>(esc[0]) == 0x9B) body = esc.substr(1);
  else return false;
  if (body.empty() || body.back() != 'm') return false;
  body.remove_suffix(1);
  return std::all_of(body.begin(), body.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// Requires that isSGR accepted the sequence: it cuts the introducer and the final m by position,
// giving "0;31" for ESC [ 0;31 m.
std::string_view sgrParams(std::string_view esc) {
  std::size_t start = esc[0] == '\x1b' ? 2 : 1;
  return esc.substr(start, esc.size() - start - 1);
}

// Matches closing sequences as well, so Note has to ask isLinkClose before it stores one as the
// open link.
bool isLink(std::string_view esc) { return esc.starts_with("\x1b]8;"); }
bool isLinkClose(std::string_view esc) {
  return esc == "\x1b]8;;\x1b\\" || esc == "\x1b]8;;\a";
}

// What styles and link are open at a point of rendered text, so that a line can be closed and the next re-opened.
struct OpenState {
  std::string sgr;   // SGR sequences since the last full reset
  std::string link;  // the OSC 8 opening in force, if any

  // Sequences are gathered, not merged: red followed by bold is replayed as both. One like 0;31 is
  // appended too, which still replays correctly because its own reset comes in order. A link
  // replaces the one before it, as only one can be open.
  void Note(std::string_view esc) {
    if (isSGR(esc)) {
      std::string_view p = sgrParams(esc);
      if (p.empty() || p == "0") sgr.clear();
      else sgr.append(esc);
    } else if (isLink(esc)) {
      if (isLinkClose(esc)) link.clear();
      else link.assign(esc);
    }
  }
  std::string Close() const {
    std::string out;
    if (!sgr.empty()) out += "\x1b[m";
    if (!link.empty()) out += "\x1b]8;;\x1b\\";
    return out;
  }
  std::string Reopen() const { return sgr + link; }
};

}  // namespace

bool PieceReader::Next(Piece& p) {
  // Clusters queued from an earlier run go first; i_ already stands past that run, so reading on
  // before the queue is empty would put pieces out of order.
  if (ci_ < clusters_.size()) {
    p.K = Piece::Kind::Cluster;
    p.Text = clusters_[ci_++];
    p.Width = unicode::ClusterWidth(p.Text);
    return true;
  }
  if (i_ >= s_.size()) return false;
  unsigned char c = static_cast<unsigned char>(s_[i_]);
  // Runs advance by whole characters, so a 0x9B seen here is never a continuation byte: it is the 8-bit CSI.
  if (c == 0x1B || c == 0x9B) {
    std::size_t n = escapeLength(s_, i_);
    p = {Piece::Kind::Escape, s_.substr(i_, n), 0};
    i_ += n;
    return true;
  }
  if (c < 0x20 || c == 0x7F) {
    p = {Piece::Kind::Control, s_.substr(i_, 1), 0};
    ++i_;
    return true;
  }
  // A run of text up to the next escape or control.
  std::size_t j = i_;
  bool ascii = true;
  while (j < s_.size()) {
    unsigned char d = static_cast<unsigned char>(s_[j]);
    if (d == 0x1B || d < 0x20 || d == 0x7F || d == 0x9B) break;
    if (d < 0x80) {
      ++j;
      continue;
    }
    ascii = false;
    // This loop ends only if Decode reports at least one byte for malformed input too.
    j += utf8::Decode(s_, j).size;
  }
  std::string_view run = s_.substr(i_, j - i_);
  i_ = j;
  if (ascii) {
    // Each printable ASCII byte is a cluster of its own; this is the common case and needs no segmentation.
    p = {Piece::Kind::Cluster, run.substr(0, 1), 1};
    // The first byte is returned at once and the rest are queued: "abc" gives a now and leaves b
    // and c. For a single byte the spent queue is left alone, since ci_ already equals its size.
    if (run.size() > 1) {
      clusters_.clear();
      ci_ = 0;
      for (std::size_t k = 1; k < run.size(); ++k) clusters_.push_back(run.substr(k, 1));
    }
    return true;
  }
  clusters_ = unicode::Graphemes(run);
  ci_ = 0;
  // The queue has just been filled, so this call normally returns its first cluster from the
  // branch at the top.
  return Next(p);
}

// Has to classify bytes as PieceReader does, because Truncate decides with Width whether to cut
// and then counts with the reader.
int Width(std::string_view s) {
  // The hot path of every layout and of the renderer: escapes are skipped and ASCII counted without building
  // pieces; only runs of non-ASCII text are segmented into clusters.
  int w = 0;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Counted before looking at what follows: in e plus a combining acute, e gives 1 here and
      // the mark is then measured as its own run, adding 0.
      ++w;
      ++i;
    } else if (c == 0x1B || c == 0x9B) {
      i += escapeLength(s, i);
    } else if (c < 0x80) {
      ++i;
    } else {
      std::size_t j = i;
      while (j < n) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x80) {
          if (d < 0x20 || d == 0x7F || d == 0x1B) break;
          ++j;
          continue;
        }
        if (d == 0x9B) break;
        j += utf8::Decode(s, j).size;
      }
      if (j == i) {
        i += escapeLength(s, i);  // a lone 0x9B at a character start
        continue;
      }
      for (std::string_view cl : unicode::Graphemes(s.substr(i, j - i))) w += unicode::ClusterWidth(cl);
      i = j;
    }
  }
  return w;
}

// With "hello", width 4 and the one-column tail, the budget is 3: "hel" uses it up, the next l
// would make 4, so the tail is written there and the last letters are dropped.
std::string Truncate(std::string_view s, int width, std::string_view tail) {
  // Tested before the width, so text made only of escapes comes back whole even at width 0.
  if (Width(s) <= width) return std::string(s);
  if (width <= 0) return {};
  int tw = Width(tail);
  // A tail that cannot fit is left out, and the text then gets the full width.
  if (tw > width) tail = {}, tw = 0;
  int budget = width - tw;
  std::string out;
  out.reserve(s.size());
  int used = 0;
  bool cut = false;
  PieceReader r(s);
  Piece p;
  while (r.Next(p)) {
    if (p.K == Piece::Kind::Escape) {
      out.append(p.Text);
      continue;
    }
    // After the cut no later cluster is let in, even one narrow enough to fit; only the escapes
    // handled above still pass.
    if (cut) continue;
    if (used + p.Width > budget) {
      cut = true;
      out.append(tail);
      continue;
    }
    out.append(p.Text);
    used += p.Width;
  }
  if (!cut) out.append(tail);
  return out;
}

std::string Cut(std::string_view s, int width) { return Truncate(s, width, ""); }

std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  PieceReader r(s);
  Piece p;
  while (r.Next(p))
    if (p.K == Piece::Kind::Cluster) out.append(p.Text);
  return out;
}

std::string CutLeft(std::string_view s, int columns) {
  std::string out;
  out.reserve(s.size());
  int col = 0;
  PieceReader r(s);
  Piece p;
  while (r.Next(p)) {
    // Escapes in the dropped part are kept, so a colour opened there still applies to what
    // remains.
    if (p.K == Piece::Kind::Escape || col >= columns) {
      out.append(p.Text);
      col += p.Width;
      continue;
    }
    int end = col + p.Width;
    // Cutting one column from a cluster at columns 0 and 1 gives end 2, hence one blank, so later
    // text keeps its position.
    if (end > columns) out.append(static_cast<std::size_t>(end - columns), ' ');
    col = end;
  }
  return out;
}

std::vector<std::string> Columns(std::string_view s) {
  std::vector<std::string> out;
  PieceReader r(s);
  Piece p;
  while (r.Next(p)) {
    // Zero-width clusters are skipped too, otherwise an index in the result would no longer equal
    // a column.
    if (p.K != Piece::Kind::Cluster || p.Width == 0) continue;
    out.emplace_back(p.Text);
    for (int k = 1; k < p.Width; ++k) out.emplace_back();
  }
  return out;
}

// Text is gathered into word until a blank, a newline or the end, and flushWord then decides which
// line it belongs on. At width 10, "the quick" fills 9 columns; "brown" would need 9 + 1 + 5, so
// the line breaks and the pending blank is dropped.
std::vector<std::string> Wrap(std::string_view s, int width) {
  if (width < 1) width = 1;
  std::vector<std::string> lines;
  OpenState state;
  std::string line;
  int lineW = 0;
  struct Part {
    std::string_view text;
    int width;
    bool esc;
  };
  // Escapes wait here in order with the clusters, because the line they land on is unknown until
  // the word is complete.
  std::vector<Part> word;
  int wordW = 0;
  int spaces = 0;

  // An escape is noted only when written to a line. Noting it when read would make a break before
  // the word close and reopen a style the finished line never had.
  auto emit = [&](std::string_view t, bool esc) {
    line.append(t);
    if (esc) state.Note(t);
  };
  auto breakLine = [&] {
    line += state.Close();
    lines.push_back(std::move(line));
    line = state.Reopen();
    lineW = 0;
  };
  auto flushWord = [&] {
    if (word.empty() && spaces == 0) return;
    // A word made only of escapes has wordW 0 and never forces a break, and an empty line is never
    // broken, which would leave a blank line first.
    if (wordW > 0 && lineW > 0 && lineW + spaces + wordW > width) {
      breakLine();
      spaces = 0;
    }
    // Blanks beyond the edge are not written: at width 5 a sixth leading blank finds lineW 5 and
    // becomes zero.
    if (lineW + spaces > width) spaces = std::max(0, width - lineW);
    line.append(static_cast<std::size_t>(spaces), ' ');
    lineW += spaces;
    spaces = 0;
    for (const Part& part : word) {
      // Splits a word wider than the line: in "abcdefghij" at width 4, e finds the line full and
      // starts the next. The lineW > 0 test lets a wide cluster at width 1 take a line by itself
      // instead of breaking without end.
      if (!part.esc && lineW + part.width > width && lineW > 0) breakLine();
      emit(part.text, part.esc);
      lineW += part.width;
    }
    word.clear();
    wordW = 0;
  };

  PieceReader r(s);
  Piece p;
  while (r.Next(p)) {
    if (p.K == Piece::Kind::Control && p.Text == "\n") {
      if (word.empty()) spaces = 0;
      flushWord();
      breakLine();
      continue;
    }
    if (p.K == Piece::Kind::Cluster && p.Text == " ") {
      // The finished word is placed before the new blank is counted, so the blank belongs to
      // whatever follows it.
      flushWord();
      ++spaces;
      continue;
    }
    word.push_back({p.Text, p.Width, p.K == Piece::Kind::Escape});
    wordW += p.Width;
  }
  if (word.empty()) spaces = 0;
  flushWord();
  line += state.Close();
  // Pushed even when empty, so empty input gives one empty line and a trailing newline gives an
  // empty last line.
  lines.push_back(std::move(line));
  return lines;
}

std::string PadRight(std::string_view s, int width) {
  std::string out(s);
  int w = Width(s);
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

std::string PadLeft(std::string_view s, int width) {
  int w = Width(s);
  std::string out;
  if (w < width) out.assign(static_cast<std::size_t>(width - w), ' ');
  out.append(s);
  return out;
}

std::string Center(std::string_view s, int width) {
  int room = std::max(0, width - Width(s));
  std::string out(static_cast<std::size_t>(room / 2), ' ');
  out.append(s);
  out.append(static_cast<std::size_t>(room - room / 2), ' ');
  return out;
}

int CaretColumn(std::string_view s, std::size_t caret) {
  // OffsetOf turns the code point index into a byte offset, and the text before it is measured.
  return Width(s.substr(0, utf8::OffsetOf(s, caret)));
}

std::size_t ColumnCaret(std::string_view s, int column) {
  int col = 0;
  std::size_t cp = 0;
  for (std::string_view c : unicode::Graphemes(s)) {
    int w = unicode::ClusterWidth(c);
    // Either column of a wide cluster selects it, while a zero-width cluster is passed over and
    // only adds its code points to cp.
    if (column < col + std::max(w, 1) && w > 0) return cp;
    col += w;
    cp += utf8::Count(c);
  }
  return cp;
}

std::string Fill(std::string_view line, int width, const Style& style) {
  bool bgSet = style.Bg.IsSet(), fgSet = style.Fg.IsSet();
  if (!bgSet && !fgSet) return std::string(line);
  auto colours = [&](bool bg, bool fg) {
    std::string p;
    if (bg && bgSet) AppendColorParams(p, style.Bg, 40);
    if (fg && fgSet) AppendColorParams(p, style.Fg, 30);
    return p.empty() ? std::string() : "\x1b[" + p + "m";
  };
  std::string both = colours(true, true);
  std::string out = both;
  out.reserve(line.size() + both.size() * 4 + static_cast<std::size_t>(std::max(width, 0)) + 8);
  int w = 0;
  PieceReader r(line);
  Piece p;
  while (r.Next(p)) {
    out.append(p.Text);
    w += p.Width;
    // The sequence has already been copied, so the row colours added below come after its reset
    // and win.
    if (p.K != Piece::Kind::Escape || !isSGR(p.Text)) continue;
    std::string_view params = sgrParams(p.Text);
    // These flags describe the state after the whole sequence, so later parameters override
    // earlier ones: 0;31 sets both, then 31 clears fgReset, and only the background is applied
    // again.
    bool bgReset = false, fgReset = false;
    if (params.empty()) {
      bgReset = fgReset = true;
    } else {
      // Walk the parameters; colour forms carry sub-parameters that must be skipped, not read as codes.
      std::vector<int> v;
      std::size_t start = 0;
      for (std::size_t k = 0; k <= params.size(); ++k) {
        if (k == params.size() || params[k] == ';' || params[k] == ':') {
          int n = 0;
          // The cap keeps a long digit string from overflowing int; an empty parameter comes out
          // as 0, a reset.
          for (std::size_t q = start; q < k; ++q) n = std::min(n * 10 + (params[q] - '0'), 100000);
          v.push_back(n);
          start = k + 1;
        }
      }
      for (std::size_t k = 0; k < v.size(); ++k) {
        int n = v[k];
        if (n == 0) bgReset = fgReset = true;
        else if (n == 39) fgReset = true;
        else if (n == 49) bgReset = true;
        else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) fgReset = false;
        else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) bgReset = false;
        else if (n == 38 || n == 48 || n == 58) {
          if (n == 38) fgReset = false;
          if (n == 48) bgReset = false;
          // Steps over 38;5;n by 2 and 38;2;r;g;b by 4, so that a component of 49, say, is not
          // taken for a background reset.
          if (k + 1 < v.size()) k += v[k + 1] == 5 ? 2 : v[k + 1] == 2 ? 4 : 1;
        }
      }
    }
    out += colours(bgReset, fgReset);
  }
  if (w < width) {
    // The reset keeps attributes left on by the line, such as underline, from running into the
    // padding.
    out += "\x1b[m";
    out += both;
    out.append(static_cast<std::size_t>(width - w), ' ');
  }
  out += "\x1b[m";
  return out;
}

}  // namespace qel::tui
