# bash completion for sgihost: commands, each command's options, the values
# of the options that take a few, and file names for the rest. The lists
# are those of each command's table of options ('sgihost COMMAND --help');
# the tests hold them to it.
_sgihost() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="info load save convert compare demo-picture version help"
    local common="--quiet -q --max-pixels --module --help"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --version --help" -- "$cur"))
        return
    fi
    case $prev in
        --bits) COMPREPLY=($(compgen -W "8 24 32" -- "$cur")); return ;;
        --to) COMPREPLY=($(compgen -W "sgi png pam pnm pgm ppm tif tiff jpg jpeg" -- "$cur")); return ;;
        --channels) COMPREPLY=($(compgen -W "rgb rgba" -- "$cur")); return ;;
        --png-level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
        --sampling) COMPREPLY=($(compgen -W "444 422 420" -- "$cur")); return ;;
        -o|--output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module|--files-from) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --jobs|-j|--quality|--max-pixels|--size) return ;;
    esac
    local options
    case ${COMP_WORDS[1]} in
        info) options="--verbose -v --json" ;;
        load) options="--bits --to --png-level --quality --sampling --jobs -j" ;;
        save) options="--plain --rle --bits --bottom-up --jobs -j" ;;
        convert) options="--output -o --recursive -r --files-from --null -0 --skip-existing --shard --jobs -j --to
                          --plain --rle --bits --bottom-up --png-level --quality --sampling" ;;
        compare) options="--channels" ;;
        demo-picture) options="--size" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        version) options="" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _sgihost sgihost
