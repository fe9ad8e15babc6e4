#pragma once
// A command's help as nu's hover gives it: a Markdown page of a description and "### " sections (Usage, Flags,
// Parameters, Input/output types, Example(s)). The reader is lenient: it takes what it recognises and skips the
// rest. From the page come the short forms the notebook shows: a typed one-line signature, a one-line summary and
// a brief usage for narrow places.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::nushell {

struct Flag {
  std::string Short;  // "-l", or empty
  std::string Long;   // "--long", or empty
  std::string Arg;    // the argument between angle brackets, without them; empty when none
  std::string Desc;
  bool operator==(const Flag&) const = default;
};

struct Param {
  std::string Name;  // as written, maybe with leading dots or a trailing "?"
  std::string Type;  // as written, or empty
  std::string Desc;
  bool operator==(const Param&) const = default;
};

struct Example {
  std::string Desc;
  std::string Code;  // lines joined with line feeds
  bool operator==(const Example&) const = default;
};

struct Help {
  std::string Name;  // maybe several words (a command and its subcommand)
  std::string Desc;  // the text before the usage section, trimmed
  std::string Usage;
  std::vector<nushell::Flag> Flags;  // page order, without --help
  std::vector<Param> Params;
  std::vector<std::string> Types;  // input and output type lines
  std::vector<Example> Examples;

  // The first paragraph of Desc on one line.
  std::string Summary() const;
  // Name, the usage's placeholders with their types, then every flag with its argument.
  std::string Signature() const;
  // Usage without its first "{flags}", on one line, with " …" when the command has flags.
  std::string Brief() const;
  // The first flag whose Long or Short is exactly name (dashes included); never for an empty name.
  std::optional<nushell::Flag> Flag(std::string_view name) const;
  // The first parameter whose name, without "." and "?" at its ends, is the word without <>()[]?. at its ends.
  std::optional<Param> param(std::string_view word) const;
};

// The page read; nullopt when no command name was found.
std::optional<Help> ParseHelp(std::string_view page);

// "oneof<string, int>" as "string|int"; any other type unchanged.
std::string typeWords(std::string_view type);
// The usage's words up to the first placeholder.
std::string commandName(std::string_view usage);
// The items in backquotes at the start of a line, and the description after them.
std::pair<std::vector<std::string>, std::string> ticked(std::string_view line);
std::vector<nushell::Flag> parseFlags(std::string_view body);
std::vector<Param> parseParams(std::string_view body);
std::vector<std::string> fenced(std::string_view body);
std::vector<Example> parseExamples(std::string_view body);

}  // namespace qel::nushell
