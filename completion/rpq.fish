# fish completion for rpq: commands, the options of each command, packs, logs and lists.
set -l commands codec diff list verify cat info extract insert create add delete rename mount umount sync help
set -l codepages auto raw cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258 cp874 cp932 cp936 cp949 cp950

complete -c rpq -f
complete -c rpq -s h -l help -d 'Print the help and exit'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'
complete -c rpq -s q -l quiet -d 'Print only errors and the closing summary'
complete -c rpq -s v -l verbose -d 'Also print every status line'

complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a codec -d 'Compress or decompress standard input'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a diff -d 'Compare the entries of two packs'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a list -d 'Show the directory of a pack'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Decode every entry and report damaged ones'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a info -d 'Summarize a pack'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a cat -d 'Write entries to standard output'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Unpack packs and write result.log'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a insert -d 'Rebuild the packs that result logs name'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a create -d 'Make a new pack from files and folders'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a add -d 'Add files to a pack'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a delete -d 'Remove entries from a pack'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a rename -d 'Give an entry a new name'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a mount -d 'Show a pack as a folder of files'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a umount -d 'Write a mounted pack back and unmount it'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a sync -d 'Write a mounted pack back now'
complete -c rpq -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the help of a command'
complete -c rpq -n "__fish_seen_subcommand_from help" -x -a "codec diff list verify cat info extract insert create add delete rename mount umount sync"

# Packs, logs and lists as arguments.
complete -c rpq -n "__fish_seen_subcommand_from extract verify list cat info diff create add delete rename mount" -k -a "(__fish_complete_suffix .rpq)"
complete -c rpq -n "__fish_seen_subcommand_from mount umount sync" -a "(__fish_complete_directories)"
complete -c rpq -n "__fish_seen_subcommand_from insert" -k -a "(__fish_complete_suffix .log)"
complete -c rpq -n "__fish_seen_subcommand_from create add" -F

complete -c rpq -n "__fish_seen_subcommand_from extract insert" -s C -l directory -x -a "(__fish_complete_directories)" -d 'Target directory'
complete -c rpq -n "__fish_seen_subcommand_from extract insert" -s k -l keep-going -d 'Go on when an input fails'
complete -c rpq -n "__fish_seen_subcommand_from extract insert list verify cat info diff create add delete rename mount" -l codepage -x -a "$codepages" -d 'Code page of the entry names'
complete -c rpq -n "__fish_seen_subcommand_from extract" -l keep-old-files -d 'Leave files that already exist as they are'
complete -c rpq -n "__fish_seen_subcommand_from extract" -l include -x -d 'Write only entries matching a pattern'
complete -c rpq -n "__fish_seen_subcommand_from extract" -l exclude -x -d 'Leave out entries matching a pattern'
complete -c rpq -n "__fish_seen_subcommand_from extract" -l entry -x -d 'Write the entry of this exact name'
complete -c rpq -n "__fish_seen_subcommand_from extract" -l stdin-name -x -d 'Keep the pack read from standard input as DIR/NAME'
complete -c rpq -n "__fish_seen_subcommand_from insert" -l list -r -k -a "(__fish_complete_suffix .lst)" -d 'Project list'
complete -c rpq -n "__fish_seen_subcommand_from insert" -s n -l dry-run -d 'Say what each entry would get; write nothing'
complete -c rpq -n "__fish_seen_subcommand_from insert" -l keep-unchanged -d 'Keep the stored bytes of untouched entries'
complete -c rpq -n "__fish_seen_subcommand_from create" -s f -l force -d 'Replace the pack if it exists'
complete -c rpq -n "__fish_seen_subcommand_from add delete rename" -s o -l output -r -k -a "(__fish_complete_suffix .rpq)" -d 'Write the edited pack here'
complete -c rpq -n "__fish_seen_subcommand_from add" -l replace -d 'Replace entries of the same name'
complete -c rpq -n "__fish_seen_subcommand_from add" -l name -x -d 'Entry name for the one file'
complete -c rpq -n "__fish_seen_subcommand_from diff list verify info extract insert" -l json -d 'Print a JSON document'
complete -c rpq -n "__fish_seen_subcommand_from codec" -l alg -x -a "rle lzss none" -d 'Coder'
complete -c rpq -n "__fish_seen_subcommand_from codec" -s f -l force -d 'Write to standard output even on a terminal'
complete -c rpq -n "__fish_seen_subcommand_from codec; and not __fish_seen_subcommand_from compress decompress" -a "compress decompress"
complete -c rpq -n "__fish_seen_subcommand_from mount" -l read-only -d 'Refuse every change'
complete -c rpq -n "__fish_seen_subcommand_from mount" -s f -l foreground -d 'Stay in the foreground until unmounted'
complete -c rpq -n "__fish_seen_subcommand_from mount" -l recover -d 'Take back the changes a killed mount held'
complete -c rpq -n "__fish_seen_subcommand_from mount" -l discard -d 'Remove the changes a killed mount held'
complete -c rpq -n "__fish_seen_subcommand_from mount" -l cache-size -x -d 'Memory for decoded entries, in MiB'
