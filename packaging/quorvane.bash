# bash completion for quorvane                                   -*- shell-script -*-

_quorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command=${COMP_WORDS[1]}
  local words

  if ((COMP_CWORD == 1)); then
    words="play status doctor set cache defaults history --platform --player --speed --once --headless --autostart
           --help -h --version -V"
  else
    case $command in
      play)
        case $prev in
          --speed) return ;;
          --platform)
            words="auto linux"
            ;;
          *)
            if [[ $cur != -* ]]; then
              mapfile -t COMPREPLY < <(compgen -f -- "$cur")
              return
            fi
            words="--platform --speed --help -h"
            ;;
        esac
        ;;
      status)
        words="--help -h"
        ;;
      doctor)
        words="--json --help -h"
        ;;
      set)
        case $COMP_CWORD in
          2) words="44100 48000 88200 96000 176400 192000 auto --help -h" ;;
          3) words="16 24 32 0 --help -h" ;;
          *) words="--help -h" ;;
        esac
        ;;
      cache)
        if ((COMP_CWORD == 2)); then
          words="list get forget --help -h"
        else
          words="--help -h"
        fi
        ;;
      defaults)
        if ((COMP_CWORD == 2)); then
          words="read write delete --help -h"
        elif [[ ${COMP_WORDS[2]} == write && COMP_CWORD -eq 3 ]]; then
          words="consistentGapEnabled gapDurationMs showDebugLog showSongInfo
                 showPlaybackControls showAudioFormat --help -h"
        elif [[ ${COMP_WORDS[2]} == write && COMP_CWORD -eq 4 ]]; then
          words="-bool -int -float -string -data --help -h"
        elif [[ ${COMP_WORDS[2]} == write && $prev == -bool ]]; then
          words="true false"
        elif [[ (${COMP_WORDS[2]} == read || ${COMP_WORDS[2]} == delete) && COMP_CWORD -eq 3 ]]; then
          words="consistentGapEnabled gapDurationMs showDebugLog showSongInfo
                 showPlaybackControls showAudioFormat --help -h"
        else
          words="--help -h"
        fi
        ;;
      history)
        case $prev in
          --since) words="30m 2h 1d 1w" ;;
          *) words="--since --json --summary --help -h" ;;
        esac
        ;;
      --autostart)
        ((COMP_CWORD == 2)) && words="on off"
        ;;
      *)
        case $prev in
          --platform)
            words="auto linux sim"
            ;;
          --speed | --player)
            return
            ;;
          *)
            words="--platform --player --speed --once --headless --help -h"
            ;;
        esac
        ;;
    esac
  fi
  # shellcheck disable=SC2207
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
}

complete -F _quorvane quorvane
