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
  const LEVELS = ["critical", "warning", "info", "debug"];  // the log's levels 0 to 3
  const STORE_PREFIX = "plc-run:";  // + the program's key: what this browser watches and plots

  const $ = id => document.getElementById(id);
  const el = (tag, attrs = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "class") e.className = v; else if (k in e) e[k] = v; else e.setAttribute(k, v);
    }
    for (const c of children) e.append(c);
    return e;
  };
  const levelName = level => LEVELS[level] ?? `level ${level}`;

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
    socket: null, connected: false, control: false, run: null, tickNs: 20000000,
    stopped: null,             // {reason, tick, ms}: the run's end, as the server told it
    lostAt: null,              // the browser's clock when the connection dropped without a stop
    variables: [],             // by number: {number, name, type, forcible, watched, forced, value, row...}
    byName: new Map(),         // lower-case name -> variable
    groups: new Map(),         // lower-case path -> group: an array, structure or block instance
    groupsDirty: new Set(),    // groups whose row must be redrawn
    dirty: new Set(),          // variables whose row must be redrawn
    forcesDirty: true,
    logSeen: [-1, -1, -1, -1], // newest message number shown, per level
    logCounts: [0, 0, 0, 0], lostCounts: [0, 0, 0, 0],
    logQueue: [],              // log lines not yet in the DOM
    stats: null, statsDirty: false, dropped: 0,
    nextId: 1, pending: new Map(),
    restoring: false,          // the watches kept here are asked for when the snapshot is complete
    reconnectMs: RECONNECT_MIN_MS,
    leaving: false,
  };
  const trend = new Trend.Trend($("trend"), $("trend-legend"));

  // What this browser watches and plots, per program, across reloads and restarts of plc-run:
  // the names the user chose here (not what others watch).
  const saved = {
    key: null, watched: new Set(), plotted: new Set(),
    open(program) {
      if (this.key === STORE_PREFIX + program) return;
      this.key = STORE_PREFIX + program;
      let data = null;
      try {
        data = JSON.parse(localStorage.getItem(this.key));
      } catch (e) {
        data = null;  // none yet, unreadable or not allowed: start empty
      }
      const names = list => new Set(Array.isArray(list) ? list.filter(n => typeof n === "string") : []);
      this.watched = names(data && data.watched);
      this.plotted = names(data && data.plotted);
    },
    write() {
      if (!this.key) return;
      try {
        localStorage.setItem(this.key, JSON.stringify({watched: [...this.watched], plotted: [...this.plotted]}));
      } catch (e) {
        console.warn("the watch list cannot be kept in this browser", e);
      }
    },
    watch(name, on) {
      if (on) this.watched.add(name); else { this.watched.delete(name); this.plotted.delete(name); }
      this.write();
    },
    plot(name, on) {
      if (on) this.plotted.add(name); else this.plotted.delete(name);
      this.write();
    },
  };
  window.plcPage = {page, trend, saved};  // for tests and benchmarks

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
  // A variable's value: an enumeration's by its name where the value has one (a number without
  // one; plc-run's force events already name it).
  function valueText(v, value) {
    if (v.enumeration && typeof value === "number" && v.enumeration.names.has(value)) {
      return v.enumeration.names.get(value);
    }
    return display(v.type, value);
  }

  // ---- Requests ------------------------------------------------------------------------------
  // Sends one request; resolves with {ok} or {ok: false, error} once it is answered (or not).
  function send(op, fields) {
    return new Promise(resolve => {
      if (!page.connected) {
        resolve({ok: false, error: "not connected"});
        return;
      }
      const id = page.nextId++;
      const timer = setTimeout(() => settle(id, {ok: false, error: "no answer from plc-run"}), REQUEST_TIMEOUT_MS);
      page.pending.set(id, {resolve, timer});
      page.socket.send(JSON.stringify({id, op, ...fields}));
    });
  }
  function settle(id, result) {
    const p = page.pending.get(id);
    if (!p) return;
    page.pending.delete(id);
    clearTimeout(p.timer);
    p.resolve(result.ok ? {ok: true} : {ok: false, error: result.error || "refused"});
  }
  // One request whose error (or none) shows in `errorElement`.
  async function request(op, fields, errorElement) {
    errorElement.textContent = "";
    errorElement.classList.add("pending");
    const result = await send(op, fields);
    errorElement.classList.remove("pending");
    errorElement.textContent = result.ok ? "" : result.error;
    return result;
  }

  // ---- The variable table ------------------------------------------------------------------
  // The name, its resource and instance muted: they are cut first when the column is narrow.
  // Under a group that the tree shows, only the rest of the name after the group's. Beside it, as
  // room allows, a located variable's address and its declaration's comment (none for a group).
  function nameParts(name, under) {
    if (under) return {path: "", leaf: name.slice(under.path.length).replace(/^\./, "")};
    const parts = name.split(".");
    const cut = Math.min(2, parts.length - 1);
    return {path: cut > 0 ? parts.slice(0, cut).join(".") + "." : "", leaf: parts.slice(cut).join(".")};
  }
  function nameCell(name, title = name) {
    const {path, leaf} = nameParts(name, null);
    return el("td", {class: "name", title}, el("span", {class: "path", textContent: path}),
              el("span", {class: "leaf", textContent: leaf}),
              el("span", {class: "address"}), el("span", {class: "comment"}));
  }

  // Names and values are cut to their columns here, measured, rather than clipped by the
  // cells: a clip per cell makes the table cost every frame in the browser's compositing.
  const fit = {measure: document.createElement("canvas").getContext("2d"), valueChars: Infinity,
               nameWidth: 0};
  const ELLIPSIS = "\u2026";
  const INDENT_CHARS = 1.5;  // one level of the tree, in widths of a digit (style.css: --depth)
  function textWidth(text, font) {
    fit.measure.font = font;
    return fit.measure.measureText(text).width;
  }
  // The longest start of `text` (or end, `fromEnd`) that fits `width` with an ellipsis.
  function cut(text, width, font, fromEnd) {
    let low = 0, high = text.length;
    const shown = k => (fromEnd ? ELLIPSIS + text.slice(text.length - k) : text.slice(0, k) + ELLIPSIS);
    while (low < high) {
      const k = Math.ceil((low + high) / 2);
      if (textWidth(shown(k), font) <= width) low = k; else high = k - 1;
    }
    return shown(low);
  }
  function fitName(v) {
    // Less the indentation of its depth in the tree, and a group's fold mark.
    const width = fit.nameWidth - (v.depth || 0) * fit.indent - (v.members ? fit.indent : 0);
    if (width <= 0) return;
    const [pathSpan, leafSpan, addressSpan, commentSpan] = v.nameCell.children;
    const {path, leaf} = v.nameParts;
    const leafWidth = textWidth(leaf, fit.font);
    const pathWidth = textWidth(path, fit.font);
    // The address goes with the variable's own name, before its resource and instance: whole,
    // or not at all when even the name alone does not fit with it.
    const address = v.address ? " " + v.address : "";
    const addressWidth = address ? textWidth(address, fit.addressFont) : 0;
    const showAddress = address !== "" && leafWidth + addressWidth <= width;
    addressSpan.textContent = showAddress ? address : "";
    const nameWidth = width - (showAddress ? addressWidth : 0);
    let room = 0;  // what the name and the address leave
    if (pathWidth + leafWidth <= nameWidth) {
      pathSpan.textContent = path;
      leafSpan.textContent = leaf;
      room = nameWidth - pathWidth - leafWidth;
    } else if (path && leafWidth + textWidth(path[0] + ELLIPSIS, fit.font) <= nameWidth) {
      pathSpan.textContent = cut(path, nameWidth - leafWidth, fit.font, false);
      leafSpan.textContent = leaf;
    } else {
      pathSpan.textContent = "";
      leafSpan.textContent = leafWidth <= nameWidth ? leaf : cut(leaf, nameWidth, fit.font, true);
    }
    // Then as much of the comment as fits.
    const comment = v.comment ? " " + v.comment : "";
    let shownComment = "";
    if (comment && textWidth(comment, fit.commentFont) <= room) {
      shownComment = comment;
    } else if (comment && textWidth(" " + comment[1] + ELLIPSIS, fit.commentFont) <= room) {
      shownComment = cut(comment, room, fit.commentFont, false);
    }
    commentSpan.textContent = shownComment;
  }
  function fitColumns() {
    const head = $("variables").tHead.rows[0].cells;
    const body = $("variables").tBodies[0];
    const first = body.querySelector("tr:not(.group)");  // a variable's row
    if (!first) return;
    const cellPadding = 8, margin = 2;
    const style = getComputedStyle(first.cells[2]);
    fit.font = style.font;
    const [, , addressSpan, commentSpan] = first.cells[2].children;
    fit.addressFont = getComputedStyle(addressSpan).font;
    fit.commentFont = getComputedStyle(commentSpan).font;
    fit.nameWidth = head[2].clientWidth - cellPadding - margin;
    const valueFont = getComputedStyle(first.cells[4]).font;
    fit.valueChars = Math.max(3, Math.floor((head[4].clientWidth - cellPadding - margin) / textWidth("0", valueFont)));
    fit.indent = textWidth("0", fit.font) * INDENT_CHARS;
    for (const v of page.variables) {
      if (!v) continue;
      fitName(v);
      page.dirty.add(v);
    }
    for (const g of page.groups.values()) fitName(g);
  }
  new ResizeObserver(fitColumns).observe($("variables").tHead.rows[0].cells[2]);
  new ResizeObserver(fitColumns).observe($("variables").tHead.rows[0].cells[4]);

  function forceIcon() {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("class", "force-icon");
    svg.setAttribute("aria-hidden", "true");
    const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
    use.setAttribute("href", "#force-icon");
    svg.append(use);
    return svg;
  }

  function clearTable() {
    $("variables").tBodies[0].replaceChildren();
    page.variables = [];
    page.byName = new Map();
    page.groups = new Map();
  }

  // ---- The tree --------------------------------------------------------------------------------
  // Arrays, structures and block instances are groups: the variables whose paths go on after the
  // group's path with "." or "[", as plc-run names them (RES0.INSTANCE0.T1 of ...T1.IN). The
  // groups of a path, outermost first: every start of it that ends before a "." or "[" after its
  // first part (the resource or configuration, no group). A group that holds every variable (the
  // one program's instance) is not shown.
  function groupsOf(path) {
    const groups = [];
    for (let i = path.indexOf(".") + 1; i > 0 && i < path.length; i++) {
      if (path[i] === "." || path[i] === "[") groups.push(path.slice(0, i));
    }
    return groups;
  }

  // The row of a group: its fold mark and name, a box that watches all of it, its size.
  function groupRow(path, parent) {
    const box = el("input", {type: "checkbox", title: "sample and show every variable in it (Space)", tabIndex: -1});
    const name = nameCell(path);
    const count = el("td", {class: "count muted"});
    const error = el("span", {class: "error"});
    const row = el("tr", {tabIndex: 0, class: "group"}, el("td"), el("td", {}, box), name,
                   el("td", {class: "type"}), count, el("td", {class: "force"}, error));
    row.setAttribute("aria-expanded", "false");
    const group = {path, parent, members: [], open: false, row, box, count, error, nameCell: name, depth: 0,
                   nameParts: {path: name.children[0].textContent, leaf: name.children[1].textContent},
                   controls: [box]};
    row.group = group;
    row.dataset.group = path.toLowerCase();
    name.addEventListener("click", () => fold(group, !group.open));
    box.addEventListener("change", () => {
      const on = box.checked;
      if (!on) for (const v of group.members) saved.watch(v.name, false);
      request(on ? "watch" : "unwatch", {name: path}, error).then(r => {
        if (on && r.ok) for (const v of group.members) saved.watch(v.name, true);
      });
      drawGroup(group);  // the server's answer decides
    });
    return group;
  }

  function fold(group, open) {
    if (group.open === open) return;
    group.open = open;
    group.row.setAttribute("aria-expanded", String(open));
    applyFilter();
  }

  // A group's box: ticked when every variable in it is watched, half when some are.
  function drawGroup(g) {
    if (g.all) return;  // not shown
    const watchable = g.members.filter(v => v.type !== "-");
    const watched = watchable.filter(v => v.watched).length;
    g.box.checked = watched > 0 && watched === watchable.length;
    g.box.indeterminate = watched > 0 && watched < watchable.length;
    g.box.disabled = !page.control || !page.connected;
    const n = g.members.length;
    if (g.count.dataset.n !== String(n)) {
      // The words where there is room for them (style.css), else the number alone.
      g.count.dataset.n = String(n);
      g.count.replaceChildren(el("span", {class: "words", textContent: `${n} variable${n === 1 ? "" : "s"}`}),
                              el("span", {class: "number", textContent: String(n)}));
    }
    const title = `${watched} of ${watchable.length} watched`;
    if (g.count.title !== title) g.count.title = title;
  }

  // Rows for the variables of a snapshot's head or part that the table does not have yet.
  function addRows(list) {
    const body = $("variables").tBodies[0];
    const fragment = document.createDocumentFragment();
    for (const v of list) {
      if (page.variables[v.number]) continue;
      const variable = {number: v.number, name: v.name, type: v.type, forcible: v.forcible,
                        watched: false, forced: null, value: null,
                        address: typeof v.address === "string" ? v.address : "",
                        comment: v.comment === undefined ? "" : String(bytesText(v.comment)),
                        enumeration: enumerationOf(v.enumeration)};
      // One Tab stop per row, the row itself: its controls are reached with the arrow keys.
      const trendBox = el("input", {type: "checkbox", title: "plot in the trend (P)", tabIndex: -1});
      const watchBox = el("input", {type: "checkbox", title: "sample and show the value (Space)", tabIndex: -1});
      const valueText = el("span");
      const value = el("td", {class: "value"}, valueText);
      const input = el("input", {type: "text", placeholder: "value", spellcheck: false, tabIndex: -1});
      if (variable.enumeration) input.title = [...variable.enumeration.names.values()].join(", ") + " or a number";
      const setButton = el("button", {type: "button", textContent: "Set", tabIndex: -1,
                                      title: "write the value once: the program may assign it again"});
      const forceButton = el("button", {type: "button", textContent: "Force", tabIndex: -1,
                                        title: "hold the variable at the value until it is released (Enter)"});
      const error = el("span", {class: "error"});
      const title = v.name + (variable.address ? " at " + variable.address : "") +
                    (variable.comment ? " \u2014 " + variable.comment : "");
      const name = nameCell(v.name, title);
      const row = el("tr", {tabIndex: 0}, el("td", {}, trendBox), el("td", {}, watchBox), name,
                     typeCell(variable), value,
                     el("td", {class: "force"}, input, setButton, forceButton, error));
      row.dataset.name = v.name.toLowerCase();
      row.dataset.address = variable.address.toLowerCase();
      row.dataset.comment = variable.comment.toLowerCase();
      row.variable = variable;
      Object.assign(variable, {row, trendBox, watchBox, valueCell: value, valueText, input, setButton, forceButton,
                               error, nameCell: name, depth: 0,
                               nameParts: {path: name.children[0].textContent, leaf: name.children[1].textContent},
                               controls: [trendBox, watchBox, input, setButton, forceButton], groups: []});
      trendBox.addEventListener("change", () => {
        saved.plot(variable.name, trendBox.checked);
        trend.select(variable, trendBox.checked);
      });
      watchBox.addEventListener("change", () => {
        const on = watchBox.checked;
        if (!on) saved.watch(variable.name, false);
        request(on ? "watch" : "unwatch", {name: v.name}, error).then(r => { if (on && r.ok) saved.watch(variable.name, true); });
        watchBox.checked = variable.watched;  // the server's answer decides
      });
      const force = () => request("force", {name: v.name, value: input.value}, error);
      forceButton.addEventListener("click", force);
      setButton.addEventListener("click", () => request("set", {name: v.name, value: input.value}, error));
      input.addEventListener("keydown", e => { if (e.key === "Enter") force(); });
      page.variables[v.number] = variable;
      page.byName.set(v.name.toLowerCase(), variable);
      // Its groups, outermost first; their rows go in once they are shown (applyFilter).
      let parent = null;
      for (const path of groupsOf(v.name)) {
        let group = page.groups.get(path.toLowerCase());
        if (!group) {
          group = groupRow(path, parent);
          page.groups.set(path.toLowerCase(), group);
        }
        group.members.push(variable);
        variable.groups.push(group);
        page.groupsDirty.add(group);
        parent = group;
      }
      fragment.append(row);
    }
    body.append(fragment);
    fitColumns();
    applyFilter();
  }

  // The type column: an enumeration by its name, as the program declares it, its base type in the
  // title; cut where it is long.
  function typeCell(v) {
    if (!v.enumeration) return el("td", {class: "type", textContent: v.type});
    return el("td", {class: "type", textContent: v.enumeration.name, title: `${v.enumeration.name} (${v.type})`});
  }

  // An enumeration of the snapshot ({name, values: [[NAME, value], ...]}) as the page uses it.
  function enumerationOf(e) {
    if (!e || !Array.isArray(e.values)) return null;
    const names = new Map();
    for (const [name, value] of e.values) if (!names.has(value)) names.set(value, String(bytesText(name)));
    return {name: String(bytesText(e.name)), names};
  }

  // A filter word matches a row whose name, address or comment contains it; a word with * (any
  // characters) or ? (one) matches the whole name or its end after a dot (`*.FAULT`, `C0?`,
  // `MOTOR*.SPEED`), or the whole address (`%IX0.*`).
  function matcher(text) {
    const tests = text.toLowerCase().split(/\s+/).filter(Boolean).map(word => {
      if (!/[*?]/.test(word)) {
        return row => row.name.includes(word) || row.address.includes(word) || row.comment.includes(word);
      }
      const pattern = new RegExp("^" + word.replace(/[.+^${}()|[\]\\]/g, "\\$&")
        .replace(/\*/g, ".*").replace(/\?/g, ".") + "$");
      return ({name, address}) => {
        if (pattern.test(name) || (address && pattern.test(address))) return true;
        for (let i = name.indexOf("."); i >= 0; i = name.indexOf(".", i + 1)) {
          if (pattern.test(name.slice(i + 1))) return true;
        }
        return false;
      };
    });
    return row => tests.every(test => test(row));
  }

  // What the table shows. Without a filter: every variable and group whose groups are unfolded;
  // with one: the variables it matches, folded or not, and the groups that hold any of them. The
  // count and "Watch shown" are of the variables the filter matches.
  function applyFilter() {
    const matches = matcher($("filter").value);
    const filtering = $("filter").value.trim() !== "";
    const total = page.variables.filter(Boolean).length;
    let shown = 0;
    for (const g of page.groups.values()) g.matches = 0;
    for (const v of page.variables) {
      if (!v) continue;
      v.match = matches(v.row.dataset);
      shown += v.match ? 1 : 0;
      if (v.match) for (const g of v.groups) g.matches++;
    }
    // Groups come parents first (a parent is made before its children). A group's row goes in
    // before its first variable's once it is shown, after its parent's.
    for (const g of page.groups.values()) {
      g.all = g.members.length === total;
      if (!g.all && !g.row.isConnected) g.members[0].row.before(g.row);
      const p = g.parent;
      g.closed = p ? p.closed || (!p.all && !p.open) : false;  // under a folded group
      setDepth(g, p ? p.depth + (p.all ? 0 : 1) : 0, filtering || !p || p.all ? null : p);
      g.row.hidden = g.all || (filtering ? g.matches === 0 : g.closed);
    }
    for (const v of page.variables) {
      if (!v) continue;
      const g = v.groups[v.groups.length - 1];
      setDepth(v, g ? g.depth + (g.all ? 0 : 1) : 0, filtering || !g || g.all ? null : g);
      v.row.hidden = filtering ? !v.match : Boolean(g && (g.closed || (!g.all && !g.open)));
    }
    $("variable-count").textContent = shown + " of " + total;
  }
  // Where a row lies in the tree: its indentation and the group whose rest of the name it shows.
  function setDepth(item, depth, under) {
    if (item.depth === depth && item.under === under) return;
    item.depth = depth;
    item.under = under;
    item.row.style.setProperty("--depth", String(depth));
    item.nameParts = nameParts(item.path || item.name, under);
    const [pathSpan, leafSpan] = item.nameCell.children;
    pathSpan.textContent = item.nameParts.path;
    leafSpan.textContent = item.nameParts.leaf;
    if (fit.nameWidth > 0) fitName(item);
  }
  $("filter").addEventListener("input", applyFilter);
  const shownVariables = () => page.variables.filter(v => v && v.match);
  const visibleRows = () => [...$("variables").tBodies[0].rows].filter(r => !r.hidden);

  // "Watch shown" and "Unwatch shown": one request per row that the filter shows.
  async function watchShown(on) {
    const targets = shownVariables().filter(v => v.watched !== on);
    const errorElement = $("bulk-error");
    errorElement.textContent = "";
    const results = await Promise.all(targets.map(v => send(on ? "watch" : "unwatch", {name: v.name}).then(r => {
      if (r.ok || !on) saved.watch(v.name, on);
      return r;
    })));
    const failed = results.filter(r => !r.ok);
    if (failed.length > 0) {
      errorElement.textContent = `${failed.length} of ${targets.length} not ${on ? "watched" : "unwatched"}: ${failed[0].error}`;
    }
  }
  $("watch-shown").addEventListener("click", () => watchShown(true));
  $("unwatch-shown").addEventListener("click", () => watchShown(false));

  function drawRow(v) {
    const forced = v.forced !== null;
    // A forced variable shows its forced value until a sample shows the value itself.
    const shown = v.watched && v.value !== null ? v.value : forced ? v.forced : null;
    const text = valueText(v, shown);
    const room = fit.valueChars - (forced ? 2 : 0);  // the icon takes about two characters
    const cutText = text.length > room ? text.slice(0, Math.max(1, room - 1)) + ELLIPSIS : text;
    if (v.valueText.textContent !== cutText) v.valueText.textContent = cutText;
    v.valueCell.classList.toggle("forced", forced);
    if (forced !== (v.valueCell.firstChild !== v.valueText)) {
      if (forced) v.valueCell.prepend(forceIcon()); else v.valueCell.firstChild.remove();
    }
    const named = v.enumeration && typeof shown === "number" && v.enumeration.names.has(shown);
    const shownTitle = named ? `${text} (${shown})` : text;
    const title = forced ? `forced to ${valueText(v, v.forced)}` + (text ? `; ${shownTitle}` : "") : shownTitle;
    if (v.valueCell.title !== title) v.valueCell.title = title;
    v.row.classList.toggle("unwatched", !v.watched);
    v.row.classList.toggle("forced", forced);
    if (v.watchBox.checked !== v.watched) {
      for (const g of v.groups) page.groupsDirty.add(g);
    }
    v.watchBox.checked = v.watched;
    v.watchBox.disabled = !page.control || !page.connected;
    const plottable = PLOTTABLE.has(v.type) && v.watched;
    v.trendBox.disabled = !plottable;
    if (!plottable && v.trendBox.checked) {
      v.trendBox.checked = false;
      trend.select(v, false);
    } else if (plottable && !v.trendBox.checked && saved.plotted.has(v.name)) {
      v.trendBox.checked = true;  // plotted here before: again, now that it is sampled
      trend.select(v, true);
    }
    v.input.disabled = v.setButton.disabled = v.forceButton.disabled =
      !page.control || !page.connected || !v.forcible;
  }

  // ---- Keyboard ------------------------------------------------------------------------------
  // `/` focuses the filter; in the table the arrow keys move between the shown rows (to the same
  // control, when on one) and between a row's controls; Space watches, P plots, Enter goes to the
  // force field, Escape back to the row.
  const editable = t => t.isContentEditable || t.tagName === "TEXTAREA" || t.tagName === "SELECT" ||
    (t.tagName === "INPUT" && !["checkbox", "radio", "button", "submit"].includes(t.type));
  document.addEventListener("keydown", e => {
    if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey || editable(e.target)) return;
    e.preventDefault();
    $("filter").focus();
    $("filter").select();
  });
  $("filter").addEventListener("keydown", e => {
    if (e.key !== "ArrowDown") return;
    const first = visibleRows()[0];
    if (first) {
      e.preventDefault();
      first.focus();
    }
  });
  function neighbour(row, step) {
    let next = step > 0 ? row.nextElementSibling : row.previousElementSibling;
    while (next && next.hidden) next = step > 0 ? next.nextElementSibling : next.previousElementSibling;
    return next;
  }
  function focusIn(row, at) {
    const item = row.variable || row.group;
    const target = at >= 0 && item.controls[at] ? item.controls[at] : row;
    (target.disabled ? row : target).focus();
  }
  // A group's row: Space watches all of it, Enter and → unfold it, ← folds it (or goes to the
  // group it lies in).
  function groupKey(e, row) {
    const g = row.group;
    const at = g.controls.indexOf(e.target);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const next = neighbour(row, e.key === "ArrowDown" ? 1 : -1);
      if (next) focusIn(next, at);
    } else if (at >= 0) {
      if (e.key !== "Escape" && e.key !== "ArrowLeft") return false;
      row.focus();
    } else if (e.key === " ") {
      if (!g.box.disabled) g.box.click();
    } else if (e.key === "Enter") {
      fold(g, !g.open);
    } else if (e.key === "ArrowRight") {
      if (!g.open) fold(g, true); else if (!g.box.disabled) g.box.focus();
    } else if (e.key === "ArrowLeft") {
      if (g.open) fold(g, false); else if (g.parent && !g.parent.row.hidden) g.parent.row.focus();
    } else {
      return false;
    }
    return true;
  }
  $("variables").tBodies[0].addEventListener("keydown", e => {
    const row = e.target.closest("tr");
    if (!row || e.ctrlKey || e.metaKey || e.altKey) return;
    if (row.group) {
      if (groupKey(e, row)) e.preventDefault();
      return;
    }
    if (!row.variable) return;
    const v = row.variable;
    const at = v.controls.indexOf(e.target);  // -1: the row itself
    const across = step => {
      let i = at + step;
      while (i >= 0 && i < v.controls.length && v.controls[i].disabled) i += step;
      if (i >= v.controls.length) return;
      (i < 0 ? row : v.controls[i]).focus();
    };
    let handled = true;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const next = neighbour(row, e.key === "ArrowDown" ? 1 : -1);
      if (next) focusIn(next, at);
    } else if ((e.key === "Home" || e.key === "End") && at < 0) {
      const rows = visibleRows();
      if (rows.length > 0) rows[e.key === "Home" ? 0 : rows.length - 1].focus();
    } else if (e.key === "ArrowRight" && e.target !== v.input) {
      across(1);
    } else if (e.key === "ArrowLeft" && e.target !== v.input) {
      across(-1);
    } else if (e.key === "Escape" && at >= 0) {
      row.focus();
    } else if (at < 0 && e.key === " ") {
      if (!v.watchBox.disabled) v.watchBox.click();
    } else if (at < 0 && (e.key === "p" || e.key === "P")) {
      if (!v.trendBox.disabled) v.trendBox.click();
    } else if (at < 0 && e.key === "Enter") {
      if (!v.input.disabled) v.input.focus();
    } else {
      handled = false;
    }
    if (handled) e.preventDefault();
  });

  // ---- Forces ------------------------------------------------------------------------------
  function drawForces() {
    if (!page.forcesDirty) return;
    page.forcesDirty = false;
    const forced = page.variables.filter(v => v && v.forced !== null);
    $("force-count").textContent = `(${forced.length})`;
    const badge = $("forced-badge");
    badge.hidden = forced.length === 0;
    badge.replaceChildren(forceIcon(), `${forced.length} forced`);
    const list = $("forces");
    if (forced.length === 0) {
      list.replaceChildren(el("li", {class: "none muted", textContent: "none"}));
      return;
    }
    const control = page.control && page.connected;
    list.replaceChildren(...forced.map(v => {
      const release = el("button", {type: "button", class: "release", textContent: "Release", disabled: !control,
                                    title: `end the force of ${v.name}; the others stay`});
      const error = el("span", {class: "error"});
      const name = el("span", {class: "name", textContent: v.name});
      const item = el("li", {title: `${v.name} forced to ${valueText(v, v.forced)}`},
                      forceIcon(), name, el("span", {class: "equals", textContent: " = "}),
                      el("span", {class: "value", textContent: valueText(v, v.forced)}), release, error);
      release.addEventListener("click", () => request("release", {name: v.name}, error));
      name.addEventListener("click", () => show(v));
      return item;
    }));
  }

  // Brings a variable's row into view: without the filter, its groups unfolded.
  function show(v) {
    if (v.row.hidden) {
      $("filter").value = "";
      for (const g of v.groups) {
        g.open = true;
        g.row.setAttribute("aria-expanded", "true");
      }
      applyFilter();
    }
    v.row.focus();
  }

  const releaseDialog = $("release-dialog");
  $("release").addEventListener("click", () => {
    const count = page.variables.filter(v => v && v.forced !== null).length;
    $("release-question").textContent = count === 0 ? "End every force and registration?"
      : `End ${count === 1 ? "the force" : `all ${count} forces`} (and every registration)?`;
    releaseDialog.returnValue = "";
    releaseDialog.showModal();
  });
  releaseDialog.addEventListener("close", () => {
    if (releaseDialog.returnValue === "release") request("release", {}, $("release-error"));
  });

  // ---- The log -------------------------------------------------------------------------------
  function logLine(m) {
    const name = levelName(m.level);
    if (m.event === "lost") {
      page.lostCounts[m.level] += m.count;
      return {level: m.level, cls: "lost",
              text: `${name}: ${m.count} message${m.count === 1 ? "" : "s"} lost (#${m.first} to #${m.first + m.count - 1})`};
    }
    if (m.event === "log_reset") {
      page.logSeen[m.level] = -1;
      return {level: m.level, cls: "lost", text: `${name}: the message count was reset`};
    }
    page.logCounts[m.level]++;
    return {level: m.level, cls: "", name, meta: `#${m.number} tick ${m.tick} ${m.time}`, text: bytesText(m.text)};
  }
  function addLog(m) {
    if (m.event === "log") {
      if (m.number <= page.logSeen[m.level]) return;  // already shown (a snapshot after a reconnect)
      page.logSeen[m.level] = m.number;
      if (!trend.clock || trend.clock.source !== "plc") trend.setClock(m.tick, Date.parse(m.time), "log");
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
      const item = line.meta === undefined
        ? el("li", {class: `level-${line.level} ${line.cls}`, textContent: line.text})
        : el("li", {class: `level-${line.level}`}, el("span", {class: "level-name", textContent: line.name}), " ",
             el("span", {class: "meta", textContent: line.meta}), " ", el("span", {class: "text", textContent: line.text}));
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
    for (const label of document.querySelectorAll("#log-levels label[data-level]")) {
      const level = Number(label.dataset.level);
      const count = page.logCounts[level], lost = page.lostCounts[level];
      label.querySelector(".count").textContent = String(count);
      let lostCount = label.querySelector(".lost-count");
      if (lost > 0 && !lostCount) label.append(" ", lostCount = el("span", {class: "lost-count"}));
      if (lostCount) lostCount.textContent = lost > 0 ? `${lost} lost` : "";
      label.title = `${count} message${count === 1 ? "" : "s"} at level ${level} (${levelName(level)})` +
        (lost > 0 ? `, ${lost} lost` : "") + "; untick to hide them";
    }
  }
  function levelsHidden() {
    return new Set([...document.querySelectorAll("#log-levels input[data-level]")]
      .filter(b => !b.checked).map(b => b.dataset.level));
  }
  for (const box of document.querySelectorAll("#log-levels input[data-level]")) {
    box.addEventListener("change", () => {
      for (const item of $("log").children) {
        if (item.dataset.level === box.dataset.level) item.classList.toggle("hidden", !box.checked);
      }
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

  // The connection's state; after a stop or a lost connection the values are greyed out (they
  // are those of the end) and the badge says since when.
  function drawConnection() {
    const badge = $("connection");
    if (page.stopped) {
      const {reason, tick, ms} = page.stopped;
      badge.textContent = `stopped (${reason}) since ` + (ms === null ? `tick ${tick}` : `${Trend.formatTime(ms)}, tick ${tick}`);
      badge.className = "badge warn";
      badge.title = "the values are those of the stop; the page connects again when plc-run is started";
    } else if (page.connected) {
      badge.textContent = "connected";
      badge.className = "badge ok";
      badge.title = "";
    } else if (page.lostAt !== null) {
      badge.textContent = `connection lost since ${Trend.formatTime(page.lostAt)}; reconnecting`;
      badge.className = "badge bad";
      badge.title = "the time of this browser's clock; the values are those received before";
    } else {
      badge.textContent = "connecting";
      badge.className = "badge";
      badge.title = "";
    }
    document.body.classList.toggle("stale", page.stopped !== null || (!page.connected && page.run !== null));
    $("access").hidden = !page.connected || page.control;
    $("access").title = "this page has no valid token: open the address that plc-run printed to change values";
    const control = page.control && page.connected;
    for (const id of ["release", "reset-stats", "watch-shown", "unwatch-shown"]) $(id).disabled = !control;
    for (const v of page.variables) if (v) page.dirty.add(v);
    for (const g of page.groups.values()) page.groupsDirty.add(g);
    page.forcesDirty = true;
  }

  // The header and the title name the program by its source files, the module's path second
  // (without sources: by the module). Gives the program's key for what this browser keeps.
  function drawProgram(m) {
    const sources = (Array.isArray(m.sources) ? m.sources : []).map(bytesText)
      .filter(s => typeof s === "string" && s !== "");
    const module = typeof bytesText(m.module) === "string" ? bytesText(m.module) : "";
    $("program").textContent = sources.join(", ");
    $("program").hidden = sources.length === 0;
    $("module").textContent = module;
    $("module").title = module;
    const name = sources.length > 0 ? sources.join(", ") : module.split(/[\\/]/).pop();
    document.title = name ? `${name} · plc-run` : "plc-run";
    return sources.length > 0 ? "sources:" + sources.join("\n") : "module:" + module;
  }

  // ---- Messages from the server --------------------------------------------------------------
  // The head of a snapshot; its variables may go on in snapshot_part messages (until one is
  // `complete`), and the updates that follow it meanwhile apply as they come.
  function onSnapshot(m) {
    const newRun = m.run !== page.run;
    page.run = m.run;
    page.control = m.control;
    page.tickNs = m.tick_ns || page.tickNs;
    page.stopped = null;
    page.lostAt = null;
    page.dropped = m.dropped || 0;
    page.statsDirty = true;
    page.forcesDirty = true;
    saved.open(drawProgram(m));
    if (newRun) {
      clearTable();
      trend.clear();
      $("log").replaceChildren();
      page.logSeen = [-1, -1, -1, -1];
      page.logCounts = [0, 0, 0, 0];
      page.lostCounts = [0, 0, 0, 0];
      trend.setWindow(Number($("window").value), page.tickNs);
    } else {
      trend.markGap();
    }
    // The PLC clock: the server's, else (below) a log message's stamp, else this browser's.
    if (typeof m.time === "string") trend.setClock(m.tick, Date.parse(m.time), "plc");
    // A page opened or connected again asks for what it watched, once every row is in.
    page.restoring = m.reason !== "resync";
    addVariables(m);
    for (const entry of m.log || []) addLog(entry);
    if (!trend.clock) trend.setClock(m.tick, Date.now(), "browser");
    if (m.stats) onStats(m.stats);
    drawConnection();
    if (m.complete !== false) snapshotComplete();
  }

  function onSnapshotPart(m) {
    addVariables(m);
    if (m.complete) snapshotComplete();
  }

  // The variables of a snapshot's head or part, as they were when it was sent.
  function addVariables(m) {
    addRows(m.variables);
    for (const v of m.variables) {
      const variable = page.variables[v.number];
      variable.forcible = v.forcible;
      variable.watched = v.watched;
      variable.forced = v.forced ?? null;
      variable.value = v.value ?? null;
      if (v.value !== undefined && v.value !== null) trend.setCurrent(v.number, v.value);
      else trend.forget(v.number);
      page.dirty.add(variable);
    }
    page.forcesDirty = true;
  }

  function snapshotComplete() {
    if (!page.restoring) return;
    page.restoring = false;
    restoreWatches();
  }

  // What this browser watched on this program before (a reload, a restart of plc-run).
  function restoreWatches() {
    if (!page.control) return;
    for (const name of saved.watched) {
      const v = page.byName.get(name.toLowerCase());
      if (v && !v.watched) send("watch", {name: v.name});
    }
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
  function forcesChanged(v) {
    page.dirty.add(v);
    page.forcesDirty = true;
  }

  const handlers = {
    snapshot: onSnapshot,
    snapshot_part: onSnapshotPart,
    samples: onSamples,
    stats: onStats,
    result: m => settle(m.id, m),
    watch: m => { const v = variableOf(m); if (v) { v.watched = true; page.dirty.add(v); } },
    unwatch: m => {
      const v = variableOf(m);
      if (!v) return;
      v.watched = false;
      v.value = null;
      trend.forget(v.number);
      page.dirty.add(v);
    },
    force: m => { const v = variableOf(m); if (v) { v.forced = m.value; forcesChanged(v); } },
    // Of one variable's force (with its number), or of every force.
    release: m => {
      if (m.number !== undefined) {
        const v = variableOf(m);
        if (v) { v.forced = null; forcesChanged(v); }
        return;
      }
      for (const v of page.variables) if (v) { v.forced = null; forcesChanged(v); }
    },
    log: addLog,
    lost: addLog,
    log_reset: addLog,
    // The stop's PLC time: the server's, else that of its tick on the trend's clock.
    stop: m => {
      const ms = typeof m.time === "string" ? Date.parse(m.time) : trend.timeOf(trend.unwrap(m.tick));
      page.stopped = {reason: m.reason, tick: m.tick, ms: Number.isFinite(ms) ? ms : null};
      drawConnection();
    },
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
      document.dispatchEvent(new CustomEvent("plc-message", {detail: m}));  // faults.js, io.js
    };
    socket.onclose = () => {
      if (page.socket !== socket) return;
      if (page.connected && !page.stopped) page.lostAt = Date.now();
      page.connected = false;
      for (const id of [...page.pending.keys()]) settle(id, {ok: false, error: "the connection was lost"});
      drawConnection();
      if (page.leaving) return;
      setTimeout(connect, page.reconnectMs);
      page.reconnectMs = Math.min(RECONNECT_MAX_MS, page.reconnectMs * 2);
    };
  }

  // ---- Controls ------------------------------------------------------------------------------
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
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => trend.restyle());

  // ---- Once per frame ------------------------------------------------------------------------
  function frame(now) {
    for (const v of page.dirty) drawRow(v);
    page.dirty.clear();
    for (const g of page.groupsDirty) drawGroup(g);
    page.groupsDirty.clear();
    drawForces();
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
