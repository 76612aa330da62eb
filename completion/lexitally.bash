# bash completion for lexitally(1): its options, and file names for the
# input file.  Installed as
# /usr/share/bash-completion/completions/lexitally, where bash-completion
# loads it the first time lexitally is completed.

_lexitally() {
    local cur prev words cword
    _init_completion || return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-c --count -w --word -l --license --history
            -h --help --help-all -v --version' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _lexitally lexitally
