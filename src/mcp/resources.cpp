// The MCP resources: qel:// URIs of the books used last, their ranges, tables and notebook cells.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/quote.h"
#include "base/text.h"
#include "headless/describe.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "mcp/mcp_internal.h"
#include "notebook/book.h"
#include "sheet/workbook.h"

namespace qel::mcp {
namespace {

// used() trims recent to this many books: when a sixth distinct book is used, the one used longest
// ago drops out, and its resources go the next time listed() runs.
constexpr std::size_t kRecentBooks = 5;
// listResources checks this between sheets, so one sheet's tables or cells may pass it; listed()
// then cuts the joined list to exactly this length.
constexpr std::size_t kMostResources = 200;

// The unreserved characters of RFC 3986. '/' and '!' are outside the set, so escape encodes them
// and splitURI can take a raw one as a separator.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Empty pieces are kept: "/a/b" gives "", "a", "b", and an empty string gives one empty piece.
// bookURI and splitURI rely on this to carry an absolute path's leading slash there and back.
std::vector<std::string> splitSlash(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto i = s.find('/', start);
    parts.emplace_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return parts;
}

// Returns the text first and its MIME type second, the order readResource unpacks.
Result<std::pair<std::string, std::string>> rangeJSON(const sheet::Workbook& wb, std::string_view ref) {
  auto t = headless::Resolve(wb, ref);
  QEL_TRY(t);
  auto r = headless::ReadRange(*t, 0, false);
  QEL_TRY(r);
  return std::pair{headless::JSON(*r), std::string("application/json")};
}

}  // namespace

std::string escape(std::string_view s) {
  std::string out;
  // Bytes are encoded, not characters, so "é" in UTF-8 becomes %C3%A9. The unsigned type keeps
  // bytes above 127 from being formatted as negative numbers.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The last digit is at i + 2, so "%41" passes at i = 0 (2 < 3) while "%4" fails before
    // anything is read past the end.
    if (i + 2 >= s.size()) return Fail("{}: a % needs two hex digits", Quote(s));
    int a = HexDigit(s[i + 1]), b = HexDigit(s[i + 2]);
    if (a < 0 || b < 0) return Fail("{}: a % needs two hex digits", Quote(s));
    out += char(a * 16 + b);
    i += 2;
  }
  return out;
}

std::string bookURI(std::string_view path) {
  std::string out = "qel://";
  auto parts = splitSlash(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += escape(parts[i]);
  }
  return out;
}

// An empty optional means the URI has none of the known shapes, which readResource answers as not
// found; an error means the shape fits but an escape in the book's path is malformed. The tail's
// parts are returned still escaped, for resourceText to decode.
Result<std::optional<SplitURI>> splitURI(std::string_view uri) {
  constexpr std::string_view kScheme = "qel://";
  if (!uri.starts_with(kScheme)) return std::optional<SplitURI>{};
  auto parts = splitSlash(uri.substr(kScheme.size()));
  std::size_t n = parts.size();
  if (n < 2) return std::optional<SplitURI>{};
  std::size_t tail = 0;
  if (parts[n - 1].find('!') != std::string::npos) {
    tail = 1;
  } else if (n > 3 && parts[n - 3] == "notebook") {
    tail = 3;
  } else if (n >= 3 && parts[n - 2] == "table") {
    tail = 2;
  } else {
    return std::optional<SplitURI>{};
  }
  SplitURI out;
  for (std::size_t i = 0; i + tail < n; ++i) {
    auto u = unescape(parts[i]);
    QEL_TRY(u);
    if (i > 0) out.path += '/';
    out.path += *u;
  }
  out.tail.assign(parts.begin() + std::ptrdiff_t(n - tail), parts.end());
  return std::optional<SplitURI>{std::move(out)};
}

