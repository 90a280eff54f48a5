#!/usr/bin/env bash
# Whole-process figures of the local service, each against a baseline measured in the same run:
#   1. the hook command, start to exit with the event stored, against a jq + curl hook doing the
#      same delivery and against /bin/true (the process-spawn floor);
#   2. GET /api/state with 200 chats under load from wrk: throughput and 99th percentile, against
#      GET /api/health on the same service;
#   3. resident memory of the service holding 1,000 chats, against the same service empty;
#   4. GET /api/state while 1,000 idle and slow connections are held (by this user, then by another
#      account), against the same polls alone.
# Usage: bench/service/run.sh [build dir]   (needs hyperfine, wrk, jq, curl, python3; setpriv as root)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
# The payload copy is what users run (stripped); the build tree's binary otherwise.
bin="$build/share/varnel/payload/service/varnel-service"
[ -x "$bin" ] || bin="$build/bin/varnel-service"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
for tool in hyperfine wrk jq curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work="$(mktemp -d -t varnel-bench-XXXXXX)"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_service() {
  export HOME="$work/home-$1" VARNEL_BASE="http://127.0.0.1:$(free_port)"
  mkdir -p "$HOME"
  "$bin" serve 2>>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    curl -fs -m 1 -H 'X-Tavrin: 1' "$VARNEL_BASE/api/health" >/dev/null && return 0
    sleep 0.05
  done
  echo "service did not start" >&2
  exit 1
}
stop_service() { kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=""; }
sessions() { curl -fs -H 'X-Tavrin: 1' "$VARNEL_BASE/api/state" | jq '.sessions | length'; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$service_pid/status"; }

# A PreToolUse payload as Claude Code sends it.
cat >"$work/payload.json" <<'JSON'
{"session_id":"9a1b2c3d-4e5f-4a6b-8c7d-1e2f3a4b5c6d","transcript_path":"/home/ada/.claude/projects/-home-ada-src-orbit/9a1b2c3d-4e5f-4a6b-8c7d-1e2f3a4b5c6d.jsonl","cwd":"/home/ada/src/orbit","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"npm test -- --runInBand","description":"Run the test suite","timeout":120000}}
JSON
# The same delivery done the usual way: jq picks the fields, curl posts them to the service.
cat >"$work/jq-curl-hook.sh" <<'SH'
jq -c '{session_id, hook_event_name, cwd, tool_name}' | curl -s -m 0.3 -o /dev/null -H 'X-Tavrin: 1' -H 'Content-Type: application/json' --data-binary @- "$VARNEL_BASE/api/hook"
SH

echo "== 1. hook command: start to exit, event stored =="
start_service hook
hyperfine --warmup 30 --runs 500 --export-json "$work/hook.json" \
  --command-name '/bin/true' "/bin/true < $work/payload.json" \
  --command-name 'varnel-service hook' "$bin hook < $work/payload.json" \
  --command-name 'jq + curl' "sh $work/jq-curl-hook.sh < $work/payload.json" | grep -E 'Benchmark|Time|±' || true
jq -r '.results[] | "\(.command)\t\(.mean * 1000 | . * 1000 | round / 1000) ms mean\t\(.median * 1000 | . * 1000 | round / 1000) ms median"' "$work/hook.json"
jq -r '.results | (map({(.command): .mean}) | add) as $m |
  "wall: hook / true = \($m["varnel-service hook"] / $m["/bin/true"] * 100 | round / 100)x   jq+curl / hook = \($m["jq + curl"] / $m["varnel-service hook"] * 100 | round / 100)x"' "$work/hook.json"
# Processor time (user + system) is less disturbed by other load on the machine than wall time.
jq -r '.results | (map({(.command): (.user + .system)}) | add) as $m |
  "cpu:  true \($m["/bin/true"] * 1e5 | round / 100) ms, hook \($m["varnel-service hook"] * 1e5 | round / 100) ms, jq+curl \($m["jq + curl"] * 1e5 | round / 100) ms; hook / true = \($m["varnel-service hook"] / $m["/bin/true"] * 100 | round / 100)x   jq+curl / hook = \($m["jq + curl"] / $m["varnel-service hook"] * 100 | round / 100)x"' "$work/hook.json"
sleep 1
echo "sessions stored: $(sessions) (one chat, every run delivered: see the spool consumed)"
stop_service

echo "== 2. GET /api/state with 200 chats under wrk =="
start_service state
for i in $(seq 1 200); do
  sid="bench-$i"
  printf '{"session_id":"%s","hook_event_name":"UserPromptSubmit","cwd":"/home/ada/src/project-%d","prompt":"Implement feature number %d of the roadmap and add its tests"}' "$sid" "$i" "$i" | "$bin" hook
  printf '{"session_id":"%s","model":{"display_name":"Opus 4.1"},"context_window":{"used_percentage":%d},"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":4000000000},"seven_day":{"used_percentage":36,"resets_at":4000000000}}}' "$sid" "$((i % 100))" | "$bin" statusline >/dev/null
done
for _ in $(seq 100); do [ "$(sessions)" = 200 ] && break; sleep 0.1; done
echo "sessions: $(sessions), answer size: $(curl -fs -H 'X-Tavrin: 1' "$VARNEL_BASE/api/state" | wc -c) bytes"
echo "-- baseline: GET /api/health"
wrk -t2 -c8 -d10s --latency -H 'X-Tavrin: 1' "$VARNEL_BASE/api/health" | grep -E 'Requests/sec|99%|Non-2xx|Socket errors' || true
echo "-- GET /api/state"
wrk -t2 -c8 -d10s --latency -H 'X-Tavrin: 1' "$VARNEL_BASE/api/state" | grep -E 'Requests/sec|50%|99%|Non-2xx|Socket errors' || true
stop_service

echo "== 3. resident memory with 1,000 chats =="
start_service rss
sleep 0.5
empty=$(rss_kb)
for i in $(seq 1 1000); do
  printf '{"session_id":"rss-%d","hook_event_name":"UserPromptSubmit","cwd":"/home/ada/src/project-%d","prompt":"Implement feature number %d of the roadmap, with tests and documentation for it"}\n' "$i" "$i" "$i"
done | while IFS= read -r line; do printf '%s' "$line" | curl -fs -o /dev/null -H 'X-Tavrin: 1' --data-binary @- "$VARNEL_BASE/api/hook"; done
for _ in $(seq 200); do [ "$(sessions)" = 1000 ] && break; sleep 0.1; done
# Answer a few state requests so the cached answer is part of the figure.
for _ in 1 2 3; do curl -fs -o /dev/null -H 'X-Tavrin: 1' "$VARNEL_BASE/api/state"; done
full=$(rss_kb)
echo "sessions: $(sessions); RSS empty: $((empty / 1024)).$(((empty % 1024) * 10 / 1024)) MB; RSS with 1,000 chats: $((full / 1024)).$(((full % 1024) * 10 / 1024)) MB"
stop_service

echo "== 4. 1,000 idle and slow connections while the dashboard polls =="
# Half idle, a quarter with headers arriving a byte a second, a quarter with a body arriving a
# byte a second, each reopened when the service closes it; held by this user (the server must
# carry them) and by another account (the service refuses them). Baseline: the same polls alone.
start_service conns
port="${VARNEL_BASE##*:}"
echo "-- baseline: 200 polls alone"
python3 "$here/connections.py" poll "$port" 200
for who in self other; do
  if [ "$who" = other ]; then
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
      echo "-- another account: skipped (needs root and setpriv to act as nobody)"
      continue
    fi
    # The other account reads a copy of the script from a folder it may enter, with the system's
    # Python (a per-user one may be out of its reach).
    chmod 755 "$work"
    install -m 644 "$here/connections.py" "$work/connections.py"
    touch "$work/hold-$who.json" && chmod 666 "$work/hold-$who.json"
    setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 "$work/connections.py" hold "$port" 1000 >"$work/hold-$who.json" &
  else
    python3 "$here/connections.py" hold "$port" 1000 >"$work/hold-$who.json" &
  fi
  holder=$!
  sleep 3
  echo "-- 200 polls while 1,000 connections of $( [ "$who" = self ] && echo this user || echo another account) are held"
  python3 "$here/connections.py" poll "$port" 200
  kill -TERM "$holder"; wait "$holder" 2>/dev/null || true
  echo "   held by the client: $(cat "$work/hold-$who.json")"
done
echo "   service: $(awk '/^VmRSS/ { print $2 " kB RSS" }' "/proc/$service_pid/status"), threads $(ls "/proc/$service_pid/task" | wc -l)"
stop_service
