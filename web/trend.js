// The trend: every sample of the selected variables against the tick, drawn with uPlot.
//
// Samples arrive as (tick, changed values); a variable keeps its value between changes, so each
// selected series gets one point per sample. A series is a column of doubles that grows at its
// end; when it is full, its newer half moves to the front, so appending costs O(1) on average and
// the chart always gets contiguous views (no copy per frame). Columns keep at least `capacity`
// samples: 36,000 are 12 minutes at a 20 ms tick.
//
// Live, the view follows the newest sample over the chosen window. Pausing, or zooming with the
// mouse, freezes a copy of what is shown (the columns go on growing underneath); resuming returns
// to the live view. Points before a variable was selected are NaN (not drawn, not in the CSV), and
// samples the page missed (a reconnect, updates dropped by the server) leave a gap in the lines.
"use strict";

const Trend = (() => {
  const CAPACITY = 36000;
  const REDRAW_AT_LEAST_MS = 250;  // a view that moves less than a pixel still updates this often
  const COLORS = ["#0969da", "#cf222e", "#1a7f37", "#8250df", "#bf8700", "#0a7d8c", "#d1477a",
                  "#57606a", "#6e7781", "#953800"];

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

  class Trend {
    constructor(element, capacity = CAPACITY) {
      this.element = element;
      this.x = new Column(capacity);
      this.series = [];           // {number, name, type, bool, column, color}
      this.current = new Map();   // number -> latest value as a number (every variable seen)
      this.gaps = [];             // [last tick before, first tick after] of missed samples
      this.lastTick = null;       // as received (32 bits), for the wrap
      this.wraps = 0;
      this.windowTicks = 0;       // 0: everything kept
      this.paused = false;
      this.frozen = null;         // the data shown while paused
      this.dirty = true;
      this.structural = true;     // the next frame draws, however little moved
      this.redrawEverySample = false;  // for benchmarks: no waiting for a pixel's worth
      this.drawnNewest = -Infinity;
      this.drawnAt = 0;
      this.chart = null;
      this.onPauseChange = () => {};
      new ResizeObserver(() => this.resize()).observe(element);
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
      const x = this.wraps * 4294967296 + tick;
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

    // Samples were missed between the last one and the next.
    markGap() {
      if (this.x.length > 0) this.gaps.push([this.x.data[this.x.length - 1], null]);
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
      this.frozen = null;
      this.dirty = true;
      this.rebuild();
    }

    has(number) {
      return this.series.some(s => s.number === number);
    }

    select(variable, on) {
      if (on === this.has(variable.number)) return;
      if (on) {
        const used = new Set(this.series.map(s => s.color));
        const color = COLORS.find(c => !used.has(c)) || COLORS[this.series.length % COLORS.length];
        this.series.push({number: variable.number, name: variable.name, type: variable.type,
                          bool: variable.type === "BOOL", column: Column.alignedWith(this.x), color});
      } else {
        this.series = this.series.filter(s => s.number !== variable.number);
      }
      this.frozen = null;
      if (this.paused) this.freeze();
      this.rebuild();
    }

    setWindow(seconds, tickNs) {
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

    // Once per animation frame: redraws when something changed, as soon as the newest sample
    // moves the view by a pixel (every sample for a short window, every 30 for 10 minutes on a
    // wide screen) and at least every REDRAW_AT_LEAST_MS.
    frame(now = performance.now()) {
      if (!this.chart || this.paused || !this.dirty) return;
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

    // The rows shown: ticks within the x scale, one column per series.
    csv() {
      const data = this.chart ? this.chart.data : this.liveData();
      const scale = this.chart ? this.chart.scales.x : {min: -Infinity, max: Infinity};
      const lines = ["tick," + this.series.map(s => csvField(s.name + " (" + s.type + ")")).join(",")];
      const xs = data[0];
      for (let i = 0; i < xs.length; i++) {
        if (xs[i] < scale.min || xs[i] > scale.max) continue;
        const row = [String(xs[i])];
        for (let k = 1; k < data.length; k++) row.push(Number.isNaN(data[k][i]) ? "" : String(data[k][i]));
        lines.push(row.join(","));
      }
      return lines.join("\n") + "\n";
    }

    resize() {
      if (!this.chart) return this.rebuild();
      const {width, height} = this.size();
      this.chart.setSize({width, height});
    }

    size() {
      return {width: Math.max(200, this.element.clientWidth),
              height: Math.max(120, this.element.clientHeight)};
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
      const opts = {
        width, height,
        scales: {x: {time: false}, num: {auto: true}, bool: {auto: false, range: [-0.1, 1.1]}},
        axes: [
          {label: "tick", size: 40},
          {scale: "num", show: anyNumber || !anyBool, size: 60},
          {scale: "bool", show: anyBool, side: 1, size: 50, splits: [0, 1],
           values: (u, splits) => splits.map(v => (v === 0 ? "FALSE" : v === 1 ? "TRUE" : "")),
           grid: {show: !anyNumber}},
        ],
        series: [
          {label: "tick"},
          ...this.series.map(s => ({
            label: s.name, stroke: s.color, width: 1, scale: s.bool ? "bool" : "num",
            paths: s.bool ? steps : slopes, points: {show: false},
            gaps: (u, sidx, idx0, idx1, found) => trend.gapPixels(u, found),
          })),
        ],
        cursor: {drag: {x: true, y: false}},
        legend: {live: true},
        hooks: {
          // A drag on the chart zooms in: the view stops following the samples.
          setSelect: [u => { if (u.select.width > 0 && !trend.paused) trend.pause(true); }],
        },
      };
      const data = this.frozen || this.liveData();
      this.chart = new uPlot(opts, data, this.element);
      this.dirty = true;
      this.structural = true;  // the next frame draws, whatever moved
      if (this.paused && !this.frozen) this.freeze();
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

  return {Trend, Column, CAPACITY, toNumber};
})();