std::vector<mcpkit::Resource> listResources(const sheet::Workbook& wb, const std::string& name) {
  std::vector<mcpkit::Resource> out;
  auto d = headless::Describe(wb);
  // No more are listed than the list of every book's resources keeps, whose first they are.
  for (std::size_t i = 0; i < d.Sheets.size() && i < std::size_t(wb.Len()) && out.size() < kMostResources; ++i) {
    const auto& sd = d.Sheets[i];
    const sheet::Sheet& s = *wb.Sheet(std::int64_t(i));
    if (notebook::IsNotebook(s)) {
      std::vector<notebook::Cell> cells = notebook::NotebookCells(s);
      for (std::size_t k = 0; k < cells.size(); ++k) {
        // Skipped cells still count in k, so the number in the URI is the cell's place among all
        // cells, which is how notebookCellText looks it up.
        if (cells[k].Kind != notebook::Kind::Code) continue;
        mcpkit::Resource r;
        std::string n = std::to_string(k + 1);
        r.uri = bookURI(name) + "/notebook/" + escape(s.Name()) + "/" + n;
        r.name = name + " " + s.Name() + " cell " + n;
        r.mimeType = "text/plain";
        // Without a newline, find gives npos and substr takes the whole source.
        r.description = cells[k].Source.substr(0, cells[k].Source.find('\n'));
        out.push_back(std::move(r));
      }
      continue;
    }
    if (auto used = s.UsedRange()) {
      mcpkit::Resource r;
      // The '!' is added after escaping; an escaped one would not be recognized by splitURI.
      r.uri = bookURI(name) + "/" + escape(s.Name()) + "!" + used->String();
      r.name = name + " " + s.Name();
      r.title = s.Name() + " " + used->String();
      r.mimeType = "application/json";
      r.description = "The used range of " + s.Name() + " in " + name;
      out.push_back(std::move(r));
    }
    for (const auto& t : sd.Tables) {
      mcpkit::Resource r;
      r.uri = bookURI(name) + "/table/" + escape(t.Name);
      r.name = name + " table " + t.Name;
      r.mimeType = "application/json";
      std::string cols;
      for (const auto& c : t.Columns) cols += (cols.empty() ? "" : ", ") + c;
      r.description = "Table " + t.Name + " on " + s.Name() + ", " + t.Range + ": " + cols;
      out.push_back(std::move(r));
    }
  }
  return out;
}

// A cell's source and, for a code cell, what its last run left: "(not run)", "failed: " and why, or the NUON.
static Result<std::pair<std::string, std::string>> notebookCellText(const sheet::Workbook& wb,
                                                                    const std::string& sheetName,
                                                                    const std::string& cellPart) {
  const sheet::Sheet* s = wb.Lookup(sheetName);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(cellPart.data(), cellPart.data() + cellPart.size(), n);
  // The whole part must be a number: from_chars alone would accept "3x" as 3.
  bool read = ec == std::errc() && end == cellPart.data() + cellPart.size();
  // A missing sheet and a sheet that is no notebook both give an empty list, so the range check
  // below refuses them with the same message as a bad number.
  std::vector<notebook::Cell> cells = s != nullptr && notebook::IsNotebook(*s) ? notebook::NotebookCells(*s)
                                                                               : std::vector<notebook::Cell>{};
  if (!read || n < 1 || n > std::int64_t(cells.size()))
    return Fail("no cell {} of a notebook {}", cellPart, Quote(sheetName));
  const notebook::Cell& c = cells[std::size_t(n - 1)];
  std::string text = c.Source + "\n";
  if (c.Kind == notebook::Kind::Code) {
    notebook::OutputRef o = notebook::OutputOf(wb, c.ID);
    // This also guards the last branch: once Err is known to be empty, NUON must be set, so it can
    // be dereferenced there.
    if (!o || o->Unsaved || (!o->NUON && o->Err.empty())) {
      text += "\n(not run)\n";
    } else if (!o->Err.empty()) {
      text += "\nfailed: " + o->Err + "\n";
    } else {
      text += "\n" + *o->NUON + "\n";
    }
  }
  return std::pair<std::string, std::string>{std::move(text), "text/plain"};
}

// Tells the shapes apart by the tail's length as splitURI cut it: three parts for a notebook cell,
// two for a table, one for a range. The tail must not be empty.
Result<std::pair<std::string, std::string>> resourceText(const sheet::Workbook& wb,
                                                         const std::vector<std::string>& tail) {
  if (tail.size() == 3) {
    auto sheetName = unescape(tail[1]);
    QEL_TRY(sheetName);
    return notebookCellText(wb, *sheetName, tail[2]);
  }
  if (tail.size() == 2) {
    auto n = unescape(tail[1]);
    QEL_TRY(n);
    return rangeJSON(wb, *n);
  }
  const std::string& part = tail[0];
  auto bang = part.find('!');
  auto sheetName = unescape(part.substr(0, bang));
  QEL_TRY(sheetName);
  // The decoded sheet name is quoted again as a formula needs it, so that a name with spaces, such
  // as Q3 plan, still parses as a reference.
  return rangeJSON(wb, formula::QuoteSheet(*sheetName) + "!" + part.substr(bang + 1));
}

void Server::Impl::used(const Ctx& ctx, Book& b) {
  bool known = false;
  {
    // The lock ends with this block because refreshResources below reaches listed(), which locks
    // mu itself.
    std::lock_guard lock(mu);
    for (auto it = recent.begin(); it != recent.end(); ++it) {
      if (it->path == b.path) {
        recent.erase(it);
        known = true;
        break;
      }
    }
    // Pushing after the erase moves a known book to the back, so recent runs from the longest
    // unused to the last used.
    recent.push_back(b);
    if (recent.size() > kRecentBooks) recent.erase(recent.begin(), recent.end() - std::ptrdiff_t(kRecentBooks));
  }
  if (known) return;
  if (opts.Live) {
    refreshResources(ctx, b);
  } else {
    // Only marked here, so this call needn't read the workbook: view or scratch lists the
    // resources once it has the workbook in hand.
    b.unlisted = true;
  }
}

