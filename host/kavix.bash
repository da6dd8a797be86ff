# Bash completion for kavix: its options, its two commands, then files.
_kavix() {
  local cur prev word i command=""
  _init_completion -s || return
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    case $word in
      --) ;;
      encrypt | decrypt) command=$word; break ;;
    esac
  done
  if [[ -n $command ]]; then
    _filedir
    return
  fi
  case $prev in
    --plugin) _filedir so; return ;;
    --convert) COMPREPLY=($(compgen -W 'auto always never' -- "$cur")); return ;;
    -j | --jobs) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--plugin= --convert= --quiet --jobs= --version --help --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  else
    COMPREPLY=($(compgen -W 'encrypt decrypt' -- "$cur"))
  fi
} &&
  complete -F _kavix kavix
