#!/usr/bin/env bash
# Fails when a package reaches above its links. A package may use only the packages it links, directly or through
# them; the linker does not enforce that for static libraries, so without this check an upward call or include
# works until the day someone builds the lower package alone. Three things are checked:
#   - the links between qel_ targets form no cycle;
#   - no file of a package includes a header of a package it does not link (a file belongs to the package of the
#     deepest package folder above it; tests and the helpers only tests include are exempt, their executables
#     link more);
#   - no object of a package's archive needs a symbol that only an archive it does not link defines.
# The graph comes from CMake: qel_layers.txt, written by cmake/qel.cmake at configure time.
#
#   layer-check.sh BUILD_DIR | BUILD_DIR/qel_layers.txt
#   layer-check.sh --self-test      the check run on a made-up tree, to show that it catches what it should
#
# Only bash, coreutils, find, grep, (m)awk and binutils: it runs wherever the project builds.
# shellcheck disable=SC2016  # the awk programs are meant to be single-quoted
set -euo pipefail
export LC_ALL=C
NM=${NM:-nm}

# File kinds. A header counts only when code reaches it; tests and fuzzers are never a package's own code.
header_re='\.(h|hh|hpp|hxx|inc|ipp|tcc)$'
source_re='\.(c|cc|cpp|cxx)$'
exempt_re='_(test|fuzzer)\.[A-Za-z]+$'