Status Server::Impl::view(const Ctx& ctx, const Book& b, const WorkbookFn& fn) {
  return b.backend->View(ctx, [&](sheet::Workbook& wb) -> Status {
    if (b.unlisted) listed(b, listResources(wb, b.name));
    return fn(wb);
  });
}

Status Server::Impl::scratch(const Ctx& ctx, const Book& b, const WorkbookFn& fn) {
  return b.backend->Scratch(ctx, [&](sheet::Workbook& wb) -> Status {
    if (b.unlisted) listed(b, listResources(wb, b.name));
    return fn(wb);
  });
}

void Server::Impl::refreshResources(const Ctx& ctx, const Book& fresh) {
  // Only the book just used is read again; the others' resources are as they were last listed, so that a call
  // never waits for a workbook that another call holds.
  std::vector<mcpkit::Resource> mine;
  (void)fresh.backend->View(ctx, [&](sheet::Workbook& wb) -> Status {
    mine = listResources(wb, fresh.name);
    return Ok();
  });
  listed(fresh, std::move(mine));
}

void Server::Impl::listed(const Book& fresh, std::vector<mcpkit::Resource> mine) {
  std::lock_guard lock(mu);
  // The entry is stored before the sweep, so if the book has meanwhile left recent, its entry is
  // dropped with the others.
  listedBy[fresh.path] = std::move(mine);
  std::erase_if(listedBy, [&](const auto& e) {
    return std::none_of(recent.begin(), recent.end(), [&](const Book& b) { return b.path == e.first; });
  });
  std::vector<mcpkit::Resource> listed;
  // Goes from the last used book back, so the cut to kMostResources falls on the books unused
  // longest.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (auto l = listedBy.find(it->path); l != listedBy.end()) listed.insert(listed.end(), l->second.begin(), l->second.end());
  }
  if (listed.size() > kMostResources) listed.resize(kMostResources);
  std::set<std::string> now;
  for (auto& r : listed) {
    // The URI must be copied before r is moved into AddResource below.
    now.insert(r.uri);
    if (resources.contains(r.uri)) continue;
    (void)proto->AddResource(std::move(r), [this](mcpkit::ResourceRead& rr) { return readResource(rr); });
  }
  std::vector<std::string> gone;
  for (const auto& u : resources) {
    if (!now.contains(u)) gone.push_back(u);
  }
  if (!gone.empty()) proto->RemoveResources(gone);
  resources = std::move(now);
}

Result<mcpkit::ReadResourceResult> Server::Impl::readResource(mcpkit::ResourceRead& r) {
  auto split = splitURI(r.uri);
  QEL_TRY(split);
  // The outer Result has been checked by QEL_TRY; this tests the optional inside it.
  if (!*split) return std::unexpected(mcpkit::ResourceNotFound(r.uri));
  auto b = book(r.ctx, &r.session, (*split)->path);
  QEL_TRY(b);
  std::pair<std::string, std::string> got;
  QEL_TRY(b->backend->View(r.ctx, [&](sheet::Workbook& wb) -> Status {
    auto t = resourceText(wb, (*split)->tail);
    QEL_TRY(t);
    got = std::move(*t);
    return Ok();
  }));
  mcpkit::ReadResourceResult out;
  out.contents.push_back(mcpkit::ResourceContents{r.uri, got.second, got.first, std::nullopt, nullptr});
  return out;
}

void Server::Impl::addResources() {
  // The templates share one reader with the listed resources, so a URI that was never listed is
  // read in the same way.
  auto reader = [this](mcpkit::ResourceRead& r) { return readResource(r); };
  (void)proto->AddResourceTemplate(
      {"qel://{+book}/{sheet}!{+range}", "range", "",
       "A range of a sheet as rows of values, as read_range returns it; the workbook's path and the sheet's name "
       "percent-encoded",
       "application/json", nullptr},
      reader);
  (void)proto->AddResourceTemplate(
      {"qel://{+book}/table/{name}", "table", "", "A named table, header row included", "application/json", nullptr},
      reader);
  (void)proto->AddResourceTemplate({"qel://{+book}/notebook/{sheet}/{cell}", "notebook cell", "",
                                    "A notebook cell's source, and its output as NUON or why it failed", "text/plain",
                                    nullptr},
                                   reader);
}

}  // namespace qel::mcp
