#!/usr/bin/env bash
# Answers the benchmark page's probes while the window runs: the page leaves
# a request in $1 (one line "mark NAME" or "stat NAME PATH"), this loop
# answers it in $1.NAME.json and removes the request. "mark" reports the
# resident and peak resident memory of the window process $2 and of its web
# process (kB), then resets both peaks to the current figure, so the next
# mark reports the peak of what ran between the two. "stat" reports a file's
# size and modification time (ms since the epoch). Runs until $2 ends.
set -u
REQ=$1
APP=$2
status_kb() {  # pid field → kB, 0 when unknown
  awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0
}
web_pid() {  # the web process the window started (a child of a child of it)
  pgrep -f WebKitWebProcess | while read -r p; do
    anc=$p
    for _ in 1 2 3 4; do
      anc=$(awk '{ print $4 }' "/proc/$anc/stat" 2>/dev/null) || break
      [ "$anc" = "$APP" ] && { echo "$p"; break 2; }
    done
  done
}
while kill -0 "$APP" 2>/dev/null; do
  if [ -f "$REQ" ]; then
    read -r kind name path <"$REQ" || true
    out="$REQ.$name.json"
    if [ "$kind" = mark ]; then
      web=$(web_pid)
      printf '{"rss":%s,"hwm":%s,"webRss":%s,"webHwm":%s,"at":%s}\n' \
        "$(status_kb "$APP" VmRSS)" "$(status_kb "$APP" VmHWM)" \
        "$( [ -n "$web" ] && status_kb "$web" VmRSS || echo 0)" "$( [ -n "$web" ] && status_kb "$web" VmHWM || echo 0)" \
        "$(date +%s%3N)" >"$out.part"
      echo 5 >"/proc/$APP/clear_refs" 2>/dev/null || true
      [ -n "$web" ] && { echo 5 >"/proc/$web/clear_refs" 2>/dev/null || true; }
    else
      if [ -e "$path" ]; then
        printf '{"size":%s,"mtime":%s}\n' "$(stat -c %s "$path")" "$(($(stat -c %.3Y "$path" | tr -d .)))" >"$out.part"
      else
        echo '{"size":null,"mtime":null}' >"$out.part"
      fi
    fi
    mv "$out.part" "$out"
    rm -f "$REQ"
  fi
  sleep 0.05
done
