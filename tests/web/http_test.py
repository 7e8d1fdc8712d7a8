"""plc-run --http at the HTTP level: what is served, what is refused, many pages, a stalled one."""

import datetime
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from support import PlcRun, WebSocket, http_request

COUNTERS = os.environ.get("COUNTERS_MODULE")


class Serving(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = PlcRun("--watch", "LATCH")

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    def test_the_page_and_its_files_are_served_with_a_strict_policy(self):
        port = self.run_.port
        status, headers, body = http_request(port, "/")
        self.assertEqual(status, 200)
        self.assertIn(b"<title>plc-run</title>", body)
        self.assertIn("default-src 'self'", headers["content-security-policy"])
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        for path, kind in [("/app.js", "text/javascript"), ("/trend.js", "text/javascript"),
                           ("/faults.js", "text/javascript"), ("/io.js", "text/javascript"),
                           ("/uPlot.iife.min.js", "text/javascript"), ("/style.css", "text/css"),
                           ("/uPlot.min.css", "text/css")]:
            status, headers, body = http_request(port, path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["content-type"].startswith(kind), path)
            self.assertEqual(int(headers["content-length"]), len(body), path)
        self.assertEqual(http_request(port, "/nothing.js")[0], 404)
        self.assertEqual(http_request(port, "/../etc/passwd")[0], 404)
        self.assertEqual(http_request(port, "/", method="POST")[0], 405)

    def test_another_host_name_is_refused(self):
        port = self.run_.port
        # DNS rebinding: a name of the attacker's that now points at this machine.
        for host in ["evil.example:%d" % port, "evil.example", "127.0.0.1:%d" % (port + 1),
                     "10.0.0.1:%d" % port, ""]:
            self.assertEqual(http_request(port, "/", host=host)[0], 403, host)
            self.assertEqual(WebSocket.connect(port, self.run_.token, host=host or "x")[0], 403,
                             host)
        for host in ["127.0.0.1:%d" % port, "localhost:%d" % port, "LOCALHOST:%d" % port]:
            self.assertEqual(http_request(port, "/", host=host)[0], 200, host)

    def test_a_websocket_from_another_site_is_refused(self):
        port, token = self.run_.port, self.run_.token
        for origin in ["http://evil.example", "http://127.0.0.1:%d.evil.example" % port, "null",
                       "https://127.0.0.1:%d" % port, "http://localhost:%d" % (port + 1)]:
            self.assertEqual(WebSocket.connect(port, token, origin=origin)[0], 403, origin)
        for origin in [None, "http://127.0.0.1:%d" % port, "http://localhost:%d" % port]:
            status, ws = WebSocket.connect(port, token, origin=origin)
            self.assertEqual(status, 101, origin)
            ws.close()

    def test_changes_without_the_token_are_refused(self):
        port = self.run_.port
        for token in [None, "wrong", self.run_.token[:-1]]:
            status, ws = WebSocket.connect(port, token)
            self.assertEqual(status, 101)  # loopback: read-only
            snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
            self.assertFalse(snapshot["control"])
            for n, request in enumerate([{"op": "force", "name": "RESET", "value": "TRUE"},
                                         {"op": "watch", "name": "ENABLE"},
                                         {"op": "unwatch", "name": "LATCH"},
                                         {"op": "release"}, {"op": "reset_stats"}]):
                request["id"] = n
                result = ws.request(request)
                self.assertFalse(result["ok"], request)
                self.assertIn("token", result["error"])
            ws.close()
        time.sleep(0.2)
        names = [e["event"] for e in self.run_.events]
        self.assertNotIn("release", names)
        self.assertFalse(any(e["event"] == "force" for e in self.run_.events))

        status, ws = WebSocket.connect(port, self.run_.token)
        snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
        self.assertTrue(snapshot["control"])
        result = ws.request({"id": "a", "op": "force", "name": "RESET", "value": "FALSE"})
        self.assertTrue(result["ok"], result)
        self.run_.wait_for(lambda e: e["event"] == "force" and e["name"].endswith(".RESET"))
        ws.close()

    def test_bad_requests_are_answered_with_the_console_errors(self):
        status, ws = WebSocket.connect(self.run_.port, self.run_.token)
        ws.wait_for(lambda m: m["event"] == "snapshot")
        cases = [
            ("not json", None, "not a request"),
            ('{"op": 3}', None, "op is missing"),
            ('[1, 2]', None, "not a request"),
            ('{"id": 1, "op": "explode"}', 1, "unknown request"),
            ('{"id": 2, "op": "force", "name": "NOSUCH", "value": "1"}', 2, "unknown variable"),
            ('{"id": 3, "op": "force", "name": "ENABLE", "value": "maybe"}', 3,
             "cannot parse 'maybe' as BOOL"),
            ('{"id": 4, "op": "force", "name": "ENABLE"}', 4, "needs a value"),
            ('{"id": 5, "op": "watch"}', 5, "needs the name"),
        ]
        for text, id_, error in cases:
            ws.send(text)
            result = ws.wait_for(lambda m: m["event"] == "result")
            self.assertEqual(result["id"], id_, text)
            self.assertFalse(result["ok"], text)
            self.assertIn(error, result["error"], text)
        ws.close()

    def test_oversized_requests_are_refused_and_the_server_goes_on(self):
        port = self.run_.port
        status, ws = WebSocket.connect(port, self.run_.token)
        ws.wait_for(lambda m: m["event"] == "snapshot")
        ws.send('{"id": 1, "op": "watch", "name": "' + "X" * 5000 + '"}')
        opcode, payload = None, b""
        try:
            while opcode != 0x8:
                opcode, payload = ws.receive()
            self.assertEqual(int.from_bytes(payload[:2], "big"), 1009)
        except ConnectionError:
            pass  # closed without a close frame: refused as well
        ws.close()
        # A request head beyond the server's limit.
        status, _, _ = http_request(port, "/", headers={"X-Filler": "y" * 20000})
        self.assertIn(status, (0, 400, 413, 431))
        self.assertEqual(http_request(port, "/")[0], 200)
        status, ws = WebSocket.connect(port, self.run_.token)
        self.assertEqual(status, 101)
        ws.close()


class Model(unittest.TestCase):
    def test_a_snapshot_shows_what_the_run_watches_forces_and_logged(self):
        with PlcRun() as run:
            def snapshot():
                status, ws = WebSocket.connect(run.port, run.token)
                self.assertEqual(status, 101)
                m = ws.wait_for(lambda m: m["event"] == "snapshot")
                ws.close()
                return {v["name"].split(".")[-1]: v for v in m["variables"]}, m["log"]

            run.command("watch LATCH\nforce ENABLE TRUE\nlog 2 from the console")
            run.wait_for(lambda e: e["event"] == "log" and e["text"] == "from the console")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                variables, log = snapshot()
                if variables["LATCH"]["value"] is not None and log:
                    break
            self.assertTrue(variables["LATCH"]["watched"])
            self.assertFalse(variables["ENABLE"]["watched"])
            self.assertIs(variables["ENABLE"]["forced"], True)
            self.assertIsNone(variables["RESET"]["forced"])
            self.assertEqual(log[-1]["text"], "from the console")
            run.command("unwatch LATCH\nrelease")
            run.wait_for(lambda e: e["event"] == "release")
            while time.monotonic() < deadline:
                variables, _ = snapshot()
                if variables["ENABLE"]["forced"] is None:
                    break
            self.assertIsNone(variables["ENABLE"]["forced"])
            self.assertFalse(variables["LATCH"]["watched"])
            self.assertIsNone(variables["LATCH"]["value"])


class Requests(unittest.TestCase):
    """What a page asks for: its watches are its own, set writes once, one force is released, a
    group is watched as a whole; the snapshot carries the PLC time and the program's sources."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = PlcRun("--source", "latch.st", "--source", "more.st")

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    def page(self):
        status, ws = WebSocket.connect(self.run_.port, self.run_.token)
        self.assertEqual(status, 101)
        return ws, ws.wait_for(lambda m: m["event"] == "snapshot")

    def test_what_a_page_watches_is_the_pages_not_printed(self):
        run = self.run_
        ws, _ = self.page()
        count = len(run.events)
        self.assertTrue(ws.request({"id": 1, "op": "watch", "name": "LATCH_OUT"})["ok"])
        ws.wait_for(lambda m: m["event"] == "watch" and m["name"].endswith(".LATCH_OUT"))
        ws.wait_for(lambda m: m["event"] == "samples" and any(len(s) > 1 for s in m["samples"]))
        # plc-run itself watches it too: then it prints it, and the page's unwatch leaves it
        # watched for the pages as well.
        run.command("watch LATCH_OUT")
        run.wait_for(lambda e: e["event"] == "sample" and e["name"].endswith(".LATCH_OUT"),
                     start=count)
        self.assertTrue(ws.request({"id": 2, "op": "unwatch", "name": "LATCH_OUT"})["ok"])
        run.command("unwatch LATCH_OUT")
        ws.wait_for(lambda m: m["event"] == "unwatch" and m["name"].endswith(".LATCH_OUT"))
        ws.close()
        names = [(e["event"], e.get("name", "")) for e in run.events[count:]]
        self.assertEqual([n for n in names if n[0] in ("watch", "unwatch")],
                         [("watch", "RES0.INSTANCE0.LATCH_OUT"), ("unwatch", "RES0.INSTANCE0.LATCH_OUT")])

    def test_a_set_writes_once_and_a_release_ends_one_force(self):
        run = self.run_
        ws, _ = self.page()
        count = len(run.events)
        for n, name in enumerate(["ENABLE", "PERMIT"]):
            self.assertTrue(ws.request({"id": n, "op": "force", "name": name, "value": True})["ok"])
        # Answered once the set has been taken by a whole scan: plc-run has said so by then.
        result = ws.request({"id": 5, "op": "set", "name": "LATCH", "value": "TRUE"})
        self.assertTrue(result["ok"], result)
        taken = run.wait_for(lambda e: e["event"] == "set", start=count)
        self.assertEqual((taken["name"], taken["value"]), ("RES0.INSTANCE0.LATCH", True))
        self.assertTrue(ws.request({"id": 6, "op": "release", "name": "PERMIT"})["ok"])
        released = ws.wait_for(lambda m: m["event"] == "release")
        self.assertEqual((released["number"], released["name"]), (1, "RES0.INSTANCE0.PERMIT"))
        ws.close()
        ws, snapshot = self.page()
        forced = {v["name"].split(".")[-1]: v["forced"] for v in snapshot["variables"]}
        self.assertEqual(forced["ENABLE"], True)
        self.assertIsNone(forced["PERMIT"])
        self.assertIsNone(forced["LATCH"])  # never forced
        for request, error in [({"op": "release", "name": "PERMIT"}, "RES0.INSTANCE0.PERMIT is not forced"),
                               ({"op": "set", "name": "LATCH"}, "set needs a value"),
                               ({"op": "set", "name": "LATCH", "value": "x"}, "cannot parse 'x' as BOOL"),
                               ({"op": "release", "name": "NOPE"}, "unknown variable NOPE")]:
            request["id"] = 9
            result = ws.request(request)
            self.assertFalse(result["ok"], request)
            self.assertIn(error, result["error"])
        self.assertTrue(ws.request({"id": 10, "op": "release"})["ok"])
        ws.close()

    def test_the_snapshot_tells_the_plc_time_and_the_sources(self):
        ws, snapshot = self.page()
        ws.close()
        self.assertEqual(snapshot["sources"], ["latch.st", "more.st"])
        start = self.run_.wait_for(lambda e: e["event"] == "start")
        self.assertEqual(start["sources"], ["latch.st", "more.st"])
        # The clock at the snapshot's tick: close to this machine's clock, which the module reads.
        self.assertRegex(snapshot["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        stamp = datetime.datetime.strptime(snapshot["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc)
        self.assertLess(abs(time.time() - stamp.timestamp()), 30)


class Groups(unittest.TestCase):
    def test_a_block_instance_is_watched_as_a_whole(self):
        with PlcRun(module=os.environ["PID_MODULE"]) as run:
            status, ws = WebSocket.connect(run.port, run.token)
            snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
            names = [v["name"] for v in snapshot["variables"]]
            block = names[-1].rsplit(".", 1)[0]  # the last variable lies in a block instance
            members = [n for n in names if n.startswith(block + ".")]
            self.assertGreater(len(members), 3)
            result = ws.request({"id": 1, "op": "watch", "name": block})
            self.assertTrue(result["ok"], result)
            watched = set()
            while watched != set(members):
                m = ws.wait_for(lambda m: m["event"] == "watch")
                watched.add(m["name"])
            result = ws.request({"id": 2, "op": "force", "name": block, "value": 1})
            self.assertFalse(result["ok"])
            self.assertIn("not one variable", result["error"])
            ws.close()


class Access(unittest.TestCase):
    def test_an_address_other_than_loopback_needs_the_token_to_connect(self):
        # Listening on every address; the test connects through loopback only.
        with PlcRun(http="0.0.0.0:0") as run:
            self.assertEqual(WebSocket.connect(run.port, None)[0], 403)
            self.assertEqual(WebSocket.connect(run.port, "wrong")[0], 403)
            status, ws = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            self.assertTrue(ws.wait_for(lambda m: m["event"] == "snapshot")["control"])
            ws.close()

    def test_a_given_token_is_the_one_required(self):
        with PlcRun("--http-token", "given-token-1234") as run:
            self.assertEqual(run.token, "given-token-1234")
            status, ws = WebSocket.connect(run.port, "given-token-1234")
            self.assertTrue(ws.wait_for(lambda m: m["event"] == "snapshot")["control"])
            ws.close()

    def test_the_token_from_a_file_only_the_owner_may_read(self):
        directory = tempfile.mkdtemp(prefix="plc-run-token-")
        try:
            path = os.path.join(directory, "token")
            with open(path, "w") as f:
                f.write("file-token-5678\n")
            os.chmod(path, 0o600)
            with PlcRun("--http-token-file", path) as run:
                self.assertEqual(run.token, "file-token-5678")
                status, ws = WebSocket.connect(run.port, "file-token-5678")
                self.assertTrue(ws.wait_for(lambda m: m["event"] == "snapshot")["control"])
                ws.close()
            for mode in [0o640, 0o604, 0o644]:
                os.chmod(path, mode)
                result = subprocess.run([os.environ["PLC_RUN"], "--http", "0", "--http-token-file",
                                         path, "--seconds", "1"], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2, oct(mode))
                self.assertEqual(result.stderr, "plc-run: --http-token-file: %s may be read by "
                                 "other users (chmod 600 it)\n" % path, oct(mode))
                self.assertEqual(result.stdout, "")
            os.chmod(path, 0o600)
            with open(path, "w") as f:
                f.write("bad token\n")
            result = subprocess.run([os.environ["PLC_RUN"], "--http", "0", "--http-token-file",
                                     path], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 2)
            self.assertIn("8 to 100 letters, digits or -_.~", result.stderr)
            result = subprocess.run([os.environ["PLC_RUN"], "--http", "0", "--http-token-file",
                                     os.path.join(directory, "none")], capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, 2)
            self.assertIn("--http-token-file: cannot read", result.stderr)
        finally:
            shutil.rmtree(directory)

    def test_the_token_from_the_environment_and_the_command_line_over_it(self):
        with PlcRun(env={"QUENBAR_HTTP_TOKEN": "env-token-0000"}) as run:
            self.assertEqual(run.token, "env-token-0000")
        with PlcRun("--http-token", "given-token-1234",
                    env={"QUENBAR_HTTP_TOKEN": "env-token-0000"}) as run:
            self.assertEqual(run.token, "given-token-1234")
        result = subprocess.run([os.environ["PLC_RUN"], "--http", "0"], capture_output=True,
                                text=True, timeout=30,
                                env=dict(os.environ, QUENBAR_HTTP_TOKEN="short"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("QUENBAR_HTTP_TOKEN must be 8 to 100 letters", result.stderr)

    def test_the_generated_token_is_kept_owner_only_and_used_again_in_its_directory(self):
        directory = tempfile.mkdtemp(prefix="plc-run-token-")
        stored = os.path.join(directory, "plc-run.http-token")
        try:
            with PlcRun(directory=directory) as run:
                first = run.token
            self.assertEqual(os.stat(stored).st_mode & 0o777, 0o600)
            with open(stored) as f:
                self.assertEqual(f.read().strip(), first)
            with PlcRun(directory=directory) as run:
                self.assertEqual(run.token, first)
            # Given tokens leave it alone.
            with PlcRun("--http-token", "given-token-1234", directory=directory) as run:
                self.assertEqual(run.token, "given-token-1234")
            with open(stored) as f:
                self.assertEqual(f.read().strip(), first)
            # One that others may have read is not used again.
            os.chmod(stored, 0o644)
            with PlcRun(directory=directory) as run:
                self.assertNotEqual(run.token, first)
                second = run.token
            self.assertIn("may have been read by other users", "".join(run.stderr))
            self.assertEqual(os.stat(stored).st_mode & 0o777, 0o600)
            with open(stored) as f:
                self.assertEqual(f.read().strip(), second)
        finally:
            shutil.rmtree(directory)

    def test_command_line_errors(self):
        import subprocess
        for args, text in [(["--http", "99999"], "port"), (["--http", "example.com:80"], "numeric"),
                           (["--http", "::1:80"], "brackets"), (["--http-token", "abcdefgh"],
                                                                "needs --http"),
                           (["--http", "0", "--http-token", "short"], "8 to 100"),
                           (["--http-token-file", "x"], "needs --http"),
                           (["--http-allow-python-code"], "needs --http"),
                           (["--http", "0", "--http-token", "abcdefgh", "--http-token-file", "x"],
                            "exclude each other")]:
            result = subprocess.run([os.environ["PLC_RUN"]] + args, capture_output=True, text=True,
                                    timeout=30)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(text, result.stderr, args)

    def test_a_busy_port_stops_nothing(self):
        with PlcRun() as first:
            import subprocess
            result = subprocess.run([os.environ["PLC_RUN"], "--http", str(first.port), "--seconds",
                                     "1"], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot listen", result.stderr)
            self.assertNotIn("started", result.stdout)


class WithoutCycleStatistics(unittest.TestCase):
    def test_a_module_without_the_extension_runs_and_says_what_it_cannot_show(self):
        with PlcRun("--watchdog-ms", "5", module=os.environ["PLAIN_MODULE"]) as run:
            stats = run.stats()
            self.assertNotIn("cycle", stats)
            status, ws = WebSocket.connect(run.port, run.token)
            snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
            self.assertEqual(len(snapshot["variables"]), 140)
            result = ws.request({"id": 1, "op": "reset_stats"})
            self.assertEqual(result["error"], "the module keeps no cycle statistics")
            ws.close()
            run.stop()
            self.assertIn("keeps no cycle statistics; no watchdog", "".join(run.stderr))


@unittest.skipUnless(COUNTERS, "needs the counters module")
class Load(unittest.TestCase):
    def test_fifty_pages_at_once_the_limit_holds_and_the_rest_are_served(self):
        with PlcRun("--watch", "all", module=COUNTERS) as run:
            results = [None] * 50
            sockets = [None] * 50

            def open_page(i):
                results[i], sockets[i] = WebSocket.connect(run.port, run.token)

            threads = [threading.Thread(target=open_page, args=(i,)) for i in range(50)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            accepted = [ws for ws in sockets if ws]
            self.assertEqual(len(accepted), 32)  # the limit
            # The rest are refused with 503; in a burst a few may be closed at the handshake
            # instead (two pages passing the first count at once).
            self.assertEqual(results.count(503) + results.count(0), 18)
            self.assertGreater(results.count(503), 0)
            for ws in accepted:
                ws.wait_for(lambda m: m["event"] == "snapshot")
                samples = ws.wait_for(lambda m: m["event"] == "samples")
                self.assertGreater(len(samples["samples"][0]), 1)
            stats = run.stats()
            self.assertEqual(stats["pages"], 32)
            self.assertGreaterEqual(stats["pages_refused"], 18)
            for ws in accepted:
                ws.close()
            deadline = time.monotonic() + 30
            while run.stats()["pages"] > 0 and time.monotonic() < deadline:
                time.sleep(0.2)
            status, ws = WebSocket.connect(run.port, run.token)
            self.assertEqual(status, 101)
            ws.close()

    def test_a_stalled_page_slows_neither_the_run_nor_another_page(self):
        with PlcRun("--watch", "all", "--http-queue-kb", "256", module=COUNTERS) as run:
            # The stalled page reads nothing and has a tiny receive buffer.
            status, stalled = WebSocket.connect(run.port, run.token, receive_buffer=4096)
            self.assertEqual(status, 101)
            status, live = WebSocket.connect(run.port, run.token)
            live.wait_for(lambda m: m["event"] == "snapshot")
            first = run.stats()
            ticks = []
            # Until the stalled page's updates are dropped: its socket's buffers fill, then its
            # queue, or its writes time out.
            deadline = time.monotonic() + 60
            last = first
            while last.get("page_updates_dropped", 0) == 0 and time.monotonic() < deadline:
                m = live.message()
                self.assertNotEqual(m["event"], "snapshot")  # the live page never fell behind
                if m["event"] == "samples":
                    ticks += [s[0] for s in m["samples"]]
                if m["event"] == "stats":
                    last = m
            self.assertGreater(last["page_updates_dropped"], 0)
            scans = last["scans"] - first["scans"]
            # The live page saw a sample of nearly every scan, in order, and the run kept its
            # pace (a scan every 20 ms).
            self.assertEqual(ticks, sorted(ticks))
            self.assertGreater(len(ticks), 0.8 * scans)
            self.assertGreater(last["samples"] - first["samples"], 0.8 * scans, last)
            stalled.close()
            live.close()

if __name__ == "__main__":
    unittest.main(verbosity=2)
