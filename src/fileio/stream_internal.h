#pragma once
// Pieces of the stream import that the notebook outputs and the whole-file import share.

#include "fileio/fileio.h"
#include "fileio/io.h"

namespace qel::fileio {

// The first byte that is neither blank (tab, line feed, carriage return, space) nor part of a leading UTF-8
// byte-order mark, within the first 65,536 bytes; 0 when none.
qel::Result<char> firstByte(BufReader& r);
// ImportReader without the renaming and the width fit.
qel::Result<Result> importReader(const Ctx& ctx, ByteReader& r, const Options& opts);
// Names the only sheet of a one-sheet import after sheetName of the name; a refused name leaves "Sheet1".
void nameSheet(Result& res, std::string_view name);

}  // namespace qel::fileio
