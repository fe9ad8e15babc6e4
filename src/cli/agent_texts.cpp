// The texts the program carries for agents and for Nushell. Installed copies are compared with these byte for
// byte, so a change here makes every installed copy out of date.
#include "cli/agent_internal.h"

namespace qel::cli {

// The header's extern declaration gives this constant external linkage; without that include, a
// const at namespace scope would stay private to this file and the linker would find no definition
// for other users. The view points into a string literal, so it is valid for the whole run and
// nothing has to free it. The front matter's three dashes follow the opening parenthesis directly,
// because a line break there would become the text's first byte and push the front matter off the
// first line. The text ends with one line break, also part of what is compared. Lines indented by
// four spaces are Markdown code blocks, so their indentation matters.
const std::string_view kSkillText = R"MD(---
name: qel
description: Read, change, check and share qel workbooks (.qel files) from the shell with the qel command. Use it when a task involves a .qel file, or when a spreadsheet, a table of numbers or a chart is to be built, inspected, recalculated or exported (CSV, XLSX, JSON, NUON, SQLite, HTML).
---

# Working with qel workbooks

qel is a spreadsheet that runs in a terminal. A workbook (`.qel`) holds sheets of cells and formulas, tables,
charts and nushell notebooks. Change workbooks with the `qel` command, never by editing the file's JSON: `set`
checks every entry as the screen does, saves atomically, and leaves changes that `qel diff` shows.

## Look before you read

    qel describe book.qel                 # sheets, used ranges, header rows, columns, tables, charts, names
    qel describe book.qel --format json   # the same as JSON

Read what describe points at rather than whole sheets.

## Read

    qel get book.qel B7                   # one cell as it shows: $1,200.00
    qel get book.qel B7 --input           # what was typed: =SUM(B2:B6)
    qel get book.qel Q3!A1:D40 --format json   # records named by the first row, typed values
    qel get book.qel Sales --format nuon  # a table, a named range or a table column (Sales[Amount])
    qel get book.qel A1:C9 --format json --no-header   # the first row is data; columns by letter

Typed JSON values: a plain number (3.5), text in quotes ("00123" stays text), and objects that name their type:
{"currency": 3.5}, {"percent": 0.12}, {"date": "2026-09-29"}, {"duration": "90min"}, {"size": 1500}, with
"decimals" or "format" where the cell's format differs from its type's own.

References are written as formulas write them: B7, A1:C9, whole columns (A:A), Q3!B7, 'Q3 plan'!A1:C9, a named
range, a table (Sales) or a table column (Sales[Amount]), or a sheet's name for the whole sheet. Without a sheet,
the sheet shown when the file was saved.

## Change

    qel set book.qel B7 '=SUM(B2:B6)' C7 '$3.50' --dry-run   # preview the change
    qel set book.qel B7 '=SUM(B2:B6)' C7 '$3.50'             # write it
    qel set book.qel B2 '{"date": "2026-09-29"}' --value      # a typed JSON value
    qel set book.qel --table Q3!A1 < rows.json                # records, each column formatted from its values
    qel set book.qel B7 '' --format json                      # clear a cell; the result as JSON

Inputs are what a person types, in en-US form whatever the workbook's locale: 1.5, =SUM(A1:A6), $1,200, 12%,
2026-09-29. An empty input clears the cell. Formulas use the usual spreadsheet functions (SUM, SUMIF, XLOOKUP,
FILTER, SORT, UNIQUE, LET, LAMBDA, TEXT, DATE and the rest).

`set` refuses, and changes nothing, at the first entry a cell can't take: a formula that doesn't parse, a
validation rule, a protected range (only `--force` overrides that), a cell of a spill, a pivot table or a
notebook output. Inputs that begin with two dashes go after `--`: `qel set book.qel -- A1 --x`.

Keep values' meaning: type money, percentages, dates, sizes and durations as a person would ($3.50, 12%,
2026-09-29), or give them with `--value` as typed JSON values; never as bare numbers. Write rows of records with
`--table`, which formats each column from its values.

## Check

    qel recalc book.qel                   # recalculates, saves, lists cells showing errors (exit status 1 if any)
    qel recalc book.qel --format json
    qel diff old.qel new.qel --format json

Run `recalc` after changing formulas.

## Share

    qel export book.qel out.xlsx          # every sheet, with formulas and formats
    qel export book.qel out.csv Q3!A1:D40 # values as shown, optionally of one range
    qel export book.qel out.html          # a web page in qel's look, charts as SVG
    qel export book.qel chart.html --chart 1  # one chart alone, by number or title

## Safety

Nothing runs a program or reaches the network unless a flag asks for it (`--notebooks`, `--trust`, `--wek`).
Add those only when the user wants that.

