# bash completion for rpq: commands, the options of each command, and the files each argument
# takes (packs *.rpq, result logs *.log, project lists *.lst, folders for -C).

_rpq() {
    local cur prev words cword
    _init_completion || return

    local commands="codec diff list verify cat info extract insert create add delete rename mount umount
        sync help"
    local codepages="auto raw cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258
        cp874 cp932 cp936 cp949 cp950"

    # The command: the first word after rpq that is not an option; the pack: the first argument
    # after it.
    local i command="" subcommand="" nargs=0 pack="" codepage=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --codepage)
                codepage=${words[i + 1]}
                ((i++)) ;;
            -C | --directory | --list | --include | --exclude | --entry | --stdin-name | \
                -o | --output | --name | --alg | --cache-size)
                ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ $command == codec && -z $subcommand ]]; then
                    subcommand=${words[i]}
                else
                    ((nargs++ == 0)) && pack=${words[i]}
                fi ;;
        esac
    done

    # The names of the pack's entries, from `rpq list` of the pack on the line (nothing when
    # there is none or it cannot be read), quoted for the shell.
    _rpq_entries() {
        [[ -n $pack && $pack != - && -f $pack ]] || return
        local name
        while IFS= read -r name; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
        done < <("${words[0]}" list ${codepage:+--codepage "$codepage"} -- "$pack" 2>/dev/null |
            sed -E '1d; s/^ *-?[0-9]+ +-?[0-9]+ +-?[0-9]+ +-?[0-9]+  //')
    }

    # Values of options.
    case $prev in
        -C | --directory)
            _filedir -d
            return ;;
        --list)
            _filedir lst
            return ;;
        -o | --output)
            _filedir rpq
            return ;;
        --codepage)
            mapfile -t COMPREPLY < <(compgen -W "$codepages" -- "$cur")
            return ;;
        --alg)
            mapfile -t COMPREPLY < <(compgen -W "rle lzss none" -- "$cur")
            return ;;
        --entry)
            _rpq_entries
            return ;;
        --include | --exclude | --stdin-name | --name | --cache-size)
            return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-h --help --version -q --quiet -v --verbose" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    local options="-h --help"
    case $command in
        extract) options+=" -C --directory -k --keep-going --keep-old-files --include --exclude
            --entry --stdin-name --json --codepage" ;;
        insert) options+=" -C --directory --list -k --keep-going -n --dry-run --keep-unchanged
            --json --codepage" ;;
        create) options+=" -f --force --codepage" ;;
        add) options+=" -o --output -f --force --replace --name --codepage" ;;
        delete | rename) options+=" -o --output -f --force --codepage" ;;
        diff | list | verify | info) options+=" --json --codepage" ;;
        cat) options+=" --codepage" ;;
        codec) options+=" --alg -f --force" ;;
        mount) options+=" --read-only --codepage -f --foreground --recover --discard --cache-size" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    case $command in
        extract | verify | list | diff | info)
            _filedir rpq ;;
        insert)
            _filedir log ;;
        create)
            if ((nargs == 0)); then _filedir rpq; else _filedir; fi ;;
        add)
            if ((nargs == 0)); then _filedir rpq; else _filedir; fi ;;
        delete | cat)
            # Entry names follow the pack; they are not files.
            if ((nargs == 0)); then _filedir rpq; else _rpq_entries; fi ;;
        rename)
            # The old name is one of the pack's; the new one is the user's.
            if ((nargs == 0)); then _filedir rpq; elif ((nargs == 1)); then _rpq_entries; fi ;;
        mount)
            # The pack, then the folder it shows in.
            if ((nargs == 0)); then _filedir rpq; elif ((nargs == 1)); then _filedir -d; fi ;;
        umount | sync)
            # The folder a pack is mounted at: those of the mount table, then any folder.
            ((nargs == 0)) || return
            local target
            while read -r _ target _; do
                target=$(printf '%b' "$target")
                [[ $target == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$target")")
            done < <(awk '$3 == "fuse.rpq"' /proc/self/mounts 2>/dev/null)
            ((${#COMPREPLY[@]})) || _filedir -d ;;
        codec)
            [[ -z $subcommand ]] &&
                mapfile -t COMPREPLY < <(compgen -W "compress decompress" -- "$cur") ;;
    esac
} &&
    complete -F _rpq rpq
