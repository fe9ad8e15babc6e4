#pragma once
// Private to the locale package: the names of the languages, keyed by the language part of a tag.

#include <string_view>

#include "locale/locale.h"

namespace qel::locale::detail {

// The names of a language ("en", "de", ...), or null when the language has none.
const Names* languageNames(std::string_view language);

}  // namespace qel::locale::detail
