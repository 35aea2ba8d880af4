# bash completion for vorn: its options, the values some of them take, and
# PDF files and folders for its inputs. Installed by cmake --install as
# share/bash-completion/completions/vorn; source it to try it before.
# It needs nothing of the bash-completion package. The options are those
# of vorn --help and vorn view --help (a test checks).

_vorn() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command_options="-h --help --version -p --page --pick --menus -o --output --in-place --no-wait --json
        --preview --plug-ins --password-file -j --jobs -q --quiet --dry-run --uniform --same-size --restore
        --revisions"
    local view_options="-h --help --version --port --open -o --output --in-place --plug-ins --password-file"
    local options=$command_options
    [[ ${COMP_WORDS[1]-} == view && COMP_CWORD -gt 1 ]] && options=$view_options
    local IFS=$'\n'
    COMPREPLY=()
    case $prev in
    -p | --page)
        COMPREPLY=($(compgen -W $'all\nodd\neven\nz\nr1\n1-z' -- "$cur"))
        return
        ;;
    --pick)
        COMPREPLY=($(compgen -W $'CropPage\nBumpPageLeft\nBumpPageRight\nTrimPageLeft\nTrimPageRight\nExtendPageLeft\nExtendPageRight' -- "$cur"))
        return
        ;;
    --uniform)
        COMPREPLY=($(compgen -W $'odd-even\nall' -- "$cur"))
        [[ $cur == -* ]] || return
        ;;
    -j | --jobs | --port)
        return
        ;;
    --plug-ins)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    -o | --output | --password-file)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --preview)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[pP][nN][gG]' -- "$cur"))
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        IFS=$' \t\n'
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[pP][dD][fF]' -- "$cur"))
    if ((COMP_CWORD == 1)) && [[ view == "$cur"* ]]; then
        COMPREPLY+=(view)
    fi
    return 0
}
complete -F _vorn vorn
