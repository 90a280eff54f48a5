"""Captures what the real Claude Code client sends to its hooks, for the service's fast tests.

    python3 capture_fixtures.py SERVICE_BIN PAYLOAD_DIR OUT_DIR

Runs a few everyday situations in the pinned client (tmux, the stand-in API) with every hook
event recorded as the client sends it, and writes one file per situation to OUT_DIR: the hook
payloads in order, one JSON object a line, with the test's private paths replaced by a plain home
folder. tests/service replays them through the real hook command.
"""

import json
import os
import shlex
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from realclient import Bench  # noqa: E402

RECORDER = """import os, sys
data = sys.stdin.buffer.read()
with open(os.environ["VARNEL_CAPTURE"], "ab") as f:
    f.write(data.replace(b"\\n", b" ") + b"\\n")
"""


def main(service_bin, payload, out_dir):
    bench = Bench(service_bin, payload)
    try:
        capture = os.path.join(bench.root, "capture.jsonl")
        recorder = os.path.join(bench.root, "recorder.py")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        bench.register_hooks("VARNEL_CAPTURE=%s %s %s" % (
            shlex.quote(capture), shlex.quote(sys.executable), shlex.quote(recorder)))

        project = bench.prepare_project("orbit")
        pane = bench.open_chat("chat", project)
        bench.wait_ready(pane)
        time.sleep(2)

        def scenario(name, steps):
            open(capture, "w").close()
            steps()
            time.sleep(9)  # late notifications
            with open(capture, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
            os.makedirs(out_dir, exist_ok=True)
            with open(os.path.join(out_dir, name + ".jsonl"), "w", encoding="utf-8") as f:
                for payload in lines:
                    text = json.dumps(payload, ensure_ascii=False).replace(bench.root, "/home/ada/src")
                    f.write(text.replace(bench.home, "/home/ada") + "\n")
            print(name, [p.get("hook_event_name") for p in lines])

        def approve():
            bench.type(pane, "Crea il file VARNEL:bash touch approved.txt")
            bench.wait_screen(pane, "Do you want to proceed")
            bench.keys("Enter", pane=pane)
            bench.wait_screen(pane, "ho finito")

        def refuse():
            bench.type(pane, "Crea un altro file VARNEL:bash touch refused.txt")
            bench.wait_screen(pane, "Do you want to proceed")
            bench.keys("Escape", pane=pane)

        def escape():
            bench.type(pane, "Pensaci a lungo VARNEL:slow")
            time.sleep(3)
            bench.keys("Escape", pane=pane)
            time.sleep(1)
            bench.keys("C-u", pane=pane)

        def failed():
            bench.type(pane, "Elenca VARNEL:bash ls /nonexistent-varnel-folder")
            bench.wait_screen(pane, "Do you want to proceed")
            bench.keys("Enter", pane=pane)

        def api_error():
            bench.type(pane, "Ancora VARNEL:ratelimit")

        def question():
            bench.type(pane, "Prepara la modifica VARNEL:question")

        def ask():
            bench.type(pane, "Scegli tu VARNEL:ask")
            bench.wait_screen(pane, "Quale colore preferisci")
            bench.keys("Enter", pane=pane)

        def compact():
            bench.type(pane, "/compact")
            deadline = time.time() + 120
            while time.time() < deadline:
                with open(capture, encoding="utf-8") as f:
                    if '"PostCompact"' in f.read():
                        break
                time.sleep(0.5)

        scenario("approved-permission", approve)
        scenario("refused-permission", refuse)
        scenario("esc-while-working", escape)
        scenario("failed-command", failed)
        scenario("api-error", api_error)
        scenario("question-at-the-end", question)
        scenario("ask-user-question", ask)
        scenario("compact-finished-chat", compact)
    finally:
        bench.close()


if __name__ == "__main__":
    main(*sys.argv[1:4])
