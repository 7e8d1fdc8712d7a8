"""plc-run --http against hostile pages and requests: deeply nested JSON, pages that never read,
paths beside the page's, pages that take every slot or never answer pings, half-open requests,
and the text inputs that the Python bridge evaluates."""

import json
import os
import select
import socket
import threading
import time
import unittest

from support import TIMEOUT, PlcRun, WebSocket, http_request

COUNTERS = os.environ["COUNTERS_MODULE"]
PYTHON_BLOCKS = os.environ["PYTHON_BLOCKS_MODULE"]
MAX_DEPTH = 16  # what a request may nest (web/README.md)


def nested(depth):
    return "[" * depth + "]" * depth


def raw_messages(ws, count_or_until, timeout=TIMEOUT):
    """Text frames as (size, message) until `count_or_until(message)` holds."""
    out = []
    ws.sock.settimeout(timeout)
    while True:
        opcode, payload = ws.receive()
        if opcode != 0x1:
            raise ConnectionError("frame %d" % opcode)
        message = json.loads(payload)
        out.append((len(payload), message))
        if count_or_until(message):
            return out


def closed_by_server(ws, timeout, answer_pings=False, done=None):
    """Reads (answering no ping unless asked) until the server closes; the seconds it took, or
    None when it did not within `timeout` (or before `done` was set)."""
    start = time.monotonic()
    ws.sock.settimeout(1)
    while time.monotonic() - start < timeout and not (done and done.is_set()):
        try:
            if answer_pings:
                opcode, _ = ws.receive()
                if opcode == 0x8:
                    return time.monotonic() - start
                continue
            chunk = ws.sock.recv(65536)
        except socket.timeout:
            continue
        except (ConnectionError, OSError):
            return time.monotonic() - start
        if not chunk:
            return time.monotonic() - start
    return None


class DeepDocuments(unittest.TestCase):
    def test_deep_nesting_in_any_field_is_refused_and_plc_run_goes_on(self):
        base = {"id": 1, "op": "force", "name": "RESET", "value": "FALSE"}
        # What a request nested 10 deep in each field is answered with.
        shallow = {"id": (None, None), "op": (1, "op is missing"), "name": (1, "needs the name"),
                   "value": (1, "force needs a value"), "extra": (1, None)}
        with PlcRun() as run:
            for field in ["id", "op", "name", "value", "extra"]:
                for depth in [10, 500, 1000, 100000]:
                    with self.subTest(field=field, depth=depth):
                        status, ws = WebSocket.connect(run.port, run.token)
                        self.assertEqual(status, 101)
                        ws.wait_for(lambda m: m["event"] == "snapshot")
                        parts = ['"%s": %s' % (k, nested(depth) if k == field else json.dumps(v))
                                 for k, v in base.items()]
                        if field == "extra":
                            parts.append('"extra": ' + nested(depth))
                        text = "{" + ", ".join(parts) + "}"
                        ws.send(text)
                        if len(text) > 4096:
                            # Too big for a request: the connection is closed (1009).
                            try:
                                opcode, payload = ws.receive()
                                while opcode != 0x8:
                                    opcode, payload = ws.receive()
                                self.assertEqual(int.from_bytes(payload[:2], "big"), 1009)
                            except ConnectionError:
                                pass
                        else:
                            result = ws.wait_for(lambda m: m["event"] == "result")
                            if depth > MAX_DEPTH:
                                self.assertIsNone(result["id"])
                                self.assertFalse(result["ok"])
                                self.assertIn("nested deeper than 16 levels", result["error"])
                            else:
                                id_, error = shallow[field]
                                self.assertEqual(result["id"], id_)
                                self.assertEqual(result["ok"], error is None, result)
                                if error:
                                    self.assertIn(error, result["error"])
                        ws.close()
                        self.assertIsNone(run.process.poll(), "plc-run ended")
            status, ws = WebSocket.connect(run.port, run.token)
            ws.wait_for(lambda m: m["event"] == "snapshot")
            self.assertTrue(ws.request({"id": 2, "op": "watch", "name": "LATCH"})["ok"])
            ws.close()
            self.assertEqual(run.stop(), 0)


