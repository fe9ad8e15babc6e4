#pragma once
// The one trust mark of a workbook's code (macros and notebook cells): a keyed MAC (HMAC-SHA-256) over exactly
// that code, made with this machine's secret and kept in the workbook's macro origin. A mark copied into another
// workbook does not fit that workbook's code, and the mark itself gives the secret away to no one, so code from a
// workbook made elsewhere, or changed elsewhere, runs only after the person trusts it; trusting stamps the mark, so
// the question does not come back for a workbook saved here.

#include <string>
#include <string_view>

#include "sheet/workbook.h"

namespace qel::macro {

// This machine's secret: the trimmed contents of "machine-id" in the folder when they have at least 16 characters;
// otherwise 16 random bytes are written there as 32 lower-case hexadecimal digits and a line feed (folder 0700,
// file 0600) and returned. The empty text when the folder or the file cannot be read or written.
std::string MachineIDIn(const std::string& dir);
// MachineIDIn the configuration folder.
std::string MachineID();

// The bytes the mark covers: every macro (name and source) and every notebook's code, each framed by its length.
std::string WorkbookCode(const sheet::Workbook& wb);
// The mark of the code under the secret, as 64 lower-case hexadecimal digits; empty for an empty secret.
std::string Mark(std::string_view secret, std::string_view code);
// The workbook carries the mark of its current code under this secret.
bool Trusted(const sheet::Workbook& wb, std::string_view secret);
// The person trusts the workbook's code: its origin becomes the mark, unless the secret is unknown (empty).
void Vouch(sheet::Workbook& wb, std::string_view secret);
// Lets the notebooks ask and stamp the same mark, with this machine's secret.
void AttachNotebookTrust();

}  // namespace qel::macro
