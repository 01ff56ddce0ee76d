# bash completion for sgihost: commands, each command's options, the values
# of the options that take a few, and file names for the rest.
_sgihost() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="info load save convert compare demo-picture version help"
    local common="--module --quiet -q --max-pixels --help"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --version --help" -- "$cur"))
        return
    fi
    case $prev in
        --bits) COMPREPLY=($(compgen -W "8 24 32" -- "$cur")); return ;;
        --to) COMPREPLY=($(compgen -W "sgi png pam pnm pgm ppm tif tiff jpg jpeg" -- "$cur")); return ;;
        --channels) COMPREPLY=($(compgen -W "rgb rgba" -- "$cur")); return ;;
        --png-level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
        -o|--output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module|--files-from) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --jobs|-j|--quality|--max-pixels|--size) return ;;
    esac
    local options
    case ${COMP_WORDS[1]} in
        info) options="--json --verbose -v" ;;
        load) options="--bits --to --png-level --quality" ;;
        save) options="--rle --plain --bits --bottom-up" ;;
        convert) options="--output -o --recursive -r --files-from --skip-existing --jobs -j --to --rle --plain
                          --bits --bottom-up --png-level --quality" ;;
        compare) options="--channels" ;;
        demo-picture) COMPREPLY=($(compgen -W "--size --help" -- "$cur")); return ;;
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
