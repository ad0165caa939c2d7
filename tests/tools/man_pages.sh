#!/bin/bash
# The manual pages against the programs: the version on each page is what --version prints,
# and every option and sub-command that --help lists is described on the page.
# Usage: man_pages.sh DECODE MAN_DECODE [APP MAN_APP]
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check PROGRAM PAGE WORDS...: the page's text holds each word.
check() {
  local program=$1 page=$2
  shift 2
  local text
  text=$(MANWIDTH=200 man -l "$page" 2> /dev/null) || { fail "man cannot read $page"; return; }
  local version
  version=$("$program" --version | grep -o '[0-9][0-9.]*' | head -n 1)
  grep -q "velquin $version" <<< "$text" || fail "$page does not name version $version"
  for word in "$@"; do
    grep -q -F -- "$word" <<< "$text" || fail "$(basename "$program") --help lists $word, $page does not"
  done
}

decode=$1
# The options of the usage text: every -x and --word at the start of an option line.
mapfile -t options < <("$decode" --help | grep -o -E '^ +(-[a-z]|--[a-z-]+)(, --[a-z-]+)?' |
  tr ',' '\n' | tr -d ' ')
[ "${#options[@]}" -ge 5 ] || fail "velquin-decode --help lists ${#options[@]} options"
check "$decode" "$2" "${options[@]}"

if [ $# -ge 4 ]; then
  app=$3
  mapfile -t commands < <("$app" --help | sed -n 's/^  \([a-z]\+\)\( [A-Z-]*\)\? \{2,\}.*/\1/p')
  [ "${#commands[@]}" -ge 10 ] || fail "velquin-printer-app --help lists ${#commands[@]} sub-commands"
  mapfile -t appOptions < <("$app" --help | grep -o -E '^  -[a-z]' | tr -d ' ')
  check "$app" "$4" "${commands[@]}" "${appOptions[@]}"
fi

[ "$failures" -eq 0 ] || exit 1
echo "man pages: ${#options[@]} options of velquin-decode${commands:+, ${#commands[@]} sub-commands of velquin-printer-app} described"