class PagesThatDoNotRead(unittest.TestCase):
    def test_a_page_that_sends_and_never_reads_is_closed_and_memory_stays_bounded(self):
        # AddressSanitizer keeps freed memory aside (256 MiB by default), which is no growth.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
        with PlcRun(env={"ASAN_OPTIONS": options}) as run:
            status, ws = WebSocket.connect(run.port, None, receive_buffer=4096)
            self.assertEqual(status, 101)
            before = run.rss_kb()
            frame = bytes([0x81, 0x81, 1, 2, 3, 4, ord("x") ^ 1])  # masked text frame "x"
            chunk = frame * 1000
            ws.sock.settimeout(2)
            deadline = time.monotonic() + 60
            closed = False
            growth = 0
            while time.monotonic() < deadline and growth < 256 * 1024:
                try:
                    ws.sock.sendall(chunk)
                except socket.timeout:
                    pass  # the server reads no more: it is closing the page
                except OSError:
                    closed = True
                    break
                growth = run.rss_kb() - before
            self.assertTrue(closed, "the page is still connected")
            self.assertLess(growth, 64 * 1024, "plc-run grew by %d KiB" % growth)
            ws.close()
            status, live = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            live.wait_for(lambda m: m["event"] == "snapshot")
            live.close()
            self.assertEqual(run.stop(), 0)

    def test_a_snapshot_larger_than_the_queue_comes_in_parts_that_fit_it(self):
        queue = 16 * 1024
        with PlcRun("--watch", "all", "--http-queue-kb", "16", module=COUNTERS) as run:
            for i in range(60):
                run.command("log 1 %02d %s" % (i, "y" * 2000))
            run.wait_for(lambda e: e["event"] == "log" and e["number"] == 59)
            status, ws = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            messages = raw_messages(ws, lambda m: m["event"] == "snapshot" and m["complete"] or
                                    m["event"] == "snapshot_part" and m["complete"])
            messages += raw_messages(ws, lambda m: m["event"] == "samples")
            self.assertLessEqual(max(size for size, _ in messages), queue)
            head = messages[0][1]
            self.assertEqual(head["event"], "snapshot")
            self.assertFalse(head["complete"])
            variables = [v for _, m in messages if m["event"] in ("snapshot", "snapshot_part")
                         for v in m["variables"]]
            self.assertEqual([v["number"] for v in variables], list(range(140)))
            self.assertTrue(all(v["watched"] for v in variables))
            # The newest log lines that fit, in order, up to the last one.
            numbers = [line["number"] for line in head["log"]]
            self.assertGreater(len(numbers), 0)
            self.assertLess(len(numbers), 60)
            self.assertEqual(numbers, list(range(60 - len(numbers), 60)))
            ws.close()


class Paths(unittest.TestCase):
    def test_only_the_pages_own_path_opens_a_websocket(self):
        # On every address, where a page needs the token to connect at all.
        with PlcRun(http="0.0.0.0:0") as run:
            for path in ["/ws/", "/ws/x", "/ws;x", "/ws%2f", "/ws%2F", "/WS", "//ws",
                         "/./ws", "/ws/."]:
                for token in [None, run.token]:
                    status, ws = WebSocket.connect(run.port, token, path=path)
                    self.assertIn(status, (403, 404), (path, token))
            self.assertEqual(WebSocket.connect(run.port, None)[0], 403)
            status, ws = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            ws.close()
            self.assertEqual(run.stats()["pages_refused"], 19)


