# Writes OUT, a C++ source that holds the text of IN. The text is cut into pieces well below the length that
# compilers guarantee for one string literal; the pieces are joined by the compiler.
file(READ ${IN} text)
string(LENGTH "${text}" size)
set(body "")
set(pos 0)
while(pos LESS size)
  string(SUBSTRING "${text}" ${pos} 8192 piece)
  string(APPEND body "    R\"qel_palettes(${piece})qel_palettes\"\n")
  math(EXPR pos "${pos} + 8192")
endwhile()
file(WRITE ${OUT}.tmp
"// Made at build time from themes.json; edit that file instead.
#include <string_view>

namespace qel::ui::theme::detail {

std::string_view EmbeddedPalettes() {
  static constexpr char text[] =
${body}    \"\";
  return {text, sizeof text - 1};
}

}  // namespace qel::ui::theme::detail
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
