#!/usr/bin/env bash
# Checks that the C/C++ lines a change adds are formatted as .clang-format
# says (git clang-format --diff). The change is everything since a base:
# $VK_FORMAT_BASE when set, else the merge base of HEAD with origin/main
# (with main where there is no origin/main).
# Where HEAD is the base itself with nothing changed (a checkout of main),
# the change is HEAD's own commit: the base is its first parent. Where there
# is no base at all it says why it skips and passes. Exits 1 with the diff
# when changed lines are unformatted, or when they set a table field by a
# hand lua_push*/lua_setfield pair of the kinds dmScript::SetField covers.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "format check: skipped: $*"
  exit 0
}

command -v git-clang-format >/dev/null || skip "git-clang-format is not installed"
git rev-parse --git-dir >/dev/null 2>&1 || skip "not a git checkout"

if [[ -n ${VK_FORMAT_BASE:-} ]]; then
  base=$(git rev-parse --verify -q "$VK_FORMAT_BASE^{commit}") || skip "VK_FORMAT_BASE '$VK_FORMAT_BASE' is not a commit"
  what="VK_FORMAT_BASE $VK_FORMAT_BASE"
else
  main=origin/main
  git rev-parse --verify -q "$main" >/dev/null || main=main
  git rev-parse --verify -q "$main" >/dev/null || skip "no origin/main or main to take a merge base with"
  base=$(git merge-base HEAD "$main") || skip "HEAD and $main have no merge base"
  what="the merge base with $main"
fi
if [[ $base == "$(git rev-parse HEAD)" ]] && git diff --quiet HEAD --; then
  base=$(git rev-parse --verify -q "HEAD^1^{commit}") || skip "HEAD is the first commit and nothing changed"
  what="the previous commit"
fi

# A number, whole number, string or boolean pushed and set as a field of
# the table below it is what dmScript::SetField does: added lines must not
# write that pair by hand (script_fields.h itself aside).
pairs=$(git diff -U1 "$base" -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.mm' ':!engine/script/src/script/script_fields.h' | awk '
  function is_push(s) { return s ~ /lua_push(number|integer|string|lstring|literal|boolean)[ \t]*\(/ }
  function is_set(s) { return s ~ /lua_setfield[ \t]*\([ \t]*[A-Za-z_0-9]+[ \t]*,[ \t]*-2[ \t]*,/ }
  /^\+\+\+ / { file = substr($0, 7); next }
  /^@@/ { split($3, a, /[+,]/); line = a[2] - 1; prev = ""; next }
  /^-/ { next }
  /^[ +]/ {
    line++; text = substr($0, 2)
    if (substr($0, 1, 1) == "+" && is_set(text) && (is_push(prev) || (is_push(text) && index(text, "lua_push") < index(text, "lua_setfield"))))
      print file ":" line ": " text
    if (text ~ /[^ \t]/) prev = text
  }')
if [[ -n $pairs ]]; then
  echo "$pairs"
  echo "format check: fields set by a hand lua_push*/lua_setfield(L, -2, ...) pair since $what (${base:0:12}); use dmScript::SetField (script/script_fields.h)"
  exit 1
fi

out=$(git clang-format --diff --extensions c,cc,cpp,h,hpp,m,mm "$base" --)
if [[ $out == *"diff --git"* ]]; then
  echo "$out"
  echo "format check: changed lines since $what (${base:0:12}) are not formatted; run: git clang-format $base"
  exit 1
fi
echo "format check: the changed lines since $what (${base:0:12}) are formatted"
