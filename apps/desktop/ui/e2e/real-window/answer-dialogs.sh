#!/usr/bin/env bash
# Answers the window's native file dialogs the way a user does, while the
# window runs: when $1 (the request file the page script leaves: a line
# "open" or "save", then the path) exists and a dialog window is up, it
# focuses the dialog, types the path (Ctrl+L and the path in an open dialog;
# the whole name field replaced in a save dialog), presses Enter and removes
# the request. Two more requests act on the main window itself: "size",
# then "WIDTH HEIGHT", sizes it; "keys", then key names as xdotool writes
# them ("Tab", "shift+Tab", "Return"), presses them in turn. Runs until the
# process $2 ends. Logs to standard output.
set -u
REQ=$1
APP=$2
main_window=""
while kill -0 "$APP" 2>/dev/null; do
  if [ -z "$main_window" ]; then
    main_window=$(xdotool search --onlyvisible --name '^ORVEK$' 2>/dev/null | head -n1)
  fi
  if [ -f "$REQ" ] && [ -n "$main_window" ]; then
    kind=$(sed -n 1p "$REQ")
    path=$(sed -n 2p "$REQ")
    if [ "$kind" = size ] || [ "$kind" = keys ]; then
      echo "$kind: $path"
      if [ "$kind" = size ]; then
        # shellcheck disable=SC2086 # width and height, two words
        xdotool windowsize --sync "$main_window" $path 2>/dev/null || xdotool windowsize "$main_window" $path
      else
        xdotool windowfocus --sync "$main_window" 2>/dev/null || true
        for key in $path; do
          xdotool key --clearmodifiers "$key"
          sleep 0.15
        done
      fi
      rm -f "$REQ"
      sleep 0.2
      continue
    fi
    dialog=""
    # The dialog: another visible top window of a dialog's size (a dialog
    # without a title has no name to search for; tool tips are small).
    for w in $(xdotool search --onlyvisible --classname '.' 2>/dev/null); do
      [ "$w" = "$main_window" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      [ "${WIDTH:-0}" -ge 300 ] && [ "${HEIGHT:-0}" -ge 200 ] && dialog=$w
    done
    if [ -n "$dialog" ]; then
      echo "dialog $(xdotool getwindowname "$dialog" 2>/dev/null) ($kind): $path"
      sleep 0.3
      xdotool windowfocus --sync "$dialog" 2>/dev/null || true
      if [ "$kind" = open ]; then
        xdotool key --clearmodifiers ctrl+l
      else
        xdotool key --clearmodifiers ctrl+a
      fi
      sleep 0.1
      xdotool type --delay 8 "$path"
      sleep 0.3
      xdotool key --clearmodifiers Return
      for _ in $(seq 50); do
        xdotool search --onlyvisible --classname '.' 2>/dev/null | grep -qx "$dialog" || break
        sleep 0.1
      done
      rm -f "$REQ"
    fi
  fi
  sleep 0.2
done
