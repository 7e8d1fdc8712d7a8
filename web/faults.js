// The program's run-time faults on the page: every place that has faulted in this run, with its
// count and the tick of its first fault, from the statistics (once a second, and in each
// snapshot) and the fault events (as they come). A part of its own beside app.js, which hands it
// every message of the server as a "plc-message" event on the document; it draws into a box of
// its own in the status panel.
(function () {
  "use strict";

  const box = document.createElement("div");
  box.id = "faults-box";
  const heading = document.createElement("h2");
  heading.append("Faults ");
  const summary = document.createElement("span");
  summary.id = "fault-count";
  summary.className = "muted";
  heading.append(summary);
  const table = document.createElement("table");
  table.id = "faults";
  const head = table.createTHead().insertRow();
  for (const name of ["where", "count", "first tick"]) {
    const th = document.createElement("th");
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  // The places that have faulted and are not listed: a stats message lists as many as fit in it.
  const more = document.createElement("p");
  more.id = "faults-more";
  more.className = "muted";
  more.hidden = true;
  // The list scrolls in a box of its own, so that many places never push the rest of the panel.
  const list = document.createElement("div");
  list.id = "faults-list";
  list.append(table);
  box.append(heading, list, more);
  const panel = document.querySelector("#status-panel .columns") || document.querySelector("#status-panel") ||
    document.body;
  panel.append(box);

  // places: the places that can fault (null: the module counts none); faulted: the places that
  // have faulted, as of the latest stats; faults: by place.
  const state = {run: null, places: null, faulted: 0, faults: new Map(), dirty: true};

  // A text of the protocol: a string, or the values of bytes that are not UTF-8.
  function text(value) {
    return typeof value === "string" ? value : (value || []).map(b => String.fromCharCode(b)).join("");
  }
  function take(fault) {
    const key = text(fault.place);
    const known = state.faults.get(key);
    if (!known || known.count <= fault.count) state.faults.set(key, fault);
    state.dirty = true;
  }
  function onStats(stats) {
    state.places = stats.fault_places === undefined ? null : stats.fault_places;
    state.faulted = (stats.faults || []).length + (stats.faults_more || 0);
    for (const fault of stats.faults || []) take(fault);
    state.dirty = true;
  }

  function draw() {
    if (state.dirty) {
      state.dirty = false;
      const faults = [...state.faults.values()].sort((a, b) =>
        text(a.file) < text(b.file) ? -1 : text(a.file) > text(b.file) ? 1 : a.line - b.line || a.column - b.column);
      if (state.places === null && faults.length === 0) {
        summary.textContent = "not counted by this module";
      } else {
        const faulted = Math.max(faults.length, state.faulted);
        summary.textContent = `${faulted ? faulted : "none"} of ${state.places ?? "?"} places`;
      }
      const rest = Math.max(0, state.faulted - faults.length);
      more.hidden = rest === 0;
      more.textContent = `and ${rest} more`;
      body.replaceChildren(...faults.map(f => {
        const row = document.createElement("tr");
        row.className = "fault";
        for (const [value, name] of [[text(f.text), "where"], [f.count, "count"], [f.first_tick, "first"]]) {
          const cell = row.insertCell();
          cell.className = name;
          cell.textContent = String(value);
          cell.style.whiteSpace = "nowrap";
        }
        return row;
      }));
    }
    requestAnimationFrame(draw);
  }

  document.addEventListener("plc-message", event => {
    const m = event.detail;
    if (m.event === "snapshot") {
      if (m.run !== state.run) {
        state.run = m.run;
        state.faults.clear();
      }
      if (m.stats) onStats(m.stats);
    } else if (m.event === "stats") {
      onStats(m);
    } else if (m.event === "fault") {
      take(m);
    }
  });
  requestAnimationFrame(draw);
})();