# Package folders as the CMakeLists.txt files under src name them, so that a folder left out of this
# configuration (QEL_PACKAGES) still owns its headers.
scan_folders() {
  find "$1" -name CMakeLists.txt -print0 | xargs -0 -r awk '
    function emit(   dir, t, m) {
      dir = file; sub(/\/CMakeLists\.txt$/, "", dir); t = text
      while (match(t, /qel_add_package[ \t]*\([ \t]*[A-Za-z0-9_]+/)) {
        m = substr(t, RSTART, RLENGTH); sub(/.*\([ \t]*/, "", m)
        print "scanned\tqel_" m "\t" dir
        t = substr(t, RSTART + RLENGTH)
      }
    }
    FNR == 1 { if (file != "") emit(); file = FILENAME; text = "" }
    { sub(/^[ \t]*#.*/, ""); sub(/[ \t]#.*/, ""); text = text " " $0 }
    END { if (file != "") emit() }'
}

# Reads the layers and the scanned folders; writes closure.txt (target, each target it reaches, itself included),
# folders.txt (folder relative to src, its package) and archives.txt. Prints cycles and ambiguous folders.
graph() {
  awk -F'\t' -v tmp="$1" '
    function rel(dir) {
      if (dir == src) return "."
      if (index(dir, src "/") == 1) return substr(dir, length(src) + 2)
      return ""
    }
    function visit(n,   i, d, j, cycle) {
      color[n] = 1; path[++depth] = n
      for (i = 1; i <= ndeps[n]; i++) {
        d = dep[n, i]
        if (!(d in kind)) continue
        if (color[d] == 1) {
          for (j = depth; path[j] != d; j--) {}
          cycle = path[j]
          for (j++; j <= depth; j++) cycle = cycle " -> " path[j]
          print "the links form a cycle: " cycle " -> " d
          bad = 1
        } else if (color[d] == 0) {
          visit(d)
        }
      }
      depth--; color[n] = 2
    }
    # A link to a target this configuration left out still counts; only its own links are unknown.
    function reach(s, n,   i, d) {
      for (i = 1; i <= ndeps[n]; i++) {
        d = dep[n, i]
        if (!((s, d) in seen)) { seen[s, d] = 1; print s, d > (tmp "/closure.txt"); if (d in kind) reach(s, d) }
      }
    }
    $1 == "src" { src = $2; next }
    $1 == "static" || $1 == "interface" {
      kind[$2] = $1; order[++n] = $2
      ndeps[$2] = split($5, parts, " ")
      for (i = 1; i <= ndeps[$2]; i++) dep[$2, i] = parts[i]
      if ($1 == "static") print $2 "\t" $4 > (tmp "/archives.txt")
      if ($3 != "-" && (r = rel($3)) != "") {
        if ((r in cmake) && cmake[r] != $2) { print "src/" r " holds two packages, " cmake[r] " and " $2 ": a folder must belong to one"; bad = 1 }
        cmake[r] = $2
      }
      next
    }
    $1 == "scanned" {
      if ((r = rel($3)) == "") next
      if ((r in scanned) && scanned[r] != $2 && !(r in cmake)) { print "src/" r " holds two packages, " scanned[r] " and " $2 ": a folder must belong to one"; bad = 1 }
      scanned[r] = $2
    }
    END {
      if (src == "") { print "no src line in the layers file"; exit 2 }
      printf "" > (tmp "/closure.txt"); printf "" > (tmp "/archives.txt")
      for (i = 1; i <= n; i++) if (!color[order[i]]) visit(order[i])
      for (i = 1; i <= n; i++) { s = order[i]; seen[s, s] = 1; print s, s > (tmp "/closure.txt"); reach(s, s) }
      for (r in scanned) if (!(r in cmake)) cmake[r] = scanned[r]
      for (r in cmake) print r "\t" cmake[r] > (tmp "/folders.txt")
      exit bad
    }' "${@:2}"
}

# Prints every include of a header of a package that the including file's package does not link.
includes() {
  local tmp=$1 src=$2
  (cd "$src" && find . -type f | sed 's|^\./||') > "$tmp/all.txt"
  grep -E "$header_re|$source_re" "$tmp/all.txt" > "$tmp/code.txt" || true
  # grep answers 1 for a batch without includes, which is no error.
  (cd "$src" || exit 2
   tr '\n' '\0' < "$tmp/code.txt" |
     xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' || [ $? = 123 ]) > "$tmp/includes.txt"
  awk -v header_re="$header_re" -v exempt_re="$exempt_re" -v tmp="$tmp" '
    function dirname(p) { return sub(/\/[^\/]*$/, "", p) ? p : "" }
    function clean(p,   n, i, k, part, out) {
      n = split(p, part, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "." || part[i] == "") continue
        if (part[i] == "..") { if (k == 0) return ""; k--; continue }
        out[++k] = part[i]
      }
      p = out[1]; for (i = 2; i <= k; i++) p = p "/" out[i]
      return p
    }
    function owner(p) {
      for (p = dirname(p); p != ""; p = dirname(p)) if (p in folder) return folder[p]
      return ("." in folder) ? folder["."] : ""
    }
    FILENAME == ARGV[1] { split($0, f, "\t"); folder[f[1]] = f[2]; next }
    FILENAME == ARGV[2] { clo[$1, $2] = 1; next }
    FILENAME == ARGV[3] { have[$0] = 1; next }
    FILENAME == ARGV[4] { code[++ncode] = $0; next }
    {
      i = index($0, ":"); file = substr($0, 1, i - 1); rest = substr($0, i + 1)
      i = index(rest, ":"); line = substr(rest, 1, i - 1); text = substr(rest, i + 1)
      if (!match(text, /["<][^">]+[">]/)) next
      name = substr(text, RSTART + 1, RLENGTH - 2); quote = substr(text, RSTART, 1)
      # A quoted include looks beside the file first, then in the include root, src.
      target = ""
      if (quote == "\"") { d = dirname(file); c = clean(d == "" ? name : d "/" name); if (c in have) target = c }
      if (target == "") { c = clean(name); if (c in have) target = c }
      if (target == "") next
      k = ++nedge[file]; edge[file, k] = target; eline[file, k] = line; ename[file, k] = name
      includers[target]++
    }
    END {
      # A file counts when code that is not a test reaches it: every non-test source, every header nobody
      # includes, and what they include. What only tests reach is a test helper.
      for (i = 1; i <= ncode; i++) {
        p = code[i]
        if (p ~ exempt_re) continue
        if (p !~ header_re || !(p in includers)) { queue[++tail] = p; reached[p] = 1 }
      }
      for (head = 1; head <= tail; head++) {
        p = queue[head]
        for (k = 1; k <= nedge[p]; k++) {
          t = edge[p, k]
          if (!(t in reached)) { reached[t] = 1; queue[++tail] = t }
        }
      }
      print tail > (tmp "/checked.txt")
      for (head = 1; head <= tail; head++) {
        p = queue[head]; from = owner(p)
        if (from == "" || !((from, from) in clo)) continue
        for (k = 1; k <= nedge[p]; k++) {
          to = owner(edge[p, k])
          if (to != "" && !((from, to) in clo))
            print "src/" p ":" eline[p, k] " includes " ename[p, k] ": " from " does not link " to
        }
      }
    }' "$tmp/folders.txt" "$tmp/closure.txt" "$tmp/all.txt" "$tmp/code.txt" "$tmp/includes.txt" | sort
}

demangle() { if command -v c++filt > /dev/null; then c++filt; else cat; fi; }

# Prints every object that needs a symbol which no archive of its package's links defines but another qel_
# archive defines strongly. Weak and unique symbols (W V u) are the copies of inline code headers make, so they
# satisfy a need but never reveal one.
symbols() {
  local tmp=$1 name archive
  mkdir "$tmp/nm" "$tmp/nmerr"
  while IFS=$'\t' read -r name archive; do
    if [ ! -f "$archive" ]; then
      echo "missing archive $archive of $name: build the libraries before running the check" > "$tmp/nmerr/$name"
      continue
    fi
    ("$NM" -P -g "$archive" > "$tmp/nm/$name" 2> /dev/null || echo "$NM failed on $archive" > "$tmp/nmerr/$name") &
  done < "$tmp/archives.txt"
  wait
  # A missing archive fails the check, but the others are still worth checking against each other.
  if [ -n "$(ls "$tmp/nmerr")" ]; then cat "$tmp"/nmerr/*; fi
  [ -n "$(ls "$tmp/nm")" ] || return 0
  awk '
    FILENAME == ARGV[1] { clo[$1, $2] = 1; links[$1] = links[$1] " " $2; next }
    FNR == 1 { lib = FILENAME; sub(/.*\//, "", lib) }
    NF >= 2 && $2 ~ /^[A-Za-z?]$/ {
      s = $1; t = $2
      if (t == "U") { n++; ulib[n] = lib; uobj[n] = obj; usym[n] = s }
      else if (t ~ /^[TDBR]$/) { if (!((lib, s) in where)) strong[s] = strong[s] " " lib; where[lib, s] = obj; def[lib, s] = 1 }
      else if (t != "w" && t != "v") def[lib, s] = 1
      next
    }
    /\]:$/ { obj = $0; sub(/\]:$/, "", obj); sub(/.*\[/, "", obj) }
    END {
      for (i = 1; i <= n; i++) {
        s = usym[i]; l = ulib[i]
        if (!(s in strong) || ((l, s) in def)) continue
        m = split(links[l], reach, " "); ok = 0
        for (j = 1; j <= m && !ok; j++) if ((reach[j], s) in def) ok = 1
        if (ok) continue
        split(strong[s], by, " "); p = by[1]
        key = l SUBSEP uobj[i] SUBSEP p
        if (!(key in count) || s < first[key]) { first[key] = s; firstobj[key] = where[p, s] }
        count[key]++
      }
      for (key in count) {
        split(key, k, SUBSEP)
        more = count[key] > 1 ? " (and " (count[key] - 1) " more)" : ""
        print k[1] "(" k[2] ") uses " first[key] more ", defined in " k[3] "(" firstobj[key] "): " k[1] " does not link " k[3]
      }
    }' "$tmp/closure.txt" "$tmp"/nm/* | sort | demangle
}

check() {
  local layers=$1 src tmp out status=0
  [ -d "$layers" ] && layers=$layers/qel_layers.txt
  if [ ! -f "$layers" ]; then
    echo "no $layers: configure the build first" >&2
    return 2
  fi
  src=$(awk -F'\t' '$1 == "src" { print $2; exit }' "$layers")
  if [ ! -d "$src" ]; then
    echo "$layers names no source folder: reconfigure the build" >&2
    return 2
  fi
  tmp=$(mktemp -d "$scratch/check.XXXXXX")
  scan_folders "$src" > "$tmp/scanned.txt"

  out=$(graph "$tmp" "$layers" "$tmp/scanned.txt") || status=1
  [ -n "$out" ] && printf '%s\n' "$out"
  out=$(includes "$tmp" "$src")
  [ -n "$out" ] && { printf '%s\n' "$out"; status=1; }
  out=$(symbols "$tmp")
  [ -n "$out" ] && { printf '%s\n' "$out"; status=1; }

  if [ "$status" = 0 ]; then
    echo "layers: $(wc -l < "$tmp/archives.txt") archives, $(cat "$tmp/checked.txt") files: nothing reaches above its links"
  fi
  return "$status"
}

# A made-up tree of three packages, low, its sub-package low/deep, and high above both through an aggregate:
# first clean, then with low reaching up, then with a link cycle.
self_test() {
  local t fail=0 out
  t=$(mktemp -d "$scratch/tree.XXXXXX")
  mkdir -p "$t/src/low/deep" "$t/src/high"
  printf 'qel_add_package(low SOURCES low.cpp)\n' > "$t/src/low/CMakeLists.txt"
  printf 'qel_add_package(\n  deep SOURCES deep.cpp DEPS qel_low)\n' > "$t/src/low/deep/CMakeLists.txt"
  printf 'qel_add_package(high SOURCES high.cpp DEPS qel_all)\n' > "$t/src/high/CMakeLists.txt"
  printf 'int low();\n' > "$t/src/low/low.h"
  printf 'int deep();\n' > "$t/src/low/deep/deep.h"
  printf 'int high();\n' > "$t/src/high/high.h"
  printf '#include "low/deep/deep.h"\n#include "low/low.h"\nint deep() { return low(); }\n' > "$t/src/low/deep/deep.cpp"
  printf '#include "high/high.h"\n#include "low/deep/deep.h"\nint high() { return deep(); }\n' > "$t/src/high/high.cpp"
  # Tests of low, and a helper only they include, may use anything.
  printf '#include "high/high.h"\n' > "$t/src/low/testing_internal.h"
  printf '#include "low/testing_internal.h"\n#include "high/high.h"\nint t() { return high(); }\n' > "$t/src/low/low_test.cpp"
  printf '#include "low/low.h"\nint low() { return 1; }\n' > "$t/src/low/low.cpp"
  build_self_test() {
    local p
    for p in low low/deep high; do
      "${CXX:-c++}" -std=c++17 -c -I "$t/src" "$t/src/$p/${p##*/}.cpp" -o "$t/${p##*/}.cpp.o"
      rm -f "$t/libqel_${p##*/}.a"
      "${AR:-ar}" rcs "$t/libqel_${p##*/}.a" "$t/${p##*/}.cpp.o"
    done
  }
  layers() {
    printf 'src\t%s\n' "$t/src"
    printf 'static\tqel_low\t%s\t%s\t%s\n' "$t/src/low" "$t/libqel_low.a" "$1"
    printf 'static\tqel_deep\t%s\t%s\tqel_low\n' "$t/src/low/deep" "$t/libqel_deep.a"
    printf 'static\tqel_high\t%s\t%s\tqel_all\n' "$t/src/high" "$t/libqel_high.a"
    printf 'interface\tqel_all\t-\t-\tqel_low qel_deep\n'
  }
  expect() {  # what, output, wanted line
    if ! grep -qF -- "$3" <<< "$2"; then
      echo "self-test: $1 should report: $3"
      fail=1
    fi
  }

  build_self_test
  layers "" > "$t/layers.txt"
  if ! out=$(check "$t/layers.txt"); then
    echo "self-test: the clean tree fails:"
    printf '%s\n' "$out"
    fail=1
  fi

  printf '#include "low/low.h"\n#include "high/high.h"\n#include "low/deep/deep.h"\nint low() { return high() + deep(); }\n' \
    > "$t/src/low/low.cpp"
  build_self_test
  if out=$(check "$t/layers.txt"); then
    echo "self-test: the upward tree passes"
    fail=1
  fi
  expect "an upward include" "$out" "src/low/low.cpp:2 includes high/high.h: qel_low does not link qel_high"
  expect "an include of a sub-package" "$out" "src/low/low.cpp:3 includes low/deep/deep.h: qel_low does not link qel_deep"
  expect "an upward symbol" "$out" "qel_low(low.cpp.o) uses high(), defined in qel_high(high.cpp.o): qel_low does not link qel_high"
  expect "an upward symbol" "$out" "qel_low(low.cpp.o) uses deep(), defined in qel_deep(deep.cpp.o): qel_low does not link qel_deep"
  if grep -E 'low_test|testing_internal|qel_(high|deep) does not' <<< "$out"; then
    echo "self-test: the lines above should not be reported"
    fail=1
  fi

  layers "qel_high" > "$t/cycle.txt"
  out=$(check "$t/cycle.txt") || true
  expect "a link cycle" "$out" "the links form a cycle: qel_low -> qel_high -> qel_all -> qel_low"

  if [ "$fail" = 0 ]; then echo "self-test: the check catches an upward include, an upward symbol and a cycle"; fi
  return "$fail"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case "${1:-}" in
  --self-test) self_test ;;
  "" | -h | --help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 2 ;;
  *) check "$1" ;;
esac
