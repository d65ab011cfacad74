#!/usr/bin/env bash
# Prints the folder-to-folder include graph of the source tree and fails when the folders' own
# code includes in a cycle, or when a file outside boot/ includes a boot/ header other than
# boot/services/'s. A folder is a source folder with its internal/, fixtures/ and testdata/
# subfolders. Test code (tests, fuzzers, benchmarks, test fixtures and test support) is drawn
# apart: each test program sits above the libraries it links, so its includes join no cycle,
# but the boot/ rule holds for it too.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_sources() { git ls-files -z -- '*.h' '*.hpp' '*.inc' '*.c' '*.cpp'; }
else
  list_sources() { find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.c' -o -name '*.cpp' \) -printf '%P\0'; }
fi

sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
list_sources | tr '\0' '\n' >"$sources"

# One line per include of a file of the tree: "kind from-folder to-folder from-file to-file".
edges=$(list_sources | xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' 2>/dev/null |
  awk -v sources="$sources" '
    BEGIN { while ((getline line < sources) > 0) known[line] = 1 }
    function folder(path,   n, parts, i, out) {
      n = split(path, parts, "/")
      out = ""
      for (i = 1; i < n; i++) {
        if (parts[i] == "internal" || parts[i] == "fixtures" || parts[i] == "testdata") break
        out = out (out == "" ? "" : "/") parts[i]
      }
      return out == "" ? "." : out
    }
    function test_code(path,   base) {
      base = path; sub(/.*\//, "", base)
      return base ~ /_test/ || base ~ /_(fuzz|bench)\.cpp$/ || path ~ /^bench\// ||
             path ~ /^tools\/test_support\// || path ~ /\/testing\// || path ~ /\/fake_sdl2\//
    }
    {
      file = $0; sub(/:.*/, "", file)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      if (!(target in known)) next
      from = folder(file); to = folder(target)
      print (test_code(file) ? "test" : "code"), from, to, file, target
    }')

status=0

echo "Folder include graph (folder -> folder: includes):"
awk '$1 == "code" && $2 != $3 { n[$2 " -> " $3]++ } END { for (e in n) print "  " e ": " n[e] }' <<<"$edges" | sort
echo "Includes of test code into other folders:"
awk '$1 == "test" && $2 != $3 { n[$2 " -> " $3]++ } END { for (e in n) print "  " e ": " n[e] }' <<<"$edges" | sort

# Only boot/services/ is boot's to other folders.
boot_includes=$(awk '$2 != "boot" && $5 ~ /^boot\// && $5 !~ /^boot\/services\// { print "  " $4 " includes " $5 }' <<<"$edges")
if [ -n "$boot_includes" ]; then
  echo "error: files outside boot/ include boot/ headers other than boot/services/'s:" >&2
  echo "$boot_includes" >&2
  status=1
fi

# tsort names the folders of a loop when the graph has one.
if ! loop=$(awk '$1 == "code" && $2 != $3 { print $2, $3 }' <<<"$edges" | sort -u | tsort 2>&1 >/dev/null); then
  echo "error: the folders' includes form a cycle:" >&2
  awk '{ sub(/^tsort: /, "") } /input contains a loop/ { print "folders on the loop:"; next } { print "  " $0 }' <<<"$loop" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then echo "Folder include graph: no cycle, boot/ included only through boot/services/."; fi
exit "$status"
