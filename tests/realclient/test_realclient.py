"""What the dashboard says of chats run by the real Claude Code client.

The client (pinned in package.json) runs against a stand-in for the model API, with the hooks and
status line the project's own installer registered, and the real service behind them. After each
step the test reads GET /api/state as the application does and checks the chat's state, what it
waits for, the reason, title, model and context share.
"""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import realclient  # noqa: E402
from realclient import (Bench, descendants_named, hook_durations, hook_runs,  # noqa: E402
                        inet_connections, wait_until)
import sqlite3  # noqa: E402
from standin_api import TITLE  # noqa: E402

# The foot of the client's question card, single choice or several.
CARD = "esc to cancel"
SERVICE_BIN = os.environ.get("VARNEL_SERVICE_BIN", "")
PAYLOAD = os.environ.get("VARNEL_PAYLOAD_BUILD_DIR", "")


def missing():
    if not realclient.client_available():
        return "the Claude Code client is not installed (npm ci in tests/realclient)"
    if not (os.access(SERVICE_BIN, os.X_OK) and os.path.isdir(PAYLOAD)):
        return "the service and its payload are not built"
    for tool in ("tmux", "strace"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            return tool + " is not installed"
    return None


@unittest.skipIf(missing(), missing())
class RealClientTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(SERVICE_BIN, PAYLOAD)

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()
        for line in cls.report():
            print(line, file=sys.stderr)

    def new_session_id(self, before):
        """The id of the chat that appeared since `before` (a set of ids)."""
        def appeared():
            ids = [s["id"] for s in self.bench.sessions() if s["id"] not in before]
            return ids[0] if ids else None
        return wait_until(appeared, 60, what="a new chat")

    def ids(self):
        return {s["id"] for s in self.bench.sessions()}

    def start_traced_chat(self, name, project, files):
        """An interactive chat in a pane of its own, with the client's debug log and its connections
        traced into <files>.log and <files>.trace: (pane, session id, log, trace)."""
        b = self.bench
        debug = os.path.join(b.root, files + ".log")
        trace = os.path.join(b.root, files + ".trace")
        before = self.ids()
        pane = b.open_chat(name, project, debug_file=debug, trace_file=trace)
        b.wait_ready(pane)
        return pane, self.new_session_id(before), debug, trace

    def test_an_interactive_chat_from_start_to_exit(self):
        b = self.bench
        project = b.prepare_project("orbit")
        pane, sid, debug, trace = self.start_traced_chat("chat", project, "interactive")
        chat = b.wait_chat(sid, state="done", reason="Nuova chat")
        self.assertIsNone(chat["title"])
        self.assertEqual(chat["project"], "orbit")
        self.assertEqual(chat["vis"], "visible")
        self.assertTrue(chat["link"].startswith("varnel-focus://tmux?socket="), chat["link"])
        self.assertIs(chat["terminal"], True)

        with self.subTest("a permission dialog, approved"):
            b.type(pane, "Crea il file di prova VARNEL:bash touch approved.txt")
            b.wait_screen(pane, "Do you want to proceed")
            chat = b.wait_chat(sid, state="needs_you", ask="confirm", reason="Permesso: Bash")
            self.assertEqual(chat["title"], "Crea il file di prova VARNEL:bash touch approved.txt")
            b.answer(pane, "Enter", "Do you want to proceed")
            chat = b.wait_chat(sid, state="done", reason="Turno concluso")
            self.assertTrue(os.path.exists(os.path.join(project, "approved.txt")))
            # The status line runs in the terminal: the model's name and the context in use (the
            # stand-in's answers fill 42 % of the window with their input alone).
            chat = wait_until(lambda: b.chat(sid) if (b.chat(sid)["contextPct"] or 0) >= 42 else None,
                              30, what="the context share")
            self.assertLess(chat["contextPct"], 60)
            self.assertEqual(chat["model"], "Opus 5.5")

        with self.subTest("a permission dialog, refused"):
            b.type(pane, "Crea un altro file VARNEL:bash touch refused.txt")
            b.wait_screen(pane, "Do you want to proceed")
            b.wait_chat(sid, state="needs_you", ask="confirm")
            b.answer(pane, "Escape", "Do you want to proceed")
            b.wait_chat(sid, state="done", reason="Permesso negato: Bash")
            # Claude Code's reminder of the dialog comes about six seconds after it opened: it
            # must not bring the refused request back.
            time.sleep(8)
            b.wait_chat(sid, state="done", reason="Permesso negato: Bash", guard=1)
            self.assertFalse(os.path.exists(os.path.join(project, "refused.txt")))

        with self.subTest("Esc while Claude works"):
            b.type(pane, "Pensaci a lungo VARNEL:slow")
            b.wait_chat(sid, state="working")
            b.wait_screen(pane, "esc to interrupt")
            b.answer(pane, "Escape", "esc to interrupt")
            b.wait_chat(sid, state="done", reason="Interrotta")
            b.keys("C-u", pane=pane)  # the interrupted prompt comes back to the input line

        with self.subTest("a question to choose from"):
            b.type(pane, "Scegli tu VARNEL:ask")
            b.wait_screen(pane, "Quale colore preferisci")
            b.wait_chat(sid, state="needs_you", ask="confirm", reason="Una domanda per te")
            b.answer(pane, "Enter", "enter to select")
            b.wait_chat(sid, state="done", reason="Turno concluso")

        with self.subTest("an approved command fails and Claude goes on"):
            b.type(pane, "Elenca VARNEL:bash ls /nonexistent-varnel-folder")
            b.wait_screen(pane, "Do you want to proceed")
            b.wait_chat(sid, state="needs_you", ask="confirm")
            b.answer(pane, "Enter", "Do you want to proceed")
            # The model takes a few seconds over the failure: meanwhile the chat works.
            b.wait_chat(sid, state="working", ask=None)
            b.wait_chat(sid, state="done", reason="Turno concluso")

        with self.subTest("the API answers with an error"):
            b.type(pane, "Ancora VARNEL:ratelimit")
            b.wait_chat(sid, state="needs_you", ask="write", reason="Errore dell'API: limite raggiunto")

        with self.subTest("the turn ends on a question"):
            b.type(pane, "Prepara la modifica VARNEL:question")
            b.wait_chat(sid, state="needs_you", ask="write", reason="Ti ha fatto una domanda")

        with self.subTest("/compact on a finished chat"):
            b.type(pane, "/compact")
            b.wait_chat(sid, state="done", reason="Contesto compattato")

        with self.subTest("/clear starts a new chat"):
            before = self.ids()
            b.type(pane, "/clear")
            b.wait_chat(sid, vis="closed")
            sid = self.new_session_id(before)
            chat = b.wait_chat(sid, state="done", vis="visible")
            self.assertIsNone(chat["title"])

        with self.subTest("/exit"):
            b.type(pane, "Un saluto")
            b.wait_chat(sid, state="done", reason="Turno concluso")
            b.type(pane, "/exit")
            b.wait_chat(sid, vis="closed")

        # It spoke to the stand-in and nothing else.
        self.assertEqual(inet_connections(trace), {("127.0.0.1", b.api.port)})

        with self.subTest("--continue brings the chat back"):
            pane = b.open_chat("again", project, "--continue")
            b.wait_ready(pane)
            wait_until(lambda: any(s["vis"] == "visible" and s["project"] == "orbit"
                                   for s in b.sessions()), 60, what="the continued chat")
            continued = [s for s in b.sessions() if s["vis"] == "visible" and s["project"] == "orbit"]
            self.assertEqual(len(continued), 1, continued)
            b.type(pane, "Continua VARNEL:question")
            b.wait_chat(continued[0]["id"], state="needs_you", reason="Ti ha fatto una domanda")

        with self.subTest("the client is killed"):
            cid = continued[0]["id"]
            clients = descendants_named(b.pane_pid(pane), "claude")
            self.assertEqual(len(clients), 1, clients)
            os.kill(clients[0], signal.SIGKILL)
            killed = time.monotonic()
            b.wait_chat(cid, vis="closed", guard=30)
            self.__class__.closed_after = time.monotonic() - killed

        # Every hook ran and exited 0; the client logged each one's duration.
        runs = hook_durations(debug)
        self.assertTrue(runs)
        self.__class__.hook_runs = runs

    def test_permission_requests_answered_from_varnel(self):
        b = self.bench
        project = b.prepare_project("consent")
        pane, sid, debug, trace = self.start_traced_chat("consent", project, "consent")
        b.wait_chat(sid, state="done")
        service = ("127.0.0.1", b.port)

        def permission_runs():
            return [(status, ms) for event, status, ms in hook_runs(debug) if event == "PermissionRequest"]

        def ask(command):
            """Has Claude ask to run a command; the request the chat shows once the dialog is up."""
            b.type(pane, "Esegui VARNEL:bash " + command)
            b.wait_screen(pane, "Do you want to proceed")
            chat = b.wait_chat(sid, state="needs_you", ask="confirm")
            return chat.get("permission")

        def wait_permission(command):
            ask_for = ask(command)
            if ask_for is None:
                ask_for = wait_until(lambda: b.chat(sid).get("permission"), 10,
                                     what="the request on the chat")
            self.assertEqual(ask_for["tool"], "Bash")
            self.assertEqual(ask_for["command"], command)
            return ask_for["id"]

        def answer(request, behavior, origin):
            return b.post_as_varnel("/api/permission/answer",
                                    {"id": request, "behavior": behavior, "origin": origin})

        def switch(on):
            self.assertEqual(b.post_as_varnel("/api/permission/switch", {"on": on})[0], 200)

        try:
            with self.subTest("the switch off: the hook returns at once, without a word to the service"):
                self.assertIsNone(ask("touch switch-off.txt"))
                # Its run is over while the dialog still waits for the user.
                wait_until(permission_runs, 10, what="the hook to finish")
                self.assertEqual(permission_runs(), [(0, permission_runs()[0][1])])
                self.assertIsNone(b.chat(sid).get("permission"))
                b.answer(pane, "Escape", "Do you want to proceed")
                b.wait_chat(sid, state="done")
                self.assertNotIn(service, inet_connections(trace))
                self.__class__.switch_off_ms = permission_runs()[0][1]

            switch(True)
            with self.subTest("allowed from Varnel: the tool runs and the chat goes back to work"):
                request = wait_permission("touch allowed.txt")
                answered = time.monotonic()
                self.assertEqual(answer(request, "allow", "bar"), (200, {"ok": True}))
                wait_until(lambda: os.path.exists(os.path.join(project, "allowed.txt")), 10,
                           what="the command to run")
                self.__class__.allow_ran_after = time.monotonic() - answered
                b.wait_chat(sid, state="done", reason="Turno concluso")
                self.assertNotRegex(b.screen(pane), "Do you want to proceed")
                self.assertIsNone(b.chat(sid).get("permission"))
                # Once only.
                self.assertEqual(answer(request, "deny", "bar")[0], 404)

            with self.subTest("refused from Varnel: Claude Code reports the refusal"):
                request = wait_permission("touch refused.txt")
                self.assertEqual(answer(request, "deny", "page"), (200, {"ok": True}))
                b.wait_screen(pane, "rifiutato il permesso da Varnel")
                b.wait_chat(sid, state="done", reason="Turno concluso")
                self.assertFalse(os.path.exists(os.path.join(project, "refused.txt")))

            with self.subTest("answered at the terminal first: Varnel's answer is refused"):
                request = wait_permission("echo once >> once.txt")
                b.answer(pane, "Enter", "Do you want to proceed")
                b.wait_chat(sid, state="done", reason="Turno concluso")
                self.assertIsNone(b.chat(sid).get("permission"))
                status, _ = answer(request, "allow", "banner")
                self.assertIn(status, (404, 409))
                time.sleep(1)
                with open(os.path.join(project, "once.txt")) as f:
                    self.assertEqual(f.read(), "once\n")

            with self.subTest("the service stops while the hook waits"):
                wait_permission("touch after-stop.txt")
                runs = len(permission_runs())
                b.stop_service()
                stopped = time.monotonic()
                wait_until(lambda: len(permission_runs()) > runs, 10, what="the hook to give up")
                self.__class__.gave_up_after = time.monotonic() - stopped
                self.assertEqual(permission_runs()[-1][0], 0)
                self.assertRegex(b.screen(pane), "Do you want to proceed")
                b.answer(pane, "Enter", "Do you want to proceed")
                wait_until(lambda: os.path.exists(os.path.join(project, "after-stop.txt")), 10,
                           what="the command to run")
                b.start_service(b.service_bin)
                b.wait_chat(sid, state="done", reason="Turno concluso")

            # Every hook exited 0, and the service took exactly the answers given.
            self.assertEqual({status for _, status, _ in hook_runs(debug)}, {0})
            self.assertIn(service, inet_connections(trace))
            db = sqlite3.connect(os.path.join(b.home, ".claude", "tavrin", "varnel.db"))
            try:
                rows = db.execute("SELECT chat, tool, answer, origin FROM permission_answers "
                                  "ORDER BY at").fetchall()
            finally:
                db.close()
            self.assertEqual([r[2:] for r in rows if r[0] == sid][:3],
                             [("allow", "bar"), ("deny", "page"), (None, "terminal")])
            # The other tests' chats share the service: only this chat's answers count here.
            self.assertEqual({r[1] for r in rows if r[0] == sid}, {"Bash"})
        finally:
            if b.service.poll() is not None:
                b.start_service(b.service_bin)
            switch(False)
            b.keys("C-c", pane=pane)
            b.keys("C-c", pane=pane)

    def test_claudes_questions_answered_from_varnel(self):
        b = self.bench
        project = b.prepare_project("choices")
        pane, sid, debug, trace = self.start_traced_chat("choices", project, "choices")
        b.wait_chat(sid, state="done")
        colour = "Quale colore preferisci per il grafico?"

        def question_runs():
            return [status for event, status, _ in hook_runs(debug) if event == "PermissionRequest"]

        asked = []

        def ask(marker):
            """Has Claude ask its question; the chat once its card is up. Each prompt is new: the
            stand-in answers a prompt once."""
            asked.append(marker)
            b.type(pane, ("Scegli tu, giro %d VARNEL:ask %s" % (len(asked), marker)).strip())
            b.wait_screen(pane, CARD)
            return b.wait_chat(sid, state="needs_you", ask="confirm", reason="Una domanda per te")

        def shown_question(marker):
            ask(marker)
            return wait_until(lambda: b.chat(sid).get("permission"), 10, what="the question on the chat")

        def answer(request, answers, origin="bar"):
            return b.post_as_varnel("/api/permission/answer", {"id": request["id"], "behavior": "allow",
                                                               "answers": answers, "origin": origin})

        def told(question_text):
            """What the model was told of the answers to a question, one entry per answer."""
            return [r for r in b.api.tool_results() if question_text in r]

        def answered_from_varnel(marker, answers, origin, expected):
            request = shown_question(marker)
            self.assertEqual(request["tool"], "AskUserQuestion")
            before = len(told(colour))
            self.assertEqual(answer(request, answers, origin), (200, {"ok": True}))
            b.wait_chat(sid, state="done", reason="Turno concluso")
            self.assertNotRegex(b.screen(pane), CARD)
            self.assertIsNone(b.chat(sid).get("permission"))
            results = told(colour)
            self.assertEqual(len(results), before + 1, results)
            for question, label in expected:
                self.assertRegex(results[-1], '"%s"\\s*=\\s*"%s"' % (re.escape(question), re.escape(label)))
            return request

        b.post_as_varnel("/api/permission/switch", {"on": False})
        try:
            with self.subTest("the switch off: the hook returns at once and the terminal answers"):
                runs = len(question_runs())
                ask("")
                wait_until(lambda: len(question_runs()) > runs, 10, what="the hook to finish")
                self.assertEqual(question_runs()[-1], 0)
                self.assertIsNone(b.chat(sid).get("permission"))
                b.answer(pane, "Enter", CARD)
                b.wait_chat(sid, state="done", reason="Turno concluso")
                self.assertRegex(told(colour)[-1], '"Blu"')

            self.assertEqual(b.post_as_varnel("/api/permission/switch", {"on": True})[0], 200)
            with self.subTest("one question answered from Varnel: the model receives the answer"):
                request = answered_from_varnel("", ["Verde"], "bar", [(colour, "Verde")])
                self.assertEqual(request["questions"], [{
                    "question": colour, "header": "Colore", "multiSelect": False,
                    "options": [{"label": "Blu", "description": "Un blu tenue"},
                                {"label": "Verde", "description": "Un verde acceso"}]}])
                # Once only.
                self.assertIn(answer(request, ["Blu"])[0], (404, 409))

            with self.subTest("several choices of a multi-select question"):
                request = answered_from_varnel("multi", ["Blu, Verde"], "page", [(colour, "Blu, Verde")])
                self.assertIs(request["questions"][0]["multiSelect"], True)

            with self.subTest("two questions at once, answered together"):
                request = answered_from_varnel("two", ["Un grigio scuro", "main.c, README"], "banner",
                                               [(colour, "Un grigio scuro"),
                                                ("Quali file aggiorno?", "main.c, README")])
                self.assertEqual([q["header"] for q in request["questions"]], ["Colore", "File"])

            with self.subTest("answered at the terminal first: Varnel's answer is refused"):
                request = shown_question("")
                before = len(told(colour))
                b.answer(pane, "Enter", CARD)
                b.wait_chat(sid, state="done", reason="Turno concluso")
                self.assertIsNone(b.chat(sid).get("permission"))
                self.assertIn(answer(request, ["Verde"])[0], (404, 409))
                # The model was told once, the terminal's choice.
                wait_until(lambda: len(told(colour)) > before, 10, what="the terminal's answer")
                self.assertEqual(len(told(colour)), before + 1)
                self.assertRegex(told(colour)[-1], '"Blu"')

            self.assertEqual(set(question_runs()), {0})
            db = sqlite3.connect(os.path.join(b.home, ".claude", "tavrin", "varnel.db"))
            try:
                rows = db.execute("SELECT tool, answer, origin FROM permission_answers WHERE chat = ? "
                                  "ORDER BY at", (sid,)).fetchall()
            finally:
                db.close()
            self.assertEqual(rows, [("AskUserQuestion", "allow", "bar"),
                                    ("AskUserQuestion", "allow", "page"),
                                    ("AskUserQuestion", "allow", "banner"),
                                    ("AskUserQuestion", None, "terminal")])
        finally:
            b.post_as_varnel("/api/permission/switch", {"on": False})
            b.keys("C-c", pane=pane)
            b.keys("C-c", pane=pane)

    def test_a_short_reply_typed_into_the_chats_tmux_pane(self):
        b = self.bench
        project = b.prepare_project("reply")
        before = self.ids()
        pane = b.open_shell_chat("reply", project)
        b.wait_ready(pane)
        sid = self.new_session_id(before)
        # A prompt of its own: the stand-in answers each prompt once, for every test.
        b.type(pane, "Prepara la risposta VARNEL:question")
        b.wait_chat(sid, state="needs_you", ask="write", reason="Ti ha fatto una domanda")

        def reply(text, key=True):
            if key:
                return b.post_as_varnel("/api/reply", {"id": sid, "text": text, "origin": "bar"})
            return b.post_without_key("/api/reply", {"id": sid, "text": text, "origin": "bar"})

        with self.subTest("only Varnel's own interface types"):
            self.assertEqual(reply("Scritto dalla pagina", key=False)[0], 403)
            self.assertEqual(reply("Due\nrighe")[0], 400)
            self.assertNotIn("Scritto dalla pagina", b.screen(pane))

        with self.subTest("typed into the pane running the client: the next turn starts with it"):
            text = "Applicala anche agli altri file VARNEL:question"
            self.assertEqual(reply(text), (200, {"ok": True}))
            wait_until(lambda: b.api.prompted(text), 30, what="the reply to reach the model as a prompt")
            b.wait_chat(sid, state="needs_you", ask="write", reason="Ti ha fatto una domanda")
            self.assertEqual(b.input_line(pane), "")

        with self.subTest("refused while a shell has the pane: nothing is typed"):
            clients = descendants_named(b.pane_pid(pane), "claude")
            self.assertEqual(len(clients), 1, clients)
            # Stopped, the client leaves the terminal to the shell that started it.
            os.kill(clients[0], signal.SIGSTOP)
            b.wait_screen(pane, "Stopped")
            status, answer = reply("Non deve arrivare alla shell")
            self.assertEqual(status, 409, answer)
            self.assertIn("primo piano", answer.get("error", ""))
            self.assertNotIn("Non deve arrivare", b.screen(pane))
            self.assertFalse(b.api.prompted("Non deve arrivare"))
            os.kill(clients[0], signal.SIGKILL)

    def test_print_mode_has_no_dialog_to_wait_for(self):
        b = self.bench
        project = b.prepare_project("batch")
        debug = os.path.join(b.root, "print.log")
        trace = os.path.join(b.root, "print.trace")
        before = self.ids()
        proc = b.print_mode(project, "Crea il file VARNEL:bash touch batch.txt", debug, trace)
        seen = []
        while proc.poll() is None:
            seen.extend(s for s in b.sessions() if s["id"] not in before)
            time.sleep(0.1)
        out = proc.stdout.read().decode("utf-8", "replace")
        proc.stdout.close()
        self.assertEqual(proc.returncode, 0, out)
        sid = self.new_session_id(before)
        seen.extend(s for s in b.sessions() if s["id"] == sid)
        states = [(s["state"], (s.get("ask") or {}).get("kind")) for s in seen if s["id"] == sid]
        self.assertTrue(states)
        self.assertNotIn("needs_you", [state for state, _ in states], states)
        chat = b.chat(sid)
        # The chat ended with the run; what it showed came from the hooks alone.
        self.assertEqual(chat["vis"], "closed")
        self.assertEqual(chat["model"], "Opus 5.5")
        self.assertEqual(chat["terminal"], False)
        self.assertFalse(os.path.exists(os.path.join(project, "batch.txt")))
        # It spoke to the stand-in and nothing else.
        reached = inet_connections(trace)
        self.assertTrue(reached)
        self.assertEqual(reached, {("127.0.0.1", b.api.port)}, reached)

    @classmethod
    def report(cls):
        lines = []
        if getattr(cls, "closed_after", None) is not None:
            lines.append("killed client shown closed after %.1f s" % cls.closed_after)
        for name, what in (("switch_off_ms", "permission hook with the switch off: %d ms"),
                           ("allow_ran_after", "allowed from Varnel, the command ran after %.2f s"),
                           ("gave_up_after", "service stopped, the waiting hook gave up after %.2f s")):
            if getattr(cls, name, None) is not None:
                lines.append(what % getattr(cls, name))
        runs = getattr(cls, "hook_runs", None)
        if runs:
            ms = sorted(d for _, d in runs)
            lines.append("hook runs: %d, median %d ms, max %d ms (as the client reports them)"
                         % (len(ms), ms[len(ms) // 2], ms[-1]))
        return lines


if __name__ == "__main__":
    unittest.main()
