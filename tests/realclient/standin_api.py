"""A stand-in for the model's Messages API, for running the real Claude Code client with no network.

It answers POST /v1/messages like the real API: server-sent events when the request streams, one
JSON message otherwise. What it answers is chosen by a marker in the newest user text, so a test
steers the client by what it types:

    VARNEL:bash <command>   the model calls the Bash tool with <command>
    VARNEL:ask              the model asks the user a multiple-choice question (AskUserQuestion)
    VARNEL:ask multi        the same question, several choices allowed
    VARNEL:ask two          two questions at once: the colour, and (several choices) the files
    VARNEL:question         the model ends its turn with a question to the user
    VARNEL:slow             the answer starts and then stalls for a minute (time to press Esc)
    VARNEL:apierror         the API refuses the request (400, invalid_request_error)
    VARNEL:ratelimit        the API answers 429 (rate_limit_error)

After a tool result the model says one closing sentence. Everything else gets a short plain answer.
Every request is recorded (method, path, host, marker, the newest user texts and the tool results
it carries) so a test can check who the client talked to, what it was asked and what it was told.
"""

import json
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = "claude-sonnet-4-5-20250929"
# The title the client's own naming request gets back.
TITLE = "Prova del cruscotto"
# How much of the context every answer says is in use: 42 % of the client's window.
INPUT_TOKENS = 420000
# Seconds the model "thinks" after a tool failed.
FAILURE_PAUSE = 5


def _texts(content):
    if isinstance(content, str):
        return [content]
    return [block.get("text", "") for block in content or []
            if isinstance(block, dict) and block.get("type") == "text"]


