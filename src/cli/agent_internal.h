#pragma once
// The pieces of qel agent and qel nu --install-module that tests reach: the carried texts, and the editing of
// agent hosts' configuration files, which must keep everything but the program's own entry as it was.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::cli {

extern const std::string_view kSkillText;
extern const std::string_view kModuleText;

// A host file's new content from its old one (empty when missing).
struct EntryEdit {
  std::string content;
  bool upToDate = false;
};
// JSON hosts: mcpServers.qel set to the server entry (typed adds "type" and "env"); the other members keep their
// bytes. "not JSON qel can add to: %w", "mcpServers isn't an object: %w".
Result<EntryEdit> jsonEntry(std::string_view old, bool typed, const std::string& command,
                            const std::vector<std::string>& args);
// Codex's TOML: the [mcp_servers.qel] table's command and args, the rest of the file as it was.
Result<EntryEdit> tomlEntry(std::string_view old, const std::string& command, const std::vector<std::string>& args);
std::string jsonShow(bool typed, const std::string& command, const std::vector<std::string>& args);
std::string tomlShow(const std::string& command, const std::vector<std::string>& args);
// The names of the other server entries that start the same command.
std::vector<std::string> otherEntries(bool toml, std::string_view content, const std::string& command);

// Writes text to path unless it already holds exactly that: whether it was written. A different file is replaced
// only with force: "%s exists and isn't this qel's %s; --force replaces it".
Result<bool> installText(const std::string& path, std::string_view text, bool force, std::string_view what);

}  // namespace qel::cli
