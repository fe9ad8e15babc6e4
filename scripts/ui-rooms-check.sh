#!/usr/bin/env bash
# Fails when the full-screen program's rooms reach into each other. src/ui's top is the core; every folder under it
# that makes no package of its own (and is not widgets/ or testdata/) is a feature. Four rules hold:
#   - a file of the core includes no header of a feature: the core knows a feature only through what it registered;
#   - a file of one feature includes of another feature only its one public header, ui/NAME/NAME.h;
#   - and only of a feature below it in the order of scripts/ui-rooms.order (top first, every feature listed once),
#     so that no two features include each other and no circle forms among them;
#   - no two sources of one folder include each other's headers (A.cpp includes B.h and B.cpp includes A.h), the
#     folder's public header aside: what both need goes into a header of its own, or into the file that owns it.
# Tests and the helpers only tests include (*_test.*, *testing*.h) are exempt, as they are in layer-check.sh.
# The includes still waiting for their seam are listed in scripts/ui-rooms.allow, one "FILE includes HEADER" a line:
# a new one fails the check, and so does a listed one that is gone, so that the list only shrinks. "--max N" states
# the number of lines the list holds where the test is declared: a longer list fails, and so does a shorter one until
# N is lowered to its length.
#
#   ui-rooms-check.sh SRC_DIR [ALLOW_FILE [ORDER_FILE]] [--max N]
#   ui-rooms-check.sh --self-test      the check run on a made-up tree, to show that it catches what it should
set -euo pipefail
export LC_ALL=C

