#!/usr/bin/env bash
# The manual page of rpq keeps up with the program: every command that `rpq --help` lists has a
# "## <command>" section in the scdoc source, every option and argument that the command's own
# --help shows is written there (options as *--name*, arguments as _TYPE_ or _NAME_), and every section and
# option term the page defines still exists in the program.
#   man_options_test.sh RPQ_BINARY RPQ_1_SCD
set -euo pipefail
rpq=$1
page=$2
[ -x "$rpq" ] || { echo "not an executable: $rpq" >&2; exit 2; }
[ -r "$page" ] || { echo "cannot read: $page" >&2; exit 2; }

failures=0
commands=()  # every command path that the help lists, as "extract" or "codec compress"
fail() {
  echo "$page: $*" >&2
  failures=$((failures + 1))
}

# The help of one command as lines "cmd NAME", "opt -x", "opt --name" and "arg NAME TYPE".
help_items() {
  # shellcheck disable=SC2086  # the command path is split into words on purpose
  "$rpq" $1 --help </dev/null | awk '
    /^$/ { mode = ""; next }
    /^Commands:$/ { mode = "cmd"; next }
    /^Options:$/ { mode = "opt"; next }
    /^Arguments:$/ { mode = "arg"; next }
    /^[^ ]/ { mode = ""; next }
    mode == "cmd" && /^  [^ ]/ { print "cmd", $1 }
    mode == "arg" && /^  [^ ]/ { name = $1; sub(/\.\.\.$/, "", name); print "arg", name, name }
    mode == "opt" && /^  -/ {
      for (i = 1; i <= NF && substr($i, 1, 1) == "-"; i++) { name = $i; sub(/,$/, "", name); print "opt", name }
    }'
}

# The text of one section of the page: from the heading line to the next heading.
section() {
  awk -v heading="$1" '$0 == heading { on = 1; next } on && /^#/ { exit } on' "$page"
}

# Checks the section `heading` of the page against the help of command path `path` (empty for
# rpq itself), then each subcommand in its own section.
check_command() {
  local path=$1 heading=$2 items text kind name type
  items=$(help_items "$path") || { fail "'rpq${path:+ $path} --help' failed"; return; }
  [ -n "$items" ] || { fail "'rpq${path:+ $path} --help' lists nothing"; return; }
  text=$(section "$heading")
  if [ -z "$text" ]; then
    fail "no section \"$heading\" for 'rpq${path:+ $path}'"
    return
  fi
  while read -r kind name type; do
    case $kind in
      opt)
        # The page says once, under OPTIONS, that every command takes --help.
        if [ -n "$path" ] && { [ "$name" = -h ] || [ "$name" = --help ]; }; then
          continue
        fi
        grep -qF -- "*$name*" <<<"$text" || fail "\"$heading\" does not name option $name" ;;
      arg)
        # An argument is written by its type (_PACK_) or by its own name (_A_).
        grep -qF -e "_${type}_" -e "_${name^^}_" <<<"$text" ||
          fail "\"$heading\" does not name argument $name ($type)" ;;
      cmd)
        commands+=("${path:+$path }$name")
        check_command "${path:+$path }$name" "## ${path:+$path }$name" ;;
    esac
  done <<<"$items"
  # Option terms the page defines here must still be options of the command.
  local defined
  defined=$(grep -E '^\*-' <<<"$text" | grep -oE '\*-[-A-Za-z0-9]+\*' | tr -d '*' || true)
  for name in $defined; do
    grep -qxF "opt $name" <<<"$items" || fail "\"$heading\" defines $name, which 'rpq${path:+ $path}' lacks"
  done
}

check_command "" "# OPTIONS"

# Every command section of the page names a command that the help lists. (Not printf | grep -q:
# grep may stop reading before printf has written all, and pipefail then takes printf's SIGPIPE
# for a missing command.)
listed=$(printf '%s\n' "${commands[@]}")
while read -r heading; do
  grep -qxF -- "${heading#\#\# }" <<<"$listed" || fail "\"$heading\" names no command of rpq"
done < <(grep -E '^## ' "$page")

if [ "$failures" -gt 0 ]; then
  echo "$failures difference(s) between $page and $rpq --help" >&2
  exit 1
fi
echo "$page names every command, option and argument of $rpq"
