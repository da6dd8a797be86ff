# Bash completion for kavix: its options (anywhere before --), its two
# commands, then files: any for encrypt, .kavix files and folders for decrypt,
# and any after -o.
_kavix() {
  local cur prev word i command="" ended=""
  _init_completion -s || return
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    case $word in
      --) ended=yes ;;
      encrypt | decrypt) [[ -z $command ]] && command=$word ;;
    esac
  done
  case $prev in
    --plugin) _filedir so; return ;;
    -o | --output) _filedir; return ;;
    --convert) COMPREPLY=($(compgen -W 'auto always never' -- "$cur")); return ;;
    -j | --jobs) return ;;
  esac
  if [[ $cur == -* && -z $ended ]]; then
    COMPREPLY=($(compgen -W '--plugin= --convert= --stdout --output= --quiet --force --jobs=
      --version --help --' \
      -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  elif [[ $command == decrypt ]]; then
    _filedir kavix
  elif [[ -n $command ]]; then
    _filedir
  else
    COMPREPLY=($(compgen -W 'encrypt decrypt' -- "$cur"))
  fi
} &&
  complete -F _kavix kavix
