// Web pages in qel's look: the top panel and the whole document around the grids of a snapshot.

#include "fileio/csv_internal.h"
#include "fileio/html_internal.h"

namespace qel::fileio {

namespace {

// Points at grid cells (td elements with data-a) by click and arrow keys, lighting their column and row headers
// and showing the address and input in the panel; published as window.qelpoint for host pages.
constexpr std::string_view kPointerScript = R"js((function(){
var cur=null;
function num(l){var n=0;for(var i=0;i<l.length;i++){n=n*26+l.charCodeAt(i)-64;}return n;}
function letters(n){var s='';while(n>0){n--;s=String.fromCharCode(65+n%26)+s;n=Math.floor(n/26);}return s;}
function split(a){var m=/^([A-Z]+)([0-9]+)$/.exec(a||'');return m?[m[1],parseInt(m[2],10)]:null;}
function point(td){
if(cur){cur.classList.remove('ptr');}
document.querySelectorAll('th.on').forEach(function(h){h.classList.remove('on');});
cur=td||null;
if(!cur){return;}
cur.classList.add('ptr');
var a=cur.getAttribute('data-a'),n=document.getElementById('qel-name'),i=document.getElementById('qel-input');
if(n){n.textContent=a;}
if(i){i.textContent=cur.hasAttribute('data-f')?cur.getAttribute('data-f'):cur.textContent;}
var p=split(a),t=cur.closest('table');
if(!p||!t){return;}
t.querySelectorAll('th[data-c]').forEach(function(h){if(h.getAttribute('data-c')===p[0]){h.classList.add('on');}});
t.querySelectorAll('th[data-r]').forEach(function(h){if(h.getAttribute('data-r')===String(p[1])){h.classList.add('on');}});
}
document.addEventListener('click',function(e){
var td=e.target&&e.target.closest?e.target.closest('td[data-a]'):null;
if(td){point(td);}
});
document.addEventListener('keydown',function(e){
if(!cur){return;}
var d={ArrowLeft:[-1,0],ArrowRight:[1,0],ArrowUp:[0,-1],ArrowDown:[0,1]}[e.key];
if(!d){return;}
var p=split(cur.getAttribute('data-a')),t=cur.closest('table');
if(!p||!t){return;}
var c=num(p[0]),r=p[1];
for(var k=1;k<64;k++){
var cc=c+d[0]*k,rr=r+d[1]*k;
if(cc<1||rr<1){return;}
var n=t.querySelector('td[data-a="'+letters(cc)+rr+'"]');
if(n){point(n);n.scrollIntoView({block:'nearest',inline:'nearest'});e.preventDefault();return;}
}
});
window.qelpoint=point;
point(document.querySelector('td[data-a]'));
})();
)js";

}  // namespace

// The three texts are escaped here, so callers pass them raw. The input line starts empty because
// the pointer script fills it, and the script also replaces the name box text, when a cell is
// pointed at.
std::string HTMLPanel(std::string_view book, std::string_view name, std::string_view context) {
  return "<header class=\"panel\"><div><span class=\"book\">" + htmlEscape(book) +
         "</span><span class=\"mode\">READY</span></div><div><span class=\"namebox\" id=\"qel-name\">" +
         htmlEscape(name) + "</span><span class=\"input\" id=\"qel-input\"></span></div>" +
         "<div class=\"context\" id=\"qel-context\">" + htmlEscape(context) + "</div></header>";
}

// Only the title is escaped. The body and the extra script go in as they are, so texts inside them
// must have been escaped by whoever built them.
std::string HTMLDocument(std::string_view title, std::string_view body, std::string_view script) {
  const std::string& sheet = htmlStyleSheet();
  std::string out;
  out.reserve(sheet.size() + body.size() + kPointerScript.size() + script.size() + 512);
  out += "<!doctype html>\n";
  out += "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><meta name=\"generator\" content=\"qel\"><title>";
  out += htmlEscape(title);
  out += "</title>\n<style>\n";
  out += sheet;
  out += "</style></head>\n<body><div class=\"qel\">";
  out += body;
  out += "</div>\n<script>\n";
  // The script has to follow the body: its last statement looks up the first cell with an address
  // at once, and would find none if the grid were not parsed yet. The extra script comes after it
  // in the same element, so it can already use window.qelpoint.
  out += kPointerScript;
  out += script;
  out += "</script></body></html>\n";
  return out;
}

qel::Result<std::string> WriteHTML(ByteWriter& w, std::string_view title, const Snapshot* snap) {
  std::string body, note, context;
  // Without a snapshot the body, note and context stay empty, and the page is the panel alone.
  if (snap) {
    auto grid = HTMLGrid(*snap);
    body = std::move(grid.first);
    note = std::move(grid.second);
    context = snap->Name + "!" + snap->Range.String();
  }
  // The title serves twice, as the page title and as the book name in the panel. The name box is
  // passed empty, since the pointer script fills it on load when there is a cell.
  std::string page = HTMLDocument(title, HTMLPanel(title, "", context) + body, "");
  QEL_TRY(w.Write(page));
  return note;
}

qel::Result<ExportResult> exportHTML(const Ctx& ctx, const std::string& path, const Snapshot& snap, std::string_view) {
  std::string note;
  // The callback can only hand back a Status, so the grid's note leaves through the captured
  // variable. It is read after the status check below, when the callback's result is known to be
  // good.
  auto st = writeFile(path, [&](ByteWriter& w) -> Status {
    auto n = WriteHTML(w, snap.Name, &snap);
    if (!n) return std::unexpected(n.error());
    note = std::move(*n);
    return {};
  }, ctx.stop);
  if (!st) return std::unexpected(st.error());
  ExportResult res;
  // The row count comes from the snapshot, not from the page, so the grid's row limit does not
  // lower it; the note tells of the rows left out.
  res.Rows = snap.SpannedRows();
  if (!note.empty()) res.Notes.push_back(std::move(note));
  return res;
}

}  // namespace qel::fileio