class Slots(unittest.TestCase):
    def test_read_only_pages_never_take_the_token_pages_slot(self):
        with PlcRun() as run:
            readers = []
            for _ in range(32):
                status, ws = WebSocket.connect(run.port, None)
                self.assertEqual(status, 101)
                readers.append(ws)
            self.assertIn(WebSocket.connect(run.port, None)[0], (503, 0))
            status, ws = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            self.assertTrue(ws.wait_for(lambda m: m["event"] == "snapshot")["control"])
            self.assertTrue(ws.request({"id": 1, "op": "watch", "name": "LATCH"})["ok"])
            ws.close()
            for reader in readers:
                reader.close()

    def test_a_page_that_never_answers_pings_is_dropped(self):
        with PlcRun() as run:
            status, silent = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            status, answering = WebSocket.connect(run.port, None)
            self.assertEqual(status, 101)
            answered = []
            done = threading.Event()
            thread = threading.Thread(target=lambda: answered.append(
                closed_by_server(answering, 60, answer_pings=True, done=done)))
            thread.start()
            took = closed_by_server(silent, 20)
            self.assertIsNotNone(took, "a page that answers no ping is still connected")
            deadline = time.monotonic() + TIMEOUT
            while run.stats()["pages"] != 1 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(run.stats()["pages"], 1)
            self.assertEqual(run.stats()["pages_closed"], 1)
            done.set()
            thread.join()
            self.assertEqual(answered, [None])  # the page that answers stayed
            answering.close()

    def test_half_open_requests_do_not_hold_the_server(self):
        with PlcRun() as run:
            head = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % run.port).encode()
            stop = threading.Event()
            opened = threading.Semaphore(0)

            def hold():
                while not stop.is_set():
                    try:
                        s = socket.create_connection(("127.0.0.1", run.port), timeout=1)
                        s.sendall(head)
                    except OSError:
                        continue
                    opened.release()
                    while not stop.is_set():
                        try:
                            if not s.recv(4096):
                                break  # the server gave up on it: a new one at once
                        except socket.timeout:
                            continue
                        except OSError:
                            break
                    s.close()

            holders = [threading.Thread(target=hold) for _ in range(60)]
            for t in holders:
                t.start()
            for _ in range(60):
                self.assertTrue(opened.acquire(timeout=TIMEOUT))
            try:
                for _ in range(3):
                    start = time.monotonic()
                    self.assertEqual(http_request(run.port, "/")[0], 200)
                    self.assertLess(time.monotonic() - start, 5)
                # A request that trickles in is ended by the request timeout.
                trickle = socket.create_connection(("127.0.0.1", run.port), timeout=1)
                start = time.monotonic()
                ended = False
                for byte in head * 100:
                    try:
                        trickle.sendall(bytes([byte]))
                    except OSError:
                        ended = True
                    # An answer (408) or the end of the connection: either way it was ended.
                    ended = ended or bool(select.select([trickle], [], [], 0.25)[0])
                    if ended or time.monotonic() - start > 30:
                        break
                self.assertTrue(ended, "a trickling request holds its worker")
                trickle.close()
            finally:
                stop.set()
                for t in holders:
                    t.join()


class PythonCode(unittest.TestCase):
    CODE = ["EVAL.SCRIPT", "EVAL.EXCHANGE", "EVAL.PENDING", "POLL.SCRIPT", "POLL.EXCHANGE",
            "POLL.PENDING", "GEAR.SCRIPT", "GEAR.EVALUATOR.SCRIPT", "GEAR.EVALUATOR.EXCHANGE",
            "GEAR.EVALUATOR.PENDING"]
    SHELL = "__import__('os').system('true')"

    def page(self, run):
        status, ws = WebSocket.connect(run.port, run.token)
        self.assertEqual(status, 101)
        snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
        return ws, {v["name"][len("RES0.INSTANCE0."):]: v["forcible"]
                    for v in snapshot["variables"]}

    def test_the_page_may_not_force_the_text_the_python_bridge_runs(self):
        with PlcRun(module=PYTHON_BLOCKS) as run:
            ws, forcible = self.page(run)
            for n, name in enumerate(self.CODE):
                self.assertFalse(forcible[name], name)
                result = ws.request({"id": n, "op": "force", "name": name, "value": self.SHELL})
                self.assertFalse(result["ok"], name)
                self.assertIn("runs as Python code", result["error"])
                self.assertIn("--http-allow-python-code", result["error"])
            # Other texts, the blocks' replies among them, are forced as before.
            for name in ["TEXT", "EVAL.REPLY", "GEAR.REPLY"]:
                self.assertTrue(forcible[name], name)
                self.assertTrue(ws.request({"id": name, "op": "force", "name": name,
                                            "value": "x"})["ok"], name)
            ws.close()
            # The console is the user's own shell: it forces them as before.
            run.command("force EVAL.SCRIPT " + self.SHELL)
            run.wait_for(lambda e: e["event"] == "force" and e["name"].endswith(".EVAL.SCRIPT"))
            self.assertFalse(any(e["event"] == "force" and e["name"].endswith("GEAR.SCRIPT")
                                 for e in run.events))

    def test_the_option_allows_it(self):
        with PlcRun("--http-allow-python-code", module=PYTHON_BLOCKS) as run:
            ws, forcible = self.page(run)
            for n, name in enumerate(self.CODE):
                self.assertTrue(forcible[name], name)
                self.assertTrue(ws.request({"id": n, "op": "force", "name": name,
                                            "value": "6*7"})["ok"], name)
            ws.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
