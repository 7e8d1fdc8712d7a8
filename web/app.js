// The live page of plc-run: the variable table, forcing, the trend, the log and the statistics,
// kept up to date over one WebSocket (the protocol is described in README.md beside this file).
//
// Everything the server sends is applied to the page's model at once; the DOM and the trend are
// brought up to date once per animation frame, so a burst of messages costs one repaint.
"use strict";

(() => {
  const PROTOCOL = 1;
  const LOG_ROWS = 5000;           // log lines kept in the page
  const REQUEST_TIMEOUT_MS = 15000;
  const RECONNECT_MIN_MS = 500;
  const RECONNECT_MAX_MS = 5000;
  const PLOTTABLE = new Set(["BOOL", "SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT",
                             "REAL", "LREAL", "BYTE", "WORD", "DWORD", "LWORD"]);
  const BITS = {BYTE: 2, WORD: 4, DWORD: 8, LWORD: 16};

  const $ = id => document.getElementById(id);
  const el = (tag, attrs = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "class") e.className = v; else if (k in e) e[k] = v; else e.setAttribute(k, v);
    }
    for (const c of children) e.append(c);
    return e;
  };

  // ---- Access: the token comes with the address once, then lives in this tab only. ----------
  const params = new URLSearchParams(location.search);
  if (params.has("token")) {
    sessionStorage.setItem("plc-run-token", params.get("token"));
    params.delete("token");
    const rest = params.toString();
    history.replaceState(null, "", location.pathname + (rest ? "?" + rest : "") + location.hash);
  }
  const token = sessionStorage.getItem("plc-run-token") || "";

  // ---- The model -----------------------------------------------------------------------------
  const page = {
    socket: null, connected: false, control: false, run: null, tickNs: 20000000, stopped: null,
    variables: [],             // by number: {number, name, type, forcible, watched, forced, value, row...}
    dirty: new Set(),          // variables whose row must be redrawn
    logSeen: [-1, -1, -1, -1], // newest message number shown, per level
    logCounts: [0, 0, 0, 0], lostCounts: [0, 0, 0, 0],
    logQueue: [],              // log lines not yet in the DOM
    stats: null, statsDirty: false, dropped: 0,
    nextId: 1, pending: new Map(),
    reconnectMs: RECONNECT_MIN_MS,
    leaving: false,
  };
  const trend = new Trend.Trend($("trend"));
  window.plcPage = {page, trend};  // for tests and benchmarks

  // ---- Formatting ----------------------------------------------------------------------------
  // plc-run sends a text that is not valid UTF-8 as the array of its bytes: printable ASCII is
  // shown as it is, every other byte as the `$HH` escape of an IEC literal.
  function bytesText(value) {
    if (!Array.isArray(value)) return value;
    return value.map(b => (b === 0x24 ? "$$"
                           : b >= 0x20 && b < 0x7f ? String.fromCharCode(b)
                           : "$" + b.toString(16).toUpperCase().padStart(2, "0"))).join("");
  }
  function display(type, value) {
    if (value === null || value === undefined) return "";
    if (type === "BOOL") return value ? "TRUE" : "FALSE";
    if (type === "STRING") return "'" + bytesText(value) + "'";
    if (type in BITS && (typeof value === "number" || typeof value === "string")) {
      return "16#" + BigInt(value).toString(16).toUpperCase().padStart(BITS[type], "0");
    }
    return String(value);
  }
  const micro = ns => (ns === null || ns === undefined ? "" : (ns / 1000).toFixed(1));

  // ---- Requests ------------------------------------------------------------------------------
  // Sends one request; its result (or a failure) is written into `errorElement`.
  function request(op, fields, errorElement) {
    errorElement.textContent = "";
    if (!page.connected) {
      errorElement.textContent = "not connected";
      return;
    }
    const id = page.nextId++;
    const timer = setTimeout(() => settle(id, {ok: false, error: "no answer from plc-run"}), REQUEST_TIMEOUT_MS);
    page.pending.set(id, {errorElement, timer});
    errorElement.classList.add("pending");
    page.socket.send(JSON.stringify({id, op, ...fields}));
  }
  function settle(id, result) {
    const p = page.pending.get(id);
    if (!p) return;
    page.pending.delete(id);
    clearTimeout(p.timer);
    p.errorElement.classList.remove("pending");
    p.errorElement.textContent = result.ok ? "" : result.error || "refused";
  }

  // ---- The variable table ------------------------------------------------------------------
  function buildTable(list) {
    const body = $("variables").tBodies[0];
    body.replaceChildren();
    page.variables = [];
    for (const v of list) {
      const variable = {number: v.number, name: v.name, type: v.type, forcible: v.forcible,
                        watched: false, forced: null, value: null};
      const trendBox = el("input", {type: "checkbox", title: "plot in the trend"});
      const watchBox = el("input", {type: "checkbox", title: "sample and show the value"});
      const value = el("td", {class: "value"});
      const input = el("input", {type: "text", placeholder: "value", spellcheck: false});
      const forceButton = el("button", {type: "button", textContent: "Force"});
      const error = el("span", {class: "error"});
      const row = el("tr", {}, el("td", {}, trendBox), el("td", {}, watchBox), el("td", {textContent: v.name}),
                     el("td", {textContent: v.type}), value, el("td", {class: "force"}, input, forceButton, error));
      row.dataset.name = v.name.toLowerCase();
      Object.assign(variable, {row, trendBox, watchBox, valueCell: value, input, forceButton, error});
      trendBox.addEventListener("change", () => trend.select(variable, trendBox.checked));
      watchBox.addEventListener("change", () => {
        request(watchBox.checked ? "watch" : "unwatch", {name: v.name}, error);
        watchBox.checked = variable.watched;  // the server's answer decides
      });
      const force = () => request("force", {name: v.name, value: input.value}, error);
      forceButton.addEventListener("click", force);
      input.addEventListener("keydown", e => { if (e.key === "Enter") force(); });
      page.variables[v.number] = variable;
      body.append(row);
    }
    applyFilter();
  }

  function applyFilter() {
    const words = $("filter").value.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const v of page.variables) {
      if (!v) continue;
      const match = words.every(w => v.row.dataset.name.includes(w));
      v.row.hidden = !match;
      shown += match ? 1 : 0;
    }
    $("variable-count").textContent = shown + " of " + page.variables.filter(Boolean).length;
  }
  $("filter").addEventListener("input", applyFilter);

  function drawRow(v) {
    const forced = v.forced !== null;
    // A forced variable shows its forced value until a sample shows the value itself.
    const shown = v.watched && v.value !== null ? v.value : forced ? v.forced : null;
    v.valueCell.textContent = display(v.type, shown);
    v.valueCell.classList.toggle("forced", forced);
    v.valueCell.title = forced ? "forced to " + display(v.type, v.forced) : "";
    v.row.classList.toggle("unwatched", !v.watched);
    v.watchBox.checked = v.watched;
    v.watchBox.disabled = !page.control || !page.connected;
    const plottable = PLOTTABLE.has(v.type) && v.watched;
    v.trendBox.disabled = !plottable;
    if (!plottable && v.trendBox.checked) {
      v.trendBox.checked = false;
      trend.select(v, false);
    }
    v.input.disabled = v.forceButton.disabled = !page.control || !page.connected || !v.forcible;
  }

  // ---- The log -------------------------------------------------------------------------------
  function logLine(m) {
    if (m.event === "lost") {
      page.lostCounts[m.level] += m.count;
      return {level: m.level, cls: "lost",
              text: `log ${m.level}: ${m.count} message${m.count === 1 ? "" : "s"} lost (#${m.first} to #${m.first + m.count - 1})`};
    }
    if (m.event === "log_reset") {
      page.logSeen[m.level] = -1;
      return {level: m.level, cls: "lost", text: `log ${m.level}: the message count was reset`};
    }
    page.logCounts[m.level]++;
    return {level: m.level, cls: "", text: `${m.level} #${m.number} tick ${m.tick} ${m.time}: ${bytesText(m.text)}`};
  }
  function addLog(m) {
    if (m.event === "log") {
      if (m.number <= page.logSeen[m.level]) return;  // already shown (a snapshot after a reconnect)
      page.logSeen[m.level] = m.number;
    }
    page.logQueue.push(logLine(m));
  }
  function drawLog() {
    if (page.logQueue.length === 0) return;
    const list = $("log");
    const box = $("log-scroll");
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    const hidden = levelsHidden();
    const lines = page.logQueue.splice(0, page.logQueue.length).slice(-LOG_ROWS);
    const fragment = document.createDocumentFragment();
    for (const line of lines) {
      const item = el("li", {class: `level-${line.level} ${line.cls}`, textContent: line.text});
      item.dataset.level = line.level;
      if (hidden.has(String(line.level))) item.classList.add("hidden");
      fragment.append(item);
    }
    list.append(fragment);
    while (list.childElementCount > LOG_ROWS) list.firstElementChild.remove();
    if (atEnd) box.scrollTop = box.scrollHeight;
    drawLogCounts();
  }
  function drawLogCounts() {
    $("log-counts").textContent = [0, 1, 2, 3].map(l =>
      `${l}: ${page.logCounts[l]}${page.lostCounts[l] ? ` (${page.lostCounts[l]} lost)` : ""}`).join("  ");
  }
  function levelsHidden() {
    return new Set([...document.querySelectorAll("#log-panel input[data-level]")]
      .filter(b => !b.checked).map(b => b.dataset.level));
  }
  for (const box of document.querySelectorAll("#log-panel input[data-level]")) {
    box.addEventListener("change", () => {
      for (const item of $("log").children) item.classList.toggle("hidden", item.dataset.level === box.dataset.level && !box.checked);
    });
  }

  // ---- Statistics and run state ------------------------------------------------------------
  function drawStats() {
    if (!page.statsDirty || !page.stats) return;
    page.statsDirty = false;
    const s = page.stats;
    const rows = [["tick", s.tick], ["scans", s.scans], ["samples", s.samples],
                  ["Python requests", s.python_requests], ["sync events", s.sync_events],
                  ["log printed", s.log_printed], ["log lost", s.log_lost],
                  ["updates dropped", page.dropped]];
    $("run-state").replaceChildren(...rows.flatMap(([k, v]) => [el("dt", {textContent: k}), el("dd", {textContent: String(v ?? "")})]));
    const body = $("cycle").tBodies[0];
    const c = s.cycle;
    if (!c) {
      body.replaceChildren(el("tr", {}, el("td", {colSpan: 5, textContent: "not available from this module"})));
      $("cycle-counts").replaceChildren();
      return;
    }
    const line = (name, m) => el("tr", {}, el("th", {textContent: name}),
      ...["last", "min", "mean", "max"].map(k => el("td", {textContent: c.count ? micro(m[k]) : ""})));
    body.replaceChildren(line("lateness", c.lateness_ns), line("duration", c.duration_ns));
    const counts = [["scans measured", c.count], ["collapsed expiries", c.overruns],
                    ["most in one wake-up", c.count ? c.collapsed.max : ""]];
    if (c.watchdog_ns) counts.push([`over ${c.watchdog_ns / 1e6} ms`, c.watchdog_count]);
    $("cycle-counts").replaceChildren(...counts.flatMap(([k, v]) => [el("dt", {textContent: k}), el("dd", {textContent: String(v)})]));
  }

  function drawConnection() {
    const badge = $("connection");
    if (page.connected) {
      badge.textContent = "connected";
      badge.className = "badge ok";
    } else if (page.stopped) {
      badge.textContent = `stopped (${page.stopped}); waiting for plc-run`;
      badge.className = "badge warn";
    } else {
      badge.textContent = "reconnecting";
      badge.className = "badge bad";
    }
    $("access").hidden = !page.connected || page.control;
    $("access").title = "this page has no valid token: open the address that plc-run printed to change values";
    $("access").className = "badge warn";
    $("release").disabled = $("reset-stats").disabled = !page.control || !page.connected;
    for (const v of page.variables) if (v) page.dirty.add(v);
  }

  // ---- Messages from the server --------------------------------------------------------------
  function onSnapshot(m) {
    const newRun = m.run !== page.run;
    page.run = m.run;
    page.control = m.control;
    page.tickNs = m.tick_ns || page.tickNs;
    page.stopped = null;
    page.dropped = m.dropped || 0;
    page.statsDirty = true;
    $("module").textContent = m.module || "";
    if (newRun) {
      buildTable(m.variables);
      trend.clear();
      $("log").replaceChildren();
      page.logSeen = [-1, -1, -1, -1];
      page.logCounts = [0, 0, 0, 0];
      page.lostCounts = [0, 0, 0, 0];
      trend.setWindow(Number($("window").value), page.tickNs);
    } else {
      trend.markGap();
    }
    for (const v of m.variables) {
      const variable = page.variables[v.number];
      if (!variable) continue;
      variable.watched = v.watched;
      variable.forced = v.forced ?? null;
      variable.value = v.value ?? null;
      if (v.value !== undefined && v.value !== null) trend.setCurrent(v.number, v.value);
      page.dirty.add(variable);
    }
    for (const entry of m.log || []) addLog(entry);
    if (m.stats) onStats(m.stats);
    drawConnection();
  }

  function onSamples(m) {
    for (const sample of m.samples) {
      for (let i = 1; i < sample.length; i += 2) {
        const v = page.variables[sample[i]];
        if (!v) continue;
        v.value = sample[i + 1];
        page.dirty.add(v);
      }
      trend.addSample(sample[0], sample.slice(1));
    }
  }

  function onStats(s) {
    page.stats = s;
    page.statsDirty = true;
  }

  function variableOf(m) {
    return page.variables[m.number];
  }

  const handlers = {
    snapshot: onSnapshot,
    samples: onSamples,
    stats: onStats,
    result: m => settle(m.id, m),
    watch: m => { const v = variableOf(m); if (v) { v.watched = true; page.dirty.add(v); } },
    unwatch: m => { const v = variableOf(m); if (v) { v.watched = false; v.value = null; page.dirty.add(v); } },
    force: m => { const v = variableOf(m); if (v) { v.forced = m.value; page.dirty.add(v); } },
    release: () => { for (const v of page.variables) if (v) { v.forced = null; page.dirty.add(v); } },
    log: addLog,
    lost: addLog,
    log_reset: addLog,
    stop: m => { page.stopped = m.reason; drawConnection(); },
  };

  // ---- The connection ------------------------------------------------------------------------
  function connect() {
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    const url = `${scheme}://${location.host}/ws?protocol=${PROTOCOL}` + (token ? "&token=" + encodeURIComponent(token) : "");
    const socket = new WebSocket(url);
    page.socket = socket;
    socket.onopen = () => {
      page.connected = true;
      page.reconnectMs = RECONNECT_MIN_MS;
      drawConnection();
    };
    socket.onmessage = event => {
      let m;
      try {
        m = JSON.parse(event.data);
      } catch (e) {
        console.warn("plc-run sent something that is not JSON", e);
        return;
      }
      const handler = handlers[m.event];
      if (handler) handler(m);
      document.dispatchEvent(new CustomEvent("plc-message", {detail: m}));  // for faults.js
    };
    socket.onclose = () => {
      if (page.socket !== socket) return;
      page.connected = false;
      for (const id of [...page.pending.keys()]) settle(id, {ok: false, error: "the connection was lost"});
      drawConnection();
      if (page.leaving) return;
      setTimeout(connect, page.reconnectMs);
      page.reconnectMs = Math.min(RECONNECT_MAX_MS, page.reconnectMs * 2);
    };
  }

  // ---- Controls ------------------------------------------------------------------------------
  $("release").addEventListener("click", () => request("release", {}, $("release-error")));
  $("reset-stats").addEventListener("click", () => request("reset_stats", {}, $("reset-error")));
  $("pause").addEventListener("click", () => trend.pause(!trend.paused));
  trend.onPauseChange = paused => { $("pause").textContent = paused ? "Resume" : "Pause"; };
  $("window").addEventListener("change", () => {
    trend.setWindow(Number($("window").value), page.tickNs);
    trend.pause(false);
  });
  $("csv").addEventListener("click", () => {
    const blob = new Blob([trend.csv()], {type: "text/csv"});
    const link = el("a", {href: URL.createObjectURL(blob), download: "trend.csv"});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  });

  // ---- Once per frame ------------------------------------------------------------------------
  function frame(now) {
    for (const v of page.dirty) drawRow(v);
    page.dirty.clear();
    trend.frame(now);
    drawLog();
    drawStats();
    requestAnimationFrame(frame);
  }

  // A page left for another (kept in the back-forward cache) gives its connection back to the
  // server, and takes a new one when it is shown again.
  window.addEventListener("pagehide", () => {
    page.leaving = true;
    if (page.socket) page.socket.close();
  });
  window.addEventListener("pageshow", event => {
    if (!event.persisted) return;
    page.leaving = false;
    connect();
  });

  drawConnection();
  drawLogCounts();
  connect();
  requestAnimationFrame(frame);
})();
