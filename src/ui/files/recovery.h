#pragma once
// The recovery files of unsaved work: one file-name-safe key per workbook path, files named by the key, the local
// time and a counter ("KEY-YYYYMMDD-HHMMSS[-N].qel"), created 0600 in a 0700 folder, at most 3 kept per key.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::ui {

struct recoveryFile {
  std::string path;
  std::chrono::system_clock::time_point when;  // the local time of the name
  int n = 0;                                   // the counter; 0 without one
};

// The local time as "YYYYMMDD-HHMMSS", as the names of kept files and crash reports carry it.
std::string localStamp(std::chrono::system_clock::time_point t);
// "(untitled)" for no path; else the cleaned path (backslashes as "/", no extension) percent-encoded as one path
// segment; one longer than 200 characters becomes 16 hex digits of its SHA-256, "-" and its last 183 characters.
std::string recoveryKey(std::string_view path);
// The folder ".qel-recovery" of a served root, made 0700 when create is set; anything but a real folder fails.
Result<std::string> recoveryDir(const std::string& root, bool create);
// The kept files of the key in the folder, oldest first; an unreadable folder gives none.
std::vector<recoveryFile> recoveries(const std::string& folder, const std::string& key);
// Deletes all but the newest 3 kept files of the key.
void prune(const std::string& folder, const std::string& key);

}  // namespace qel::ui
