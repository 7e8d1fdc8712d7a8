// The trend: every sample of the selected variables against the PLC time, drawn with uPlot.
//
// Samples arrive as (tick, changed values); a variable keeps its value between changes, so each
// selected series gets one point per sample. A series is a column of doubles that grows at its
// end; when it is full, its newer half moves to the front, so appending costs O(1) on average and
// the chart always gets contiguous views (no copy per frame). Columns keep at least `capacity`
// samples: 36,000 are 12 minutes at a 20 ms tick.
//
// The x values are ticks (unwrapped past 2^32); the axis, the hover read-out and the CSV show the
// PLC time of a tick, from one anchor (the PLC clock at some tick: what the server says, else a
// log message's stamp, else this browser's clock) and the tick's length. So a better anchor that
// arrives later relabels the whole trend without touching its data.
//
// Live, the view follows the newest sample over the chosen window. Pausing, or zooming with the
// mouse, freezes a copy of what is shown (the columns go on growing underneath); resuming returns
// to the live view. Points before a variable was selected are NaN (not drawn, not in the CSV, not
// in the y-range), and samples the page missed (a reconnect, updates dropped by the server) leave
// a gap in the lines.
"use strict";

const Trend = (() => {
  const CAPACITY = 36000;
  const REDRAW_AT_LEAST_MS = 250;  // a view that moves less than a pixel still updates this often
  const LEGEND_EVERY_MS = 250;     // the legend's latest values, when the mouse is not on the chart
  const SERIES_COLOURS = 10;       // --series-0 to --series-9 in style.css, per theme
  const TICK_SPAN = 4294967296;    // the tick counter wraps at 32 bits
  // Steps of the time axis, in ms: the first that leaves room for a label is taken.
  const TIME_STEPS_MS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 15e3, 3e4, 6e4,
                         12e4, 3e5, 6e5, 9e5, 18e5, 36e5, 72e5, 108e5, 216e5, 432e5, 864e5,
                         1728e5, 6048e5];
  const TICK_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5,
                      5e5, 1e6, 2e6, 5e6, 1e7, 2e7, 5e7, 1e8, 2e8, 5e8, 1e9, 2e9, 5e9];

  class Column {
    constructor(capacity) {
      this.capacity = capacity;
      this.data = new Float64Array(2 * capacity);
      this.length = 0;
    }
    push(value) {
      if (this.length === this.data.length) {
        this.data.copyWithin(0, this.capacity);
        this.length = this.capacity;
      }
      this.data[this.length++] = value;
    }
    // The newest `capacity` values (fewer at first), without a copy.
    view() {
      return this.data.subarray(Math.max(0, this.length - this.capacity), this.length);
    }
    // A column of the same length as `other`, NaN up to now.
    static alignedWith(other) {
      const column = new Column(other.capacity);
      column.data.fill(NaN, 0, other.length);
      column.length = other.length;
      return column;
    }
  }

  // ---- PLC time: formatting (the page shows UTC, as the log's stamps are) ---------------------
  const two = n => String(n).padStart(2, "0");
  // "2024-01-01 00:00:01.240 UTC"; `digits` of the second's fraction (0 to 3).
  function formatTime(ms, digits = 3, zone = true) {
    const d = new Date(Math.round(ms));
    const date = `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
    return `${date} ${clockText(d, digits)}${zone ? " UTC" : ""}`;
  }
  function clockText(d, digits) {
    const text = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
    return digits > 0 ? text + "." + String(d.getUTCMilliseconds()).padStart(3, "0").slice(0, digits) : text;
  }
  // ISO 8601 as plc-run stamps its messages: "2024-01-01T00:00:01.240Z".
  const isoTime = ms => new Date(Math.round(ms)).toISOString();

  function formatNumber(value, bool) {
    if (value === null || value === undefined || Number.isNaN(value)) return "";
    if (bool) return value ? "TRUE" : "FALSE";
    return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(7)));
  }

  // The theme's colours, as style.css sets them (light or dark, from the system's preference).
  function themeColours() {
    const style = getComputedStyle(document.documentElement);
    const get = name => style.getPropertyValue(name).trim();
    const series = [];
    for (let i = 0; i < SERIES_COLOURS; i++) series.push(get(`--series-${i}`) || "#0969da");
    return {fg: get("--fg") || "#000", muted: get("--muted") || "#666", grid: get("--grid") || "#ddd",
            series};
  }

  class Trend {
    constructor(element, legend, capacity = CAPACITY) {
      this.element = element;
      this.legend = legend;       // the legend's element, outside the chart's
      this.legendValues = [];     // per entry (the x axis first): its value's element and text
      this.x = new Column(capacity);
      this.series = [];           // {number, name, type, bool, column, colour}
      this.current = new Map();   // number -> latest value as a number (every variable seen)
      this.gaps = [];             // [last tick before, first tick after] of missed samples
      this.lastTick = null;       // as received (32 bits), for the wrap
      this.wraps = 0;
      this.windowTicks = 0;       // 0: everything kept
      this.tickMs = 20;
      this.clock = null;          // {x, ms, source}: the PLC clock at the (unwrapped) tick x
      this.paused = false;
      this.frozen = null;         // the data shown while paused
      this.dirty = true;
      this.structural = true;     // the next frame draws, however little moved
      this.redrawEverySample = false;  // for benchmarks: no waiting for a pixel's worth
      this.drawnNewest = -Infinity;
      this.drawnAt = 0;
      this.legendAt = 0;
      this.chart = null;
      this.colours = themeColours();
      this.onPauseChange = () => {};
      new ResizeObserver(() => this.resize()).observe(element);
    }

    // The x value of a tick as received: the one nearest to the newest sample, across a wrap.
    unwrap(tick) {
      if (this.lastTick === null) return tick;
      let x = this.wraps * TICK_SPAN + tick;
      const newest = this.wraps * TICK_SPAN + this.lastTick;
      if (x - newest > TICK_SPAN / 2) x -= TICK_SPAN;
      else if (newest - x > TICK_SPAN / 2) x += TICK_SPAN;
      return x;
    }

    // A sample: its tick and the values that changed with it, flat [number, value, ...].
    addSample(tick, changes) {
      for (let i = 0; i < changes.length; i += 2) this.current.set(changes[i], toNumber(changes[i + 1]));
      if (this.lastTick !== null && tick < this.lastTick && this.lastTick - tick > 0x80000000) this.wraps++;
      if (this.lastTick !== null && tick === this.lastTick) {
        // More of the same sample (it came in two messages): its values hold at its point.
        for (const s of this.series) {
          const v = this.current.get(s.number);
          if (s.column.length > 0) s.column.data[s.column.length - 1] = v === undefined ? NaN : v;
        }
        this.dirty = true;
        return;
      }
      this.lastTick = tick;
      const x = this.wraps * TICK_SPAN + tick;
      this.x.push(x);
      const gap = this.gaps[this.gaps.length - 1];
      if (gap && gap[1] === null) gap[1] = x;
      while (this.gaps.length > 0 && this.gaps[0][1] !== null && this.gaps[0][1] < this.x.view()[0]) this.gaps.shift();
      for (const s of this.series) {
        const v = this.current.get(s.number);
        s.column.push(v === undefined ? NaN : v);
      }
      this.dirty = true;
    }

    // Values known without a sample (a snapshot): they hold from the next sample on.
    setCurrent(number, value) {
      this.current.set(number, toNumber(value));
    }

    // A variable no longer sampled: its last value says nothing about the next samples.
    forget(number) {
      this.current.delete(number);
    }

    // Samples were missed between the last one and the next.
    markGap() {
      if (this.x.length > 0) this.gaps.push([this.x.data[this.x.length - 1], null]);
    }

    // The PLC clock read `ms` (ms since 1970, UTC) at `tick` (as received). `source` says where
    // that came from: "plc" (the server), "log" (a log message's stamp) or "browser".
    setClock(tick, ms, source) {
      if (!Number.isFinite(ms)) return;
      const relabel = !this.clock || this.clock.source !== source;
      this.clock = {x: this.unwrap(tick), ms, source};
      this.structural = this.dirty = true;
      if (relabel && this.chart) this.rebuild();  // the axis says where its time comes from
    }

    // The PLC time of an x value, in ms since 1970; null without a clock.
    timeOf(x) {
      return this.clock ? this.clock.ms + (x - this.clock.x) * this.tickMs : null;
    }

    // For benchmarks: `count` made-up samples before the first one received, so that a trend
    // holds a long history at once (BOOLs toggle every 50 samples, numbers ramp).
    preload(count) {
      const x0 = this.x.length > 0 ? this.x.view()[0] : 0;
      const old = this.liveData();
      this.x = new Column(this.x.capacity);
      for (let i = count; i > 0; i--) this.x.push(x0 - i);
      for (const v of old[0]) this.x.push(v);
      this.series.forEach((s, k) => {
        const column = new Column(this.x.capacity);
        for (let i = 0; i < count; i++) {
          column.push(s.bool ? Math.floor(i / 50) % 2 : (i * (k + 1)) % 1000 + 100 * Math.sin(i / 300));
        }
        for (const v of old[k + 1]) column.push(v);
        s.column = column;
      });
      this.frozen = null;
      this.dirty = true;
      this.structural = true;
    }

    // A new run: nothing of the old one is kept.
    clear() {
      this.x = new Column(this.x.capacity);
      for (const s of this.series) s.column = Column.alignedWith(this.x);
      this.current.clear();
      this.gaps = [];
      this.lastTick = null;
      this.wraps = 0;
      this.clock = null;
      this.frozen = null;
      this.dirty = true;
      this.rebuild();
    }

    has(number) {
      return this.series.some(s => s.number === number);
    }

    // Plots a variable (the app's: number, name, type, and value, its latest sampled value or
    // null) or stops plotting it. A variable that is sampled already draws from the newest sample
    // on, at once.
    select(variable, on) {
      if (on === this.has(variable.number)) return;
      if (on) {
        const used = new Set(this.series.map(s => s.colour));
        let colour = 0;
        while (colour < SERIES_COLOURS && used.has(colour)) colour++;
        const column = Column.alignedWith(this.x);
        const open = this.gaps.length > 0 && this.gaps[this.gaps.length - 1][1] === null;
        const value = toNumber(variable.value);
        if (column.length > 0 && !open && !Number.isNaN(value)) column.data[column.length - 1] = value;
        this.series.push({number: variable.number, name: variable.name, type: variable.type,
                          bool: variable.type === "BOOL", column, colour: colour % SERIES_COLOURS});
      } else {
        this.series = this.series.filter(s => s.number !== variable.number);
      }
      this.frozen = null;
      if (this.paused) this.freeze();
      this.rebuild();
    }

    setWindow(seconds, tickNs) {
      this.tickMs = tickNs / 1e6;
      this.windowTicks = seconds > 0 ? Math.max(1, Math.round(seconds * 1e9 / tickNs)) : 0;
      this.dirty = true;
      this.structural = true;
    }

    pause(on) {
      if (on === this.paused) return;
      this.paused = on;
      if (on) {
        this.freeze();
      } else {
        this.frozen = null;
        this.dirty = true;
        this.structural = true;
      }
      this.onPauseChange(on);
    }

    freeze() {
      this.frozen = [this.x.view().slice(), ...this.series.map(s => s.column.view().slice())];
      if (this.chart) this.chart.setData(this.frozen, false);
    }

    liveData() {
      return [this.x.view(), ...this.series.map(s => s.column.view())];
    }

    // The theme changed: the chart takes its colours again.
    restyle() {
      this.colours = themeColours();
      this.rebuild();
    }

    // Once per animation frame: redraws when something changed, as soon as the newest sample
    // moves the view by a pixel (every sample for a short window, every 30 for 10 minutes on a
    // wide screen) and at least every REDRAW_AT_LEAST_MS.
    frame(now = performance.now()) {
      if (!this.chart) return;
      if (this.chart.cursor.idx == null && now - this.legendAt >= LEGEND_EVERY_MS) {
        this.legendAt = now;
        this.showLegend(null);  // the latest values
      }
      if (this.paused || !this.dirty) return;
      const newest = this.x.length > 0 ? this.x.data[this.x.length - 1] : 0;
      const shown = this.windowTicks > 0 ? this.windowTicks : newest - this.x.view()[0];
      const ticksPerPixel = shown / Math.max(1, this.chart.bbox.width / uPlot.pxRatio);
      if (!this.structural && !this.redrawEverySample && newest - this.drawnNewest < ticksPerPixel &&
          now - this.drawnAt < REDRAW_AT_LEAST_MS) {
        return;
      }
      this.structural = false;
      this.drawnNewest = newest;
      this.drawnAt = now;
      this.dirty = false;
      const data = this.liveData();
      const xs = data[0];
      this.chart.batch(() => {
        this.chart.setData(data, false);
        if (xs.length > 0) {
          const max = xs[xs.length - 1];
          const min = this.windowTicks > 0 ? Math.max(xs[0], max - this.windowTicks) : xs[0];
          this.chart.setScale("x", {min: Math.min(min, max - 1), max});
        }
      });
    }

    // The range of the numbers shown (BOOLs have a fixed one): over the samples in view, those
    // before a variable was plotted left out. An empty view keeps 0 to 1.
    numberRange(u) {
      const [i0, i1] = u.series[0].idxs;
      let low = Infinity, high = -Infinity;
      if (i0 !== null && i1 !== null) {
        for (let s = 1; s < u.series.length; s++) {
          if (u.series[s].scale !== "num" || !u.series[s].show) continue;
          const ys = u.data[s];
          for (let i = i0; i <= i1; i++) {
            const y = ys[i];
            if (y < low) low = y;   // NaN compares false: skipped
            if (y > high) high = y;
          }
        }
      }
      if (low > high) return [0, 1];
      if (low === high) {
        // One value (a first sample, a constant): around it, not from 0 as uPlot would.
        const pad = Math.abs(low) * 0.05 || 1;
        return uPlot.rangeNum(low - pad, high + pad, 0, true);
      }
      return uPlot.rangeNum(low, high, 0.1, true);
    }

    // The rows shown, as CSV: the PLC time and tick of each, one column per series. Rows before
    // the first value of any series are left out.
    csv() {
      const data = this.chart ? this.chart.data : this.liveData();
      const scale = this.chart ? this.chart.scales.x : {min: -Infinity, max: Infinity};
      const lines = ["time,tick," + this.series.map(s => csvField(s.name + " (" + s.type + ")")).join(",")];
      const xs = data[0];
      let started = false;
      for (let i = 0; i < xs.length; i++) {
        if (xs[i] < scale.min || xs[i] > scale.max) continue;
        const values = [];
        let any = false;
        for (let k = 1; k < data.length; k++) {
          const empty = Number.isNaN(data[k][i]);
          any = any || !empty;
          values.push(empty ? "" : String(data[k][i]));
        }
        if (!started && !any) continue;
        started = true;
        const time = this.timeOf(xs[i]);
        lines.push([time === null ? "" : isoTime(time), String(xs[i]), ...values].join(","));
      }
      return lines.join("\n") + "\n";
    }

    resize() {
      if (!this.chart) return this.rebuild();
      const {width, height} = this.size();
      this.chart.setSize({width, height});
    }

    // The chart fills its element; the legend is outside it (this.legend), so nothing is cut off.
    size() {
      return {width: Math.max(200, this.element.clientWidth),
              height: Math.max(120, this.element.clientHeight)};
    }

    // What the x axis says it shows: where its time comes from, and the date of the view.
    axisLabel(u) {
      if (!this.clock) return "tick";
      const what = this.clock.source === "browser" ? "time (UTC) of this browser's clock" : "PLC time (UTC)";
      const {min, max} = u.scales.x;
      if (min === null || min === undefined || !Number.isFinite(min)) return what;
      const first = isoTime(this.timeOf(min)).slice(0, 10), last = isoTime(this.timeOf(max)).slice(0, 10);
      return `${what}, ${first === last ? first : first + " to " + last}`;
    }

    // Steps of the x axis in ticks: whole times when the clock is known. uPlot needs steps of
    // at least 5 (it checks smaller ones against its table of decimal steps).
    steps() {
      if (!this.clock) return TICK_STEPS;
      return TIME_STEPS_MS.map(ms => ms / this.tickMs).filter(t => t >= 5);
    }

    // Splits at whole multiples of the step in PLC time (UTC), given in ticks.
    splits(min, max, step) {
      const out = [];
      if (!(step > 0)) return out;
      if (!this.clock) {
        for (let x = Math.ceil(min / step) * step; x <= max && out.length < 500; x += step) out.push(x);
        return out;
      }
      const stepMs = step * this.tickMs;
      const first = Math.ceil(this.timeOf(min) / stepMs - 1e-9);
      const last = this.timeOf(max) / stepMs + 1e-9;
      for (let k = first; k <= last && out.length < 500; k++) {
        out.push(this.clock.x + (k * stepMs - this.clock.ms) / this.tickMs);
      }
      return out;
    }

    // Labels of the splits: the time of day (the axis's label has the date), with the date
    // where a day other than the first one's begins.
    labels(splits, step) {
      if (!this.clock) return splits.map(x => String(Math.round(x)));
      const stepMs = step * this.tickMs;
      const digits = stepMs >= 1000 ? 0 : stepMs >= 100 ? 1 : stepMs >= 10 ? 2 : 3;
      let day = null;
      return splits.map(x => {
        const d = new Date(Math.round(this.timeOf(x)));
        const date = d.toISOString().slice(0, 10);
        const text = clockText(d, digits);
        if (day === null) day = date;
        if (date === day) return text;
        day = date;
        return date.slice(5) + " " + text;
      });
    }

    // The hover read-out of the x axis: the sample's PLC time and its tick.
    readout(x) {
      if (x === null || x === undefined) {
        if (this.x.length === 0) return "";
        x = this.x.data[this.x.length - 1];
        return this.readout(x) + " (latest)";
      }
      const tick = ((x % TICK_SPAN) + TICK_SPAN) % TICK_SPAN;
      const time = this.timeOf(x);
      return (time === null ? "" : formatTime(time) + ", ") + "tick " + tick;
    }

    // A series' read-out: its value at the cursor, else its latest one.
    value(s, value, idx) {
      if (idx === null || idx === undefined) {
        const v = s.column.length > 0 ? s.column.data[s.column.length - 1] : NaN;
        return formatNumber(v, s.bool);
      }
      return formatNumber(value, s.bool);
    }

    rebuild() {
      if (this.chart) this.chart.destroy();
      this.chart = null;
      const {width, height} = this.size();
      const steps = columnPaths(this, true);
      const slopes = columnPaths(this, false);
      const anyBool = this.series.some(s => s.bool);
      const anyNumber = this.series.some(s => !s.bool);
      const trend = this;
      const c = this.colours;
      const labels = shortNames(this.series.map(s => s.name));
      const axis = {stroke: c.fg, grid: {stroke: c.grid, width: 1}, ticks: {stroke: c.grid, width: 1}};
      const opts = {
        width, height,
        scales: {x: {time: false}, num: {auto: true, range: u => trend.numberRange(u)},
                 bool: {auto: false, range: [-0.1, 1.1]}},
        axes: [
          {...axis, label: u => trend.axisLabel(u), labelSize: 18, size: 30, space: 110,
           incrs: () => trend.steps(),
           splits: (u, i, min, max, step) => trend.splits(min, max, step),
           values: (u, splits, i, space, step) => trend.labels(splits, step)},
          {...axis, scale: "num", show: anyNumber || !anyBool, size: 60},
          {...axis, scale: "bool", show: anyBool, side: 1, size: 50, splits: [0, 1],
           values: (u, splits) => splits.map(v => (v === 0 ? "FALSE" : v === 1 ? "TRUE" : "")),
           grid: {...axis.grid, show: !anyNumber}},
        ],
        series: [
          {label: "PLC time"},
          ...this.series.map((s, i) => ({
            // 1 px: the rasteriser's fast lines (a wider one costs ten times as much to draw).
            label: labels[i], stroke: c.series[s.colour], width: 1, scale: s.bool ? "bool" : "num",
            auto: false,  // the ranges are numberRange's and the BOOLs' fixed one
            paths: s.bool ? steps : slopes, points: {show: false},
            gaps: (u, sidx, idx0, idx1, found) => trend.gapPixels(u, found),
          })),
        ],
        // A series has no point under the mouse where it has no value (before it was plotted).
        cursor: {drag: {x: true, y: false},
                 dataIdx: (u, sidx, idx) => (sidx > 0 && Number.isNaN(u.data[sidx][idx]) ? null : idx)},
        legend: {show: false},  // the trend's own, above the chart: buildLegend
        hooks: {
          setCursor: [u => trend.showLegend(u.cursor.idx)],
          // A drag on the chart zooms in: the view stops following the samples.
          setSelect: [u => { if (u.select.width > 0 && !trend.paused) trend.pause(true); }],
        },
      };
      const data = this.frozen || this.liveData();
      this.chart = new uPlot(opts, data, this.element);
      this.buildLegend(labels);
      // Sized again with the new legend in place: an observer sees no change when the legend
      // was taken away and put back within this task.
      const now = this.size();
      if (now.width !== width || now.height !== height) this.chart.setSize(now);
      this.dirty = true;
      this.structural = true;  // the next frame draws, whatever moved
      this.legendAt = 0;
      if (this.paused && !this.frozen) this.freeze();
    }

    // The legend: the x axis's read-out, then each series' name (click: hide or show it) in its
    // colour and its value, with the latest values at once, so it has its size before the chart
    // takes the rest.
    buildLegend(labels) {
      const entry = (label, title, colour) => {
        const e = document.createElement("span");
        e.className = "entry";
        e.title = title;
        if (colour) {
          const marker = document.createElement("span");
          marker.className = "marker";
          marker.style.background = colour;
          e.append(marker);
        }
        const name = document.createElement("span");
        name.className = "label";
        name.textContent = label;
        const value = document.createElement("span");
        value.className = "value";
        e.append(name, value);
        this.legendValues.push({element: value, text: ""});
        return e;
      };
      this.legendValues = [];
      const entries = [entry("PLC time", "the sample under the mouse, else the latest")];
      this.series.forEach((s, i) => {
        const e = entry(labels[i], s.name, this.colours.series[s.colour]);
        e.addEventListener("click", () => {
          const show = !this.chart.series[i + 1].show;
          this.chart.setSeries(i + 1, {show});
          e.classList.toggle("off", !show);
        });
        entries.push(e);
      });
      this.legend.replaceChildren(...entries);
      this.showLegend(null);
    }

    // The legend's values at the sample `idx`, or the latest ones (null); only changed texts are
    // written.
    showLegend(idx) {
      if (!this.chart) return;
      const u = this.chart;
      this.legendValues.forEach((cell, i) => {
        const text = i === 0 ? this.readout(idx === null ? null : u.data[0][idx])
          : this.value(this.series[i - 1], idx === null ? null : u.data[i][idx], idx);
        if (text !== cell.text) cell.element.textContent = cell.text = text;
      });
    }

    gapPixels(u, found) {
      if (this.gaps.length === 0) return found;
      const gaps = found.slice();
      const xs = u.data[0];
      for (const [from, to] of this.gaps) {
        if (to === null || to < xs[0] || from > xs[xs.length - 1]) continue;
        const a = Math.round(u.valToPos(from, "x", true)) + 1;
        const b = Math.round(u.valToPos(to, "x", true)) - 1;
        if (b > a) gaps.push([a, b]);
      }
      gaps.sort((p, q) => p[0] - q[0]);
      return gaps;
    }
  }


  // Series drawn one pixel column at a time: the samples that fall into one column of the canvas
  // become one vertical stroke over their range, joined to the next column by one stroke (a step
  // for BOOLs, a slope for numbers). A frame thus costs strokes per pixel, not per sample, and
  // every stroke is a path of its own, so no joins are computed (uPlot joins its lines round,
  // which costs more than the lines themselves in a software canvas). Samples before the
  // variable was selected (NaN) are not drawn; missed samples leave a gap.
  function columnPaths(trend, stepped) {
    return (u, seriesIdx, idx0, idx1) => {
      const xs = u.data[0], ys = u.data[seriesIdx];
      const sx = u.scales.x, sy = u.scales[u.series[seriesIdx].scale];
      const {left, top, width, height} = u.bbox;
      const kx = width / (sx.max - sx.min), ky = height / (sy.max - sy.min);
      const py = y => Math.round(top + height - (y - sy.min) * ky) + 0.5;
      const stroke = new Path2D();
      const segment = (x0, y0, x1, y1) => {
        stroke.moveTo(x0, y0);
        stroke.lineTo(x1, y1);
      };
      let column = NaN, low = 0, high = 0, last = 0, started = false;
      const close = () => {
        if (low !== high) segment(column, py(low), column, py(high));
      };
      for (let i = idx0; i <= idx1; i++) {
        const y = ys[i];
        if (y !== y) continue;  // NaN
        const c = Math.round(left + (xs[i] - sx.min) * kx) + 0.5;
        if (c === column) {
          if (y < low) low = y; else if (y > high) high = y;
          last = y;
          continue;
        }
        if (started) {
          close();
          if (stepped) {
            // The value holds until this sample, then steps.
            const held = py(last);
            segment(column, held, c, held);
            if (y !== last) segment(c, held, c, py(y));
          } else {
            segment(column, py(last), c, py(y));
          }
        }
        started = true;
        column = c;
        low = high = last = y;
      }
      if (started) {
        close();
        if (low === high) segment(column - 0.5, py(last), column + 0.5, py(last));
      }
      let clip = null;
      const gaps = trend.gapPixels(u, []);
      if (gaps.length > 0) {
        clip = new Path2D();
        let from = left;
        for (const [a, b] of gaps) {
          if (a > from) clip.rect(from, top - 5, a - from, height + 10);
          from = Math.max(from, b);
        }
        clip.rect(from, top - 5, left + width - from, height + 10);
      }
      return {stroke, fill: null, clip, band: null, gaps, flags: 1};
    };
  }

  // The legend's names: without the leading parts that all share, at most the resource and the
  // instance (RES0.INSTANCE0.): the whole name is in the entry's title.
  function shortNames(names) {
    const parts = names.map(n => n.split("."));
    let common = 0;
    while (common < 2 && parts.every(p => p.length > common + 1 && p[common] === parts[0][common])) common++;
    return parts.map(p => p.slice(common).join("."));
  }

  function toNumber(value) {
    if (value === true) return 1;
    if (value === false) return 0;
    if (typeof value === "number") return value;
    if (typeof value === "string" && /^-?\d+$/.test(value)) return Number(value);  // 64-bit integers
    return NaN;
  }

  function csvField(text) {
    return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  return {Trend, Column, CAPACITY, toNumber, formatTime};
})();
