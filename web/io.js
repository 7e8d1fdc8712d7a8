// The I/O panel of the live page: the Modbus TCP devices of plc-run's --io file with their status,
// and the clients of its Modbus server (--modbus). The run's `stats` carry both, once a second
// (and in each snapshot); `io_device` events bring a device's change at once, and `modbus` the
// server's address. A part of its own beside app.js, which hands it every message of the server
// as a "plc-message" event on the document; it draws into its own panel (#io-panel), shown only
// when the run has either.
(() => {
  "use strict";

  const el = (tag, attrs = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "class") e.className = v; else if (k in e) e[k] = v; else e.setAttribute(k, v);
    }
    for (const c of children) e.append(c);
    return e;
  };
  // plc-run sends a text that is not valid UTF-8 as the array of its bytes.
  const text = value => (Array.isArray(value)
    ? value.map(b => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : "\ufffd")).join("")
    : String(value ?? ""));
  const ms = us => (us === undefined || us === null || us < 0 ? "" : (us / 1000).toFixed(1) + " ms");
  const utc = t => new Date(t).toISOString().slice(11, 19) + " UTC";

  class Panel {
    constructor(section) {
      this.section = section;
      this.devices = null;   // the latest list, in the file's order
      this.server = null;    // the latest server's stats
      this.dirty = false;
      this.deviceRows = section.querySelector("#io-devices tbody");
      this.deviceBox = section.querySelector("#io-devices-box");
      this.serverBox = section.querySelector("#io-server-box");
      this.serverState = section.querySelector("#io-server");
      this.clientRows = section.querySelector("#io-clients tbody");
    }

    // A new run: nothing is known of its I/O until its stats say.
    clear() {
      this.devices = null;
      this.server = null;
      this.dirty = true;
    }

    stats(s) {
      if (!s) return;
      this.devices = Array.isArray(s.devices) ? s.devices.map(d => ({...d})) : null;
      this.server = s.modbus && typeof s.modbus === "object" ? s.modbus : null;
      this.dirty = true;
    }

    // io_device: one device's status as it changed; modbus: the server listens.
    event(m) {
      if (m.event === "io_device") {
        if (!this.devices) this.devices = [];
        const name = text(m.name);
        const at = this.devices.findIndex(d => text(d.name) === name);
        const device = {...m};
        delete device.event;
        if (at >= 0) this.devices[at] = device; else this.devices.push(device);
      } else if (m.event === "modbus") {
        this.server = {clients: [], ...(this.server || {}), address: m.address, port: m.port};
      }
      this.dirty = true;
    }

    draw() {
      if (!this.dirty) return;
      this.dirty = false;
      const devices = this.devices || [];
      this.section.hidden = devices.length === 0 && !this.server;
      this.deviceBox.hidden = devices.length === 0;
      this.deviceRows.replaceChildren(...devices.map(d => this.deviceRow(d)));
      this.serverBox.hidden = !this.server;
      if (this.server) this.drawServer(this.server);
    }

    deviceRow(d) {
      const down = !d.connected;
      const failing = d.consecutive_failures > 0;
      const status = el("span", {class: "badge " + (down ? "bad" : failing ? "warn" : "ok"),
                                 textContent: down ? "down" : failing ? "failing" : "connected"});
      const error = text(d.last_error);
      const row = el("tr", {},
        el("td", {class: "device", textContent: text(d.name)}),
        el("td", {class: "status"}, status),
        el("td", {class: "number", textContent: String(d.polls ?? "")}),
        el("td", {class: "number", textContent: `${d.failures ?? ""}` + (failing ? ` (${d.consecutive_failures} in a row)` : "")}),
        el("td", {class: "number", textContent: ms(d.round_trip_us)}),
        el("td", {class: "number", textContent: ms(d.period_p99_us)}),
        el("td", {textContent: d.last_good_ms > 0 ? utc(d.last_good_ms) : "never"}),
        el("td", {class: "error-text", textContent: error, title: error}));
      row.dataset.device = text(d.name);
      row.classList.toggle("down", down);
      return row;
    }

    drawServer(s) {
      const host = String(s.address || "");
      const where = host.includes(":") ? `[${host}]:${s.port}` : `${host}:${s.port}`;
      const counts = [["accepted", s.accepted], ["refused (limit)", s.refused],
                      ["disallowed", s.disallowed], ["requests", s.requests],
                      ["exceptions", s.exceptions], ["dropped", s.dropped]]
        .filter(([, v]) => v !== undefined);
      const clients = Array.isArray(s.clients) ? s.clients : [];
      this.serverState.replaceChildren(
        el("dt", {textContent: "listening on"}), el("dd", {textContent: where}),
        el("dt", {textContent: "clients"}), el("dd", {textContent: String(clients.length)}),
        ...counts.flatMap(([k, v]) => [el("dt", {textContent: k}), el("dd", {textContent: String(v)})]));
      this.clientRows.replaceChildren(...(clients.length === 0
        ? [el("tr", {}, el("td", {colSpan: 2, class: "muted", textContent: "none connected"}))]
        : clients.map(c => el("tr", {}, el("td", {class: "peer", textContent: text(c.peer)}),
                                   el("td", {class: "number", textContent: String(c.requests)})))));
    }
  }

  const panel = new Panel(document.getElementById("io-panel"));
  let run = null;
  let frame = 0;
  document.addEventListener("plc-message", event => {
    const m = event.detail;
    if (m.event === "snapshot") {
      if (m.run !== run) panel.clear();  // a new run: nothing known of its I/O yet
      run = m.run;
      if (m.stats) panel.stats(m.stats);
    } else if (m.event === "stats") {
      panel.stats(m);
    } else if (m.event === "io_device" || m.event === "modbus") {
      panel.event(m);
    } else {
      return;
    }
    if (!frame) frame = requestAnimationFrame(() => { frame = 0; panel.draw(); });
  });
})();