def _last_user(messages):
    """The newest user message: (its text blocks, and None, "ran" or "failed" for the tool results
    it carries). The client folds what comes between two answers into one message: the results of
    the last tool calls, a refusal, an interrupted prompt, the new prompt."""
    for message in reversed(messages or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        results = [block for block in content if isinstance(block, dict)
                   and block.get("type") == "tool_result"] if isinstance(content, list) else []
        if not results:
            return _texts(content), None
        return _texts(content), "failed" if any(r.get("is_error") for r in results) else "ran"
    return [], None


def _tool_results(messages):
    """(tool use id, text) of the tool results in the newest user message: what the model is told
    a tool gave back."""
    for message in reversed(messages or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        out = []
        for block in content if isinstance(content, list) else []:
            if isinstance(block, dict) and block.get("type") == "tool_result":
                inner = block.get("content")
                out.append((block.get("tool_use_id", ""),
                            inner if isinstance(inner, str) else " ".join(_texts(inner))))
        return out
    return []


def _marker(text):
    # The client wraps what the user typed in reminders of its own; the marker is ours alone.
    index = text.rfind("VARNEL:")
    if index < 0:
        return None, ""
    rest = text[index + len("VARNEL:"):].split("\n", 1)[0].strip()
    word, _, argument = rest.partition(" ")
    return word, argument.strip()


def _asks_for_title(body):
    # The client names its chats itself, with a small side request that wants {"title": ...}.
    return any("<session>" in t for t in _last_user(body.get("messages"))[0]) \
        and '"title"' in json.dumps(body.get("system"))


class Script:
    """Decides the model's answer to one request."""

    def __init__(self):
        self.tool_counter = 0
        self.answered = set()  # the prompts already answered: they stay in later requests
        self.lock = threading.Lock()

    def tool_id(self):
        with self.lock:
            self.tool_counter += 1
            return "toolu_varnel%04d" % self.tool_counter

    def answer(self, body):
        """('error', status, type, message) or ('message', blocks, stop_reason, stall_seconds)."""
        if _asks_for_title(body):
            return ("message", [{"type": "text", "text": json.dumps({"title": TITLE})}], "end_turn", 0)
        texts, result = _last_user(body.get("messages"))
        word, argument = None, ""
        with self.lock:
            for text in texts:
                key = text.strip()
                if key in self.answered or _marker(key)[0] is None:
                    continue
                self.answered.add(key)
                word, argument = _marker(key)
                break
        if word is None and result:
            # A tool ran: one closing sentence ends the turn. After a failure the model takes a
            # few seconds, as it would to think it over, so the chat is seen at work meanwhile.
            return ("message", [{"type": "text", "text": "Fatto, ho finito."}], "end_turn",
                    FAILURE_PAUSE if result == "failed" else 0)
        if word == "bash":
            return ("message", [{"type": "tool_use", "id": self.tool_id(), "name": "Bash",
                                 "input": {"command": argument or "true",
                                           "description": "Esegue il comando richiesto"}}],
                    "tool_use", 0)
        if word == "ask":
            colour = {"question": "Quale colore preferisci per il grafico?", "header": "Colore",
                      "multiSelect": argument == "multi",
                      "options": [{"label": "Blu", "description": "Un blu tenue"},
                                  {"label": "Verde", "description": "Un verde acceso"}]}
            questions = [colour]
            if argument == "two":
                questions.append({"question": "Quali file aggiorno?", "header": "File",
                                  "multiSelect": True,
                                  "options": [{"label": "main.c", "description": "Il programma"},
                                              {"label": "util.c", "description": "Le funzioni comuni"},
                                              {"label": "README", "description": "La guida"}]})
            return ("message", [{"type": "tool_use", "id": self.tool_id(), "name": "AskUserQuestion",
                                 "input": {"questions": questions}}],
                    "tool_use", 0)
        if word == "question":
            return ("message", [{"type": "text",
                                 "text": "Ho preparato la modifica.\n\nVuoi che la applichi anche agli altri file?"}],
                    "end_turn", 0)
        if word == "slow":
            return ("message", [{"type": "text", "text": "Sto pensando a lungo…"}], "end_turn", 60)
        if word == "apierror":
            return ("error", 400, "invalid_request_error", "The request was refused by the stand-in.")
        if word == "ratelimit":
            return ("error", 429, "rate_limit_error", "Rate limited by the stand-in.")
        return ("message", [{"type": "text", "text": "Fatto."}], "end_turn", 0)


def _message(blocks, stop_reason, model):
    return {"id": "msg_varnel", "type": "message", "role": "assistant", "model": model,
            "content": blocks, "stop_reason": stop_reason, "stop_sequence": None,
            "usage": {"input_tokens": INPUT_TOKENS, "output_tokens": 20,
                      "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}}


class StandInApi:
    """The server, on 127.0.0.1 and a free port, in a thread of the test's own process."""

    def __init__(self):
        self.script = Script()
        self.requests = []
        self._lock = threading.Lock()
        self._closing = threading.Event()
        api = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                marker, results, texts = None, [], []
                if isinstance(body, dict):
                    results = _tool_results(body.get("messages"))
                    texts = _last_user(body.get("messages"))[0]
                if isinstance(body, dict) and _asks_for_title(body):
                    marker = "title"
                elif isinstance(body, dict):
                    marker = _marker("\n".join(_last_user(body.get("messages"))[0]))[0]
                with api._lock:
                    api.requests.append({"method": self.command, "path": self.path,
                                         "host": self.headers.get("Host", ""), "marker": marker,
                                         "results": results, "texts": texts, "stream": bool(isinstance(body, dict) and body.get("stream"))})

            def _send_json(self, status, value):
                data = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("request-id", "req_varnel")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._record(None)
                self._send_json(404, {"type": "error", "error": {"type": "not_found_error",
                                                                 "message": "not here"}})

            def do_HEAD(self):
                self._record(None)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                try:
                    body = json.loads(raw or b"{}")
                except ValueError:
                    body = {}
                self._record(body)
                if os.environ.get("VARNEL_STANDIN_DUMP"):
                    with open(os.environ["VARNEL_STANDIN_DUMP"], "a") as dump:
                        dump.write(json.dumps(body) + "\n")
                path = self.path.split("?", 1)[0]
                if path.endswith("/count_tokens"):
                    self._send_json(200, {"input_tokens": INPUT_TOKENS})
                    return
                if not path.endswith("/v1/messages"):
                    self._send_json(404, {"type": "error", "error": {"type": "not_found_error",
                                                                     "message": "not here"}})
                    return
                answer = api.script.answer(body)
                model = body.get("model") or MODEL
                if answer[0] == "error":
                    _, status, kind, text = answer
                    self._send_json(status, {"type": "error", "error": {"type": kind, "message": text}})
                    return
                _, blocks, stop_reason, stall = answer
                if not body.get("stream"):
                    api._closing.wait(stall)
                    self._send_json(200, _message(blocks, stop_reason, model))
                    return
                self._stream(blocks, stop_reason, stall, model)

            def _event(self, name, data):
                self.wfile.write(("event: %s\ndata: %s\n\n" % (name, json.dumps(data))).encode())
                self.wfile.flush()

            def _stream(self, blocks, stop_reason, stall, model):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Connection", "close")
                self.send_header("request-id", "req_varnel")
                self.end_headers()
                self.close_connection = True
                try:
                    start = _message([], None, model)
                    start["usage"]["output_tokens"] = 1
                    self._event("message_start", {"type": "message_start", "message": start})
                    deadline = time.monotonic() + stall
                    while time.monotonic() < deadline and not api._closing.is_set():
                        self._event("ping", {"type": "ping"})
                        api._closing.wait(1.0)
                    for index, block in enumerate(blocks):
                        if block["type"] == "text":
                            self._event("content_block_start", {"type": "content_block_start", "index": index,
                                                                "content_block": {"type": "text", "text": ""}})
                            self._event("content_block_delta", {"type": "content_block_delta", "index": index,
                                                                "delta": {"type": "text_delta",
                                                                          "text": block["text"]}})
                        else:
                            self._event("content_block_start", {
                                "type": "content_block_start", "index": index,
                                "content_block": {"type": "tool_use", "id": block["id"], "name": block["name"],
                                                  "input": {}}})
                            self._event("content_block_delta", {
                                "type": "content_block_delta", "index": index,
                                "delta": {"type": "input_json_delta",
                                          "partial_json": json.dumps(block["input"])}})
                        self._event("content_block_stop", {"type": "content_block_stop", "index": index})
                    self._event("message_delta", {"type": "message_delta",
                                                  "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                                  "usage": {"output_tokens": 20}})
                    self._event("message_stop", {"type": "message_stop"})
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client went away (Esc), as it may

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._closing.set()
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(5)

    def tool_results(self):
        """The text of every tool result the model was sent, in order, each once (later requests
        carry the earlier results again)."""
        with self._lock:
            seen, texts = set(), []
            for r in self.requests:
                for tool_use, text in r.get("results", []):
                    if tool_use not in seen:
                        seen.add(tool_use)
                        texts.append(text)
            return texts

    def prompted(self, text):
        """Whether a request carried `text` in its newest user message: the client sent it as a
        prompt."""
        with self._lock:
            return any(text in t for r in self.requests for t in r.get("texts", []))

    def markers(self):
        with self._lock:
            return [r["marker"] for r in self.requests]


if __name__ == "__main__":
    api = StandInApi().start()
    print(api.base, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        api.stop()