## Exit status

0 done; 1 an error on standard error (or cells showing errors for `recalc`, differing workbooks for `diff`);
2 wrong use, with the usage. Every command's `--help` prints its usage.

## The MCP server

Install it once for all workbooks:

    qel agent --install-mcp claude-code   # or codex, or claude-desktop; --print shows the entry instead

The entry runs this program's `mcp` by its full path with no workbook, so each tool takes a workbook's `path`
inside the host's project folders or the folders that `--root` adds. Don't name a workbook in the entry and don't
edit the host's configuration by hand; restart the host after installing. The tools do what the commands do, with
the same checks: `describe` without a path lists the workbooks; then `describe`, `read_range`, `write_cells` with
`dry_run`, `write_table`, `evaluate`, `list_errors`, `create_workbook`. Values go both ways with their types:
`write_cells` takes an entry's `input` or typed `value` and a `format` code, `write_table` takes `columns` and
`rows` of records or lists, and `read_range` returns typed values and each cell's shown text.
)MD";

// The NU delimiter is needed because the script itself contains a parenthesis followed by a quote,
// as in ($result.exit_code)", which would end a plain raw string early. In sheet, a wrong --send
// fails before qel starts. A null input runs qel with nothing piped in, strings and binary go in
// as they are, and other values are turned into NUON first: ls | sheet --send selection runs qel
// --pipe --to nuon --send selection on NUON text. Using complete keeps the exit code and standard
// error, so a non-zero status becomes a Nushell error, without its "qel: " prefix, before standard
// output is parsed as NUON.
const std::string_view kModuleText = R"NU(# qel.nu: tables in qel, the terminal spreadsheet, from Nushell pipelines.
#
# Install it with:
#   qel nu --install-module
# then add this line to config.nu (config nu opens it):
#   use scripts/qel.nu *

# Pipe a table into qel, edit it, and get back the table you send when quitting.
#
# The table opens as a sheet. Quit with Enter or S to send the selection or the sheet back; it comes out as a
# Nushell table with its types (sizes, durations and dates included).
@example "pick rows of a file listing and keep filtering" { ls | sheet | where size > 1kb }
@example "edit a table and get all of it back" { open data.csv | sheet --send sheet }
@example "get back the selected range, its first row naming the columns" { open data.csv | sheet --send selection }
@example "open a workbook and save what comes back as CSV" { sheet budget.qel | save picked.csv }
@example "carry on with an empty list when nothing is sent back" { try { ls | sheet } catch { [] } }
@search-terms spreadsheet table edit grid
export def sheet [
  file?: path      # a workbook or a file to open instead of the input
  --send: string   # send without asking on quitting: selection (the sheet when one cell is selected) or sheet
]: any -> any {
  let input = $in
  if $send != null and $send not-in [selection sheet] {
    error make {
      msg: $"--send ($send): sheet sends selection or sheet"
      label: { text: "selection or sheet", span: (metadata $send).span }
    }
  }
  mut args = [--pipe --to nuon]
  if $send != null { $args = ($args | append [--send $send]) }
  if $file != null { $args = ($args | append $file) }
  let kind = ($input | describe)
  let result = if $input == null {
    ^qel ...$args | complete
  } else if ($kind == "string" or $kind == "binary") {
    $input | ^qel ...$args | complete
  } else {
    $input | to nuon | ^qel ...$args | complete
  }
  if $result.exit_code != 0 {
    let text = ($result.stderr | str trim | str replace --regex '^qel: ' '')
    let msg = if ($text | is-empty) { $"qel exited with status ($result.exit_code)" } else { $text }
    let help = if $send == null {
      "nothing was sent back; quit with Enter or S to send a table"
    } else {
      $"nothing was sent back; Ctrl+Q sends the ($send)"
    }
    error make { msg: $msg, help: $help }
  }
  $result.stdout | from nuon
}

# Look at a table in qel; nothing comes back.
#
# The table stays in qel until you save or download it there.
@example "look at a file listing" { ls | sheet view }
@search-terms spreadsheet table view
export def "sheet view" []: any -> nothing {
  let input = $in
  let kind = ($input | describe)
  if ($kind == "string" or $kind == "binary") {
    $input | ^qel -
  } else {
    $input | to nuon | ^qel -
  }
}

# Open a workbook's nushell notebook in qel.
@example "open the notebook of a workbook" { sheet nu budget.qel }
@search-terms notebook spreadsheet
export def "sheet nu" [
  file?: path   # the workbook whose notebook opens
]: nothing -> nothing {
  if $file == null { ^qel nu } else { ^qel nu $file }
}
)NU";

}  // namespace qel::cli
