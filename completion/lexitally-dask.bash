# bash completion for lexitally-dask(1): its options, host names for the
# scheduler, and file and folder names for the paths and the list.
# Installed as /usr/share/bash-completion/completions/lexitally-dask.

_lexitally_dask() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --files-from)
            _filedir
            return
            ;;
        --programs)
            _filedir -d
            return
            ;;
        --scheduler | --local | --task-size | --timeout)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-c --count -w --word --scheduler --local --files-from
            --programs --task-size --timeout -h --help -v --version' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _lexitally_dask lexitally-dask
