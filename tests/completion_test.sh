#!/usr/bin/env bash
# The bash completion of rpq offers exactly the commands and options that `rpq ... --help` shows,
# and the right files for each argument.
#   completion_test.sh RPQ_BINARY RPQ_BASH
set -uo pipefail
rpq=$1
script=$2
[ -x "$rpq" ] || { echo "not an executable: $rpq" >&2; exit 2; }
rpq=$(cd "$(dirname "$rpq")" && pwd)/$(basename "$rpq")  # the tests below change folder
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is missing" >&2; exit 2; }
# shellcheck disable=SC1090
source "$script"

failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}

# What completing the last of the words offers, sorted, one a line.
complete_words() {
  COMP_WORDS=(rpq "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _rpq rpq "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# One section of a command's help: "Commands" as names, "Options" as -x and --name.
help_items() {
  # shellcheck disable=SC2086
  "$rpq" $1 --help </dev/null | awk -v want="$2" '
    /^$/ { mode = ""; next }
    /^[^ ]/ { mode = ($0 == want ":") ? want : ""; next }
    mode == "Commands" && /^  [^ ]/ { print $1 }
    mode == "Options" && /^  -/ {
      for (i = 1; i <= NF && substr($i, 1, 1) == "-"; i++) { name = $i; sub(/,$/, "", name); print name }
    }' |
    sort -u
}

expect() {
  local what=$1 want=$2 got=$3
  [ -n "$want" ] || { fail "$what: the help lists nothing"; return; }
  [ "$want" = "$got" ] ||
    fail "$what: expected [$(echo $want)], completion offers [$(echo $got)]"
}

commands=$(help_items "" Commands)
expect "rpq <TAB>" "$commands" "$(complete_words "")"
expect "rpq -<TAB>" "$(help_items "" Options)" "$(complete_words -)"
for command in $commands; do
  expect "rpq $command -<TAB>" "$(help_items "$command" Options)" "$(complete_words "$command" -)"
  subcommands=$(help_items "$command" Commands)
  if [ -n "$subcommands" ]; then
    expect "rpq $command <TAB>" "$subcommands" "$(complete_words "$command" "")"
  fi
done

# Files: each argument offers its own kind, plus folders to walk into.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir folder
touch maps.rpq result.log all.lst notes.txt
# A pack with entries, whose names the completion reads with `rpq list` (the rpq on PATH).
PATH="$(dirname "$rpq"):$PATH"
src=$(mktemp -d)
trap 'rm -rf "$work" "$src"' EXIT
printf 'a' >"$src/tree.tga"
printf 'b' >"$src/rock.tga"
printf 'c' >"$src/my file.txt"
"$rpq" create folder/game.rpq "$src/tree.tga" "$src/rock.tga" "$src/my file.txt" >/dev/null 2>&1 ||
  fail "rpq create folder/game.rpq failed"
while IFS='|' read -r words want; do
  # shellcheck disable=SC2086
  got=$(complete_words $words "" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "rpq $words <TAB>: expected [$want], completion offers [$got]"
done <<'CASES'
extract|folder maps.rpq 
extract -C|folder 
extract --codepage cp1251|folder maps.rpq 
insert|folder result.log 
insert --list|all.lst folder 
insert -C out|folder result.log 
verify a.rpq|folder maps.rpq 
info|folder maps.rpq 
create|folder maps.rpq 
create new.rpq|all.lst folder maps.rpq notes.txt result.log 
add -o|folder maps.rpq 
delete|folder maps.rpq 
delete maps.rpq|
codec --alg|lzss none rle 
delete folder/game.rpq|my\ file.txt rock.tga tree.tga 
delete -o out.rpq folder/game.rpq tree.tga|my\ file.txt rock.tga tree.tga 
cat folder/game.rpq|my\ file.txt rock.tga tree.tga 
rename folder/game.rpq|my\ file.txt rock.tga tree.tga 
rename folder/game.rpq rock.tga|
extract folder/game.rpq --entry|my\ file.txt rock.tga tree.tga 
extract -C out --codepage cp1252 folder/game.rpq --entry|my\ file.txt rock.tga tree.tga 
extract --entry|
CASES

# Entry names start with what is typed.
while IFS='|' read -r words cur want; do
  # shellcheck disable=SC2086
  got=$(complete_words $words "$cur" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "rpq $words $cur<TAB>: expected [$want], completion offers [$got]"
done <<'CASES'
delete folder/game.rpq|t|tree.tga 
extract -C out folder/game.rpq --entry|r|rock.tga 
cat folder/game.rpq|my|my\ file.txt 
cat folder/game.rpq|x|
CASES

if [ "$failures" -gt 0 ]; then
  echo "$failures difference(s) between $script and $rpq --help" >&2
  exit 1
fi
echo "$script offers the commands, options and files of $rpq"