# Prints every include that breaks a rule, as "src/ui/FILE includes HEADER: why", sorted, without line numbers.
findings() {
  local src=$1 order=$2 ui=$1/ui feats=" " d ranks
  for d in "$ui"/*/; do
    d=${d%/}; d=${d##*/}
    case $d in widgets | testdata) continue ;; esac
    if [ -f "$ui/$d/CMakeLists.txt" ] && grep -qE '^[^#]*qel_add_package[[:space:]]*\(' "$ui/$d/CMakeLists.txt"; then
      continue
    fi
    feats+="$d "
  done
  # "NAME:RANK" for every listed feature, top first; a feature folder missing from the list, or listed twice, or a
  # listed name that is no feature folder, is a finding of its own.
  ranks=$( [ -f "$order" ] && grep -vE '^[[:space:]]*(#|$)' "$order" | awk '{ print $1 ":" NR }' | tr '\n' ' ' || true)
  for d in $feats; do
    case " $ranks" in
      *" $d:"*) ;;
      *) echo "src/ui/$d: the feature $d is missing from the order of the feature folders" ;;
    esac
  done
  for d in $ranks; do
    d=${d%%:*}
    case "$feats" in
      *" $d "*) ;;
      *) echo "src/ui/$d: listed in the order of the feature folders but no feature folder" ;;
    esac
  done
  if [ -f "$order" ]; then
    grep -vE '^[[:space:]]*(#|$)' "$order" | sort | uniq -d | sed 's|^|src/ui/|; s|$|: listed twice in the order of the feature folders|'
  fi
  (cd "$src" && find ui -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.*' ! -name '*testing*' -print0 |
    xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/[^"]+"' || [ $? = 123 ]) |
    awk -v feats="$feats" -v ranks="$ranks" '
      BEGIN {
        n = split(ranks, rs, " ")
        for (i = 1; i <= n; i++) { split(rs[i], kv, ":"); rank[kv[1]] = kv[2] + 0 }
      }
      function room(path,   rest, top) {
        rest = substr(path, 4)  # after "ui/"
        if (index(rest, "/") == 0) return "core"
        top = substr(rest, 1, index(rest, "/") - 1)
        return index(feats, " " top " ") ? top : ""
      }
      {
        i = index($0, ":"); file = substr($0, 1, i - 1)
        if (!match($0, /"ui\/[^"]+"/)) next
        hdr = substr($0, RSTART + 1, RLENGTH - 2)
        from = room(file); to = room(hdr)
        if (file !~ /\.cpp$/ || dir(file) != dir(hdr)) {
        } else if (base(hdr) != base(file) && base(hdr) != base(dir(file)) && base(file) != base(dir(file))) {
          inc[file SUBSEP hdr] = 1
        }
        if (to == "" || to == "core" || from == "" || from == to) next
        if (from == "core")
          print "src/" file " includes " hdr ": the core includes no header of the feature " to
        else if (hdr != "ui/" to "/" to ".h")
          print "src/" file " includes " hdr ": the feature " from " may include of " to " only ui/" to "/" to ".h"
        else if ((from in rank) && (to in rank) && rank[to] < rank[from])
          print "src/" file " includes " hdr ": the feature " to " sits above " from \
            " in the order of the feature folders; what both need goes into the core or a hook"
      }
      function dir(p) { sub(/\/[^\/]*$/, "", p); return p }
      function base(p) { sub(/^.*\//, "", p); sub(/\.[^.]*$/, "", p); return p }
      END {
        for (k in inc) {
          split(k, a, SUBSEP)
          owner = dir(a[1]) "/" base(a[2]) ".cpp"
          mine = dir(a[1]) "/" base(a[1]) ".h"
          if ((owner SUBSEP mine) in inc && a[1] < owner)
            print "src/" a[1] " includes " a[2] ": and src/" owner " includes " mine \
              "; what both need goes into a header of its own, or into the file that owns it"
        }
      }' | sort -u
}

check() {
  local src=$1 allow=$2 order=$3 found listed status=0
  if [ ! -d "$src/ui" ]; then
    echo "$src holds no ui folder" >&2
    return 2
  fi
  if [ ! -f "$order" ]; then
    echo "$order: no order of the feature folders" >&2
    return 2
  fi
  found=$(findings "$src" "$order")
  listed=$( [ -f "$allow" ] && grep -vE '^[[:space:]]*(#|$)' "$allow" | sort -u || true)
  # A finding is allowed when its "FILE includes HEADER" is listed; the reason after the colon is not matched.
  local new gone
  new=$(awk -F': ' 'NR == FNR { ok[$0] = 1; next } !($1 in ok)' <(printf '%s\n' "$listed") <(printf '%s\n' "$found") | grep -v '^$' || true)
  gone=$(awk -F': ' 'NR == FNR { have[$1] = 1; next } !($0 in have)' <(printf '%s\n' "$found") <(printf '%s\n' "$listed") | grep -v '^$' || true)
  if [ -n "$new" ]; then
    printf '%s\n' "$new"
    status=1
  fi
  if [ -n "$gone" ]; then
    printf '%s\n' "$gone" | sed 's/$/: listed in the allow file but no longer found; remove the line/'
    status=1
  fi
  local count
  count=$(printf '%s' "$listed" | grep -c . || true)
  if [ -n "$max" ] && [ "$count" -gt "$max" ]; then
    echo "$allow: $count lines where the test states --max $max; a new line must raise the count where the test is declared (cmake/qel.cmake)"
    status=1
  elif [ -n "$max" ] && [ "$count" -lt "$max" ]; then
    echo "$allow: $count lines where the test states --max $max; lower the count to $count (cmake/qel.cmake) so that the list can't grow back"
    status=1
  fi
  if [ "$status" = 0 ]; then
    echo "ui rooms: $count includes still listed, no new one"
  fi
  return "$status"
}

# A made-up tree: the core, two features (one with a widget package of its own) and a shared widget; first clean,
# then with the core and a feature reaching where they must not, then with an allowed line gone.
self_test() {
  local t fail=0 out
  t=$(mktemp -d "$scratch/tree.XXXXXX")
  mkdir -p "$t/src/ui/alpha/box" "$t/src/ui/beta" "$t/src/ui/widgets/draw"
  printf 'qel_add_package(box SOURCES box.cpp)\n' > "$t/src/ui/alpha/box/CMakeLists.txt"
  printf 'qel_add_package_dirs()\n' > "$t/src/ui/alpha/CMakeLists.txt"
  printf 'qel_add_package(draw SOURCES draw.cpp)\n' > "$t/src/ui/widgets/draw/CMakeLists.txt"
  : > "$t/src/ui/widgets/draw/draw.h"
  : > "$t/src/ui/alpha/box/box.h"
  : > "$t/src/ui/alpha/alpha.h"
  : > "$t/src/ui/alpha/inner.h"
  : > "$t/src/ui/beta/beta.h"
  printf '#include "ui/model.h"\n#include "ui/widgets/draw/draw.h"\n' > "$t/src/ui/core.cpp"
  : > "$t/src/ui/model.h"
  printf '#include "ui/model.h"\n#include "ui/alpha/inner.h"\n#include "ui/alpha/box/box.h"\n#include "ui/beta/beta.h"\n' \
    > "$t/src/ui/alpha/alpha.cpp"
  # Two sources of one folder, each including the other's header only through the folder's public one, or one way.
  printf '#include "ui/alpha/alpha.h"\n#include "ui/alpha/inner.h"\n' > "$t/src/ui/alpha/outer.cpp"
  printf '#include "ui/alpha/alpha.h"\n' > "$t/src/ui/alpha/inner.cpp"
  # Tests may reach anywhere.
  printf '#include "ui/beta/secret.h"\n' > "$t/src/ui/alpha/alpha_test.cpp"
  printf '#include "ui/alpha/inner.h"\n' > "$t/src/ui/core_test.cpp"
  : > "$t/allow"
  printf '# top first\nalpha\nbeta\n' > "$t/order"
  expect() {  # what, output, wanted line
    if ! grep -qF -- "$3" <<< "$2"; then
      echo "self-test: $1 should report: $3"
      fail=1
    fi
  }
  if ! out=$(check "$t/src" "$t/allow" "$t/order"); then
    echo "self-test: the clean tree fails:"
    printf '%s\n' "$out"
    fail=1
  fi

  printf '#include "ui/model.h"\n#include "ui/alpha/alpha.h"\n#include "ui/alpha/box/box.h"\n' > "$t/src/ui/core.cpp"
  printf '#include "ui/alpha/alpha.h"\n#include "ui/alpha/inner.h"\n' > "$t/src/ui/beta/beta.cpp"
  printf '#include "ui/alpha/outer.h"\n' > "$t/src/ui/alpha/inner.cpp"
  mkdir -p "$t/src/ui/gamma"
  : > "$t/src/ui/gamma/gamma.h"
  if out=$(check "$t/src" "$t/allow" "$t/order"); then
    echo "self-test: the tangled tree passes"
    fail=1
  fi
  expect "the core including a feature" "$out" "src/ui/core.cpp includes ui/alpha/alpha.h: the core includes no header"
  expect "the core including a feature's widget" "$out" "src/ui/core.cpp includes ui/alpha/box/box.h: the core includes"
  expect "a feature including another's inner header" "$out" \
    "src/ui/beta/beta.cpp includes ui/alpha/inner.h: the feature beta may include of alpha only ui/alpha/alpha.h"
  expect "two sources of a folder including each other's headers" "$out" \
    "src/ui/alpha/inner.cpp includes ui/alpha/outer.h: and src/ui/alpha/outer.cpp includes ui/alpha/inner.h"
  expect "a feature including one above it" "$out" \
    "src/ui/beta/beta.cpp includes ui/alpha/alpha.h: the feature alpha sits above beta in the order"
  expect "a feature missing from the order" "$out" "src/ui/gamma: the feature gamma is missing from the order"
  if grep -E 'alpha\.cpp includes ui/beta/beta\.h|_test|widgets' <<< "$out"; then
    echo "self-test: the lines above should not be reported"
    fail=1
  fi

  printf 'gamma\n' >> "$t/order"
  printf 'src/ui/core.cpp includes ui/alpha/alpha.h\nsrc/ui/core.cpp includes ui/alpha/box/box.h\n' > "$t/allow"
  printf 'src/ui/beta/beta.cpp includes ui/alpha/inner.h\nsrc/ui/beta/beta.cpp includes ui/alpha/gone.h\n' >> "$t/allow"
  out=$(check "$t/src" "$t/allow" "$t/order") || true
  expect "a listed include that is gone" "$out" "src/ui/beta/beta.cpp includes ui/alpha/gone.h: listed in the allow file"
  if grep -E 'core\.cpp|gamma' <<< "$out"; then
    echo "self-test: listed includes should not be reported"
    fail=1
  fi
  sed -i '/gone\.h/d' "$t/allow"
  max=2
  out=$(check "$t/src" "$t/allow" "$t/order") || true
  expect "a list longer than its stated count" "$out" "3 lines where the test states --max 2; a new line must raise"
  max=4
  out=$(check "$t/src" "$t/allow" "$t/order") || true
  expect "a list shorter than its stated count" "$out" "3 lines where the test states --max 4; lower the count to 3"
  max=

  if [ "$fail" = 0 ]; then
    echo "self-test: the check catches the core and a feature reaching into a feature, a feature including one" \
      "above it or missing from the order, two sources of a folder including each other's headers, and a stale" \
      "allowed line, and an allow list whose length differs from its stated count"
  fi
  return "$fail"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
max=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --max) max=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]+"${args[@]}"}"
case "${1:-}" in
  --self-test) self_test ;;
  "" | -h | --help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 2 ;;
  *) check "$1" "${2:-$(dirname "$0")/ui-rooms.allow}" "${3:-$(dirname "$0")/ui-rooms.order}" ;;
esac
