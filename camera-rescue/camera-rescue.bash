# bash completion for camera-rescue: its options, the values of --format, --camera-date and
# --jobs, folders after --out, files after --report, and files and folders for the paths. Installed as
# share/bash-completion/completions/camera-rescue, where bash-completion loads it on first use.

_camera_rescue() {
    local cur prev words cword
    _init_completion -s || return

    case $prev in
        --format)
            COMPREPLY=($(compgen -W 'png jpeg native' -- "$cur"))
            return ;;
        --camera-date)
            COMPREPLY=($(compgen -W 'keep leave-out' -- "$cur"))
            return ;;
        -o | --out)
            _filedir -d
            return ;;
        --report)
            _filedir
            return ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "$(_ncpus)" -- "$cur"))
            return ;;
        --dc20 | --quality | -h | --help | -V | --version)
            return ;;
    esac

    # --name=value (split by _init_completion -s): $prev is the name, $cur the value.
    $split && return

    # After "--" every word is a path.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir; return; }
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--jobs --out --format --png --quality --camera-jpeg --classic --camera-date --dc20 --force
            --dry-run --report --quiet --info --help --version -j -o -q -h -V --' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _camera_rescue camera-rescue
