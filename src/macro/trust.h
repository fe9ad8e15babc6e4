#pragma once
// The one trust mark of a workbook's code (macros, notebook cells, linked sources): the workbook's macro origin
// against this machine's id. Code from a workbook whose origin is empty or another machine's runs only after the
// person trusts it; trusting writes this machine's id into the origin when the id is known, so the question does
// not come back for a workbook saved here.

#include <string>
#include <string_view>

#include "sheet/workbook.h"

namespace qel::macro {

// This machine's id: the trimmed contents of "machine-id" in the folder when they have at least 16 characters;
// otherwise 16 random bytes are written there as 32 lower-case hexadecimal digits and a line feed (folder 0700,
// file 0600) and returned. The empty text when the folder or the file cannot be read or written.
std::string MachineIDIn(const std::string& dir);
// MachineIDIn the configuration folder.
std::string MachineID();

// The workbook's code was vouched for on this machine: its origin is not empty and equals the id.
bool Trusted(const sheet::Workbook& wb, std::string_view machine);
// The person trusts the workbook's code: its origin becomes the id, unless the id is unknown (empty).
void Vouch(sheet::Workbook& wb, std::string_view machine);

}  // namespace qel::macro
