// Fills the format table's XLSX row with the reader and writer at start.

#include "fileio/xlsx/xlsx.h"
#include "fileio/xlsx/writer_internal.h"
#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

void AttachXLSX() { AttachFormat(KindXLSX, importXLSX, exportXLSX); }

}  // namespace qel::fileio
