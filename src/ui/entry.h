#pragma once
// What the model keeps of cell entry, of the cells copied and of its file on disk.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/widgets/suggest/suggest.h"

namespace qel::sheet {
class Sheet;
struct Clip;
}  // namespace qel::sheet

namespace qel::ui {

// A file's modification time (nanoseconds since the epoch) and size; the zero stamp stands for "no file".
struct stamp {
  std::int64_t mod = 0;
  std::int64_t size = 0;
  bool operator==(const stamp&) const = default;
};

// The last component of the path (after the last '/' or '\').
std::string baseName(std::string_view path);
// The last component as the screen shows it: a name from a cloned or served folder may hold ESC, OSC or C1 bytes,
// which a terminal would obey, so they are taken out.
std::string shownName(std::string_view path);

// Cell entry.
struct entry {
  std::string hint;            // the message of the last failed commit, shown on the context line
  std::string prefix, suffix;  // the text before and after the caret when pointing began
  sheet::Sheet* home = nullptr;  // set only while pointing has moved to another sheet: the sheet written to
  std::int64_t tabStart = 0;     // the column where a run of Tab commits began
  bool tabbing = false;          // tabStart holds
  suggest::List assist;          // the completions of a formula being typed
};

// What Ctrl+C or Ctrl+X copied (clipcmds.cpp).
struct clipboard {
  std::shared_ptr<const sheet::Clip> clip;  // none when nothing is copied
  sheet::Sheet* sheet = nullptr;            // the sheet the cells came from
  bool cut = false;     // pasting moves the source cells
  bool marked = false;  // the status line shows the clipboard hint
  bool keep = false;    // survives the change of the current update (a paste's own)
};

}  // namespace qel::ui
