"""The hook command's cost, against /bin/true started the same way, in one run.

    python3 bench/realclient/run.py [build dir]

1. Processor time (user + system, from the kernel's accounting of each child) of 500 runs of
   `varnel-service hook` with a PreToolUse payload captured from the real client, against 500 of
   /bin/true with the same input.
2. What the real Claude Code client itself reports: each hook's duration in its debug log, over a
   few print-mode chats with the installed hooks, against the same chats with /bin/true registered
   on the same events.
"""

import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "realclient"))

from realclient import Bench, client_available, hook_durations  # noqa: E402

RUNS = 500
CHATS = 5


def cpu_seconds(argv, stdin_path, env, runs):
    total = []
    for _ in range(runs):
        with open(stdin_path, "rb") as stdin:
            pid = os.posix_spawn(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0)])
            _, _, usage = os.wait4(pid, 0)
        total.append(usage.ru_utime + usage.ru_stime)
    return total


def client_figures(bench, label, project):
    durations = []
    for i in range(CHATS):
        log = os.path.join(bench.root, "%s-%d.log" % (label, i))
        p = bench.print_mode(project, "Ciao %d" % i, log)
        p.communicate(timeout=120)
        durations += [ms for _, ms in hook_durations(log)]
    return durations


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    payload = os.path.join(build, "share", "varnel", "payload")
    service = os.path.join(payload, "service", "varnel-service")
    with open(os.path.join(TOP, "tests", "realclient", "package.json")) as f:
        pinned = json.load(f)["dependencies"]["@anthropic-ai/claude-code"]
    fixture = os.path.join(TOP, "tests", "service", "fixtures", "claude-code-" + pinned,
                           "approved-permission.jsonl")
    bench = Bench(service, payload)
    try:
        with open(fixture) as f:
            pre_tool = [line for line in f if '"PreToolUse"' in line][0]
        stdin_path = os.path.join(bench.root, "pretooluse.json")
        with open(stdin_path, "w") as f:
            f.write(pre_tool)
        env = bench.base_env()
        true_cpu = cpu_seconds(["/bin/true"], stdin_path, env, RUNS)
        hook_cpu = cpu_seconds([bench.installed_binary, "hook"], stdin_path, env, RUNS)
        mean_true, mean_hook = statistics.mean(true_cpu), statistics.mean(hook_cpu)
        print("1. processor time per run, %d runs each" % RUNS)
        print("   %-24s %8.3f ms" % ("/bin/true", mean_true * 1e3))
        print("   %-24s %8.3f ms   (%.2f x /bin/true)" % ("varnel-service hook", mean_hook * 1e3,
                                                         mean_hook / mean_true))
        if not client_available():
            print("2. skipped: the Claude Code client is not installed (npm ci in tests/realclient)")
            return
        project = bench.prepare_project("bench")
        ours = client_figures(bench, "ours", project)
        bench.register_hooks("/bin/true")
        base = client_figures(bench, "true", project)
        print("2. hook durations the client reports, %d print-mode chats each" % CHATS)
        for label, values in (("/bin/true", base), ("varnel-service hook", ours)):
            print("   %-24s runs %3d   median %4d ms   mean %6.1f ms   max %4d ms" % (
                label, len(values), statistics.median(values), statistics.mean(values), max(values)))
    finally:
        bench.close()


if __name__ == "__main__":
    main()
