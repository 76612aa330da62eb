# bash completion for lexitally-merge(1): its options, and file names for
# the reports.  Installed as
# /usr/share/bash-completion/completions/lexitally-merge, where
# bash-completion loads it the first time lexitally-merge is completed.

_lexitally_merge() {
    local cur prev words cword
    _init_completion || return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-c --count -w --word -h --help --help-all
            -v --version' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _lexitally_merge lexitally-merge
