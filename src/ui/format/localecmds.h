#pragma once
// The workbook's locale and decimal arithmetic: the locale picker, setting the locale as one undo step, and the
// samples each locale is shown with.

#include <string>
#include <string_view>

namespace qel::locale {
struct Locale;
}

namespace qel::ui {

class Model;
struct registry;

// 1234.56 as "#,##0.00", the sample date in the locale's date code and =ROUND(1.5, 1), joined by three spaces.
std::string localeSample(const locale::Locale& loc);
// "Numbers " + currency + ", dates " + date + ", formulas " + formula.
std::string localeDesc(const locale::Locale& loc);
// The workbook's own locale becomes the tag's (empty: follow the default) as one undo step, with its note.
void setLocale(Model& m, std::string_view tag);
// Opens the locale picker in MENU mode.
void openLocalePicker(Model& m);

}  // namespace qel::ui
