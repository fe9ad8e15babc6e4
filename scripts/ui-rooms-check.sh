#!/usr/bin/env bash
# Fails when the full-screen program's rooms reach into each other. src/ui's top is the core; every folder under it
# that makes no package of its own (and is not widgets/ or testdata/) is a feature. Three rules hold:
#   - a file of the core includes no header of a feature: the core knows a feature only through what it registered;
#   - a file of one feature includes of another feature only its one public header, ui/NAME/NAME.h;
#   - no two sources of one folder include each other's headers (A.cpp includes B.h and B.cpp includes A.h), the
#     folder's public header aside: what both need goes into a header of its own, or into the file that owns it.
# Tests and the helpers only tests include (*_test.*, *testing*.h) are exempt, as they are in layer-check.sh.
# The includes still waiting for their seam are listed in scripts/ui-rooms.allow, one "FILE includes HEADER" a line:
# a new one fails the check, and so does a listed one that is gone, so that the list only shrinks.
#
#   ui-rooms-check.sh SRC_DIR [ALLOW_FILE]
#   ui-rooms-check.sh --self-test      the check run on a made-up tree, to show that it catches what it should
set -euo pipefail
export LC_ALL=C

# Prints every include that breaks a rule, as "src/ui/FILE includes HEADER: why", sorted, without line numbers.
findings() {
  local src=$1 ui=$1/ui feats=" " d
  for d in "$ui"/*/; do
    d=${d%/}; d=${d##*/}
    case $d in widgets | testdata) continue ;; esac
    if [ -f "$ui/$d/CMakeLists.txt" ] && grep -qE '^[^#]*qel_add_package[[:space:]]*\(' "$ui/$d/CMakeLists.txt"; then
      continue
    fi
    feats+="$d "
  done
  (cd "$src" && find ui -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.*' ! -name '*testing*' -print0 |
    xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/[^"]+"' || [ $? = 123 ]) |
    awk -v feats="$feats" '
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
  local src=$1 allow=$2 found listed status=0
  if [ ! -d "$src/ui" ]; then
    echo "$src holds no ui folder" >&2
    return 2
  fi
  found=$(findings "$src")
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
  if [ "$status" = 0 ]; then
    echo "ui rooms: $(printf '%s' "$listed" | grep -c . || true) includes still listed, no new one"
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
  expect() {  # what, output, wanted line
    if ! grep -qF -- "$3" <<< "$2"; then
      echo "self-test: $1 should report: $3"
      fail=1
    fi
  }
  if ! out=$(check "$t/src" "$t/allow"); then
    echo "self-test: the clean tree fails:"
    printf '%s\n' "$out"
    fail=1
  fi

  printf '#include "ui/model.h"\n#include "ui/alpha/alpha.h"\n#include "ui/alpha/box/box.h"\n' > "$t/src/ui/core.cpp"
  printf '#include "ui/alpha/alpha.h"\n#include "ui/alpha/inner.h"\n' > "$t/src/ui/beta/beta.cpp"
  printf '#include "ui/alpha/outer.h"\n' > "$t/src/ui/alpha/inner.cpp"
  if out=$(check "$t/src" "$t/allow"); then
    echo "self-test: the tangled tree passes"
    fail=1
  fi
  expect "the core including a feature" "$out" "src/ui/core.cpp includes ui/alpha/alpha.h: the core includes no header"
  expect "the core including a feature's widget" "$out" "src/ui/core.cpp includes ui/alpha/box/box.h: the core includes"
  expect "a feature including another's inner header" "$out" \
    "src/ui/beta/beta.cpp includes ui/alpha/inner.h: the feature beta may include of alpha only ui/alpha/alpha.h"
  expect "two sources of a folder including each other's headers" "$out" \
    "src/ui/alpha/inner.cpp includes ui/alpha/outer.h: and src/ui/alpha/outer.cpp includes ui/alpha/inner.h"
  if grep -E 'beta\.cpp includes ui/alpha/alpha\.h|_test|widgets' <<< "$out"; then
    echo "self-test: the lines above should not be reported"
    fail=1
  fi

  printf 'src/ui/core.cpp includes ui/alpha/alpha.h\nsrc/ui/core.cpp includes ui/alpha/box/box.h\n' > "$t/allow"
  printf 'src/ui/beta/beta.cpp includes ui/alpha/inner.h\nsrc/ui/beta/beta.cpp includes ui/alpha/gone.h\n' >> "$t/allow"
  out=$(check "$t/src" "$t/allow") || true
  expect "a listed include that is gone" "$out" "src/ui/beta/beta.cpp includes ui/alpha/gone.h: listed in the allow file"
  if grep -F 'core.cpp' <<< "$out"; then
    echo "self-test: listed includes should not be reported"
    fail=1
  fi

  if [ "$fail" = 0 ]; then
    echo "self-test: the check catches the core and a feature reaching into a feature, two sources of a folder" \
      "including each other's headers, and a stale allowed line"
  fi
  return "$fail"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case "${1:-}" in
  --self-test) self_test ;;
  "" | -h | --help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 2 ;;
  *) check "$1" "${2:-$(dirname "$0")/ui-rooms.allow}" ;;
esac
