// The page's value texts, unit by unit, and the reading of typed values, over tables of cases.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("path");
const format = require(path.join(__dirname, "../../resources/web/format.js"));

const row = (unit, min, max, extra) => Object.assign({ kind: "continuous", unit, min, max, id: "x" }, extra || {});

test("each unit reads as a musician expects", () => {
  const cases = [
    // [row, plain value, text]
    [row("%", 0, 1), 1, "100 %"],
    [row("%", 0, 1), 0.34, "34 %"],
    [row("%", 0, 1), 0.2, "20 %"],
    [row("%", 0, 1), 0.025, "2.5 %"],
    [row("%", 0, 1), 0, "0 %"],
    [row("%", -1, 1), 0.5, "+50 %"],
    [row("%", -1, 1), -0.25, "-25 %"],
    [row("%", -1, 1), -0.0001, "0 %"],
    [row("%", -0.9, 0.9), 0.9, "+90 %"],
    [row("%", 0.1, 1), 0.6, "60 %"],
    [row("pan", -1, 1), 0, "C"],
    [row("pan", -1, 1), -0.35, "L 35"],
    [row("pan", -1, 1), 1, "R 100"],
    [row("pan", -1, 1), 0.004, "C"],
    [row("Hz", 20, 20000), 20000, "20.0 kHz"],
    [row("Hz", 20, 20000), 1268.75, "1.27 kHz"],
    [row("Hz", 20, 20000), 440, "440 Hz"],
    [row("Hz", 20, 20000), 999.7, "1.00 kHz"],
    [row("Hz", 0.02, 10), 0.2, "0.200 Hz"],
    [row("Hz", 1, 50), 12, "12.0 Hz"],
    [row("s", 0.001, 20), 0.08, "80 ms"],
    [row("s", 0.001, 20), 0.001, "1.0 ms"],
    [row("s", 0.001, 20), 0.0005, "0.5 ms"],
    [row("s", 0.001, 20), 0.9996, "1.00 s"],
    [row("s", 0.001, 20), 1.25, "1.25 s"],
    [row("s", 0.001, 20), 12.5, "12.5 s"],
    [row("st", -24, 24, { step: 1 }), 12, "+12 st"],
    [row("st", -24, 24), -7, "-7 st"],
    [row("st", -24, 24), 0, "0 st"],
    [row("st", -12, 12), 0.5, "+0.50 st"],
    [row("ct", 0, 50), 9, "9.0 ct"],
    [row("ct", 0, 100), 25, "25 ct"],
    [row("dB", -60, 24), -6, "-6.0 dB"],
    [row("dB", -60, 24), 3, "+3.0 dB"],
    [row("dB", -60, 24), 0, "0.0 dB"],
    [row("ratio", 1, 16), 4, "\u00d74.00"],
    [row("deg", 0, 180), 90, "90\u00b0"],
    [row("bit", 4, 16), 12, "12 bit"],
    [row("BPM", 60, 200), 138, "138 BPM"],
    [row("BPM", 60, 200), 120.5, "120.5 BPM"],
    [{ kind: "toggle", unit: "", min: 0, max: 1 }, 1, "On"],
    [{ kind: "toggle", unit: "", min: 0, max: 1 }, 0, "Off"],
    [{ kind: "choice", unit: "", min: 0, max: 2, choices: ["Lin", "Log", "Exp"] }, 2, "Exp"],
  ];
  for (const [r, v, text] of cases) assert.strictEqual(format.formatParam(r, v), text, `${r.unit} ${v}`);
});

test("FM ratios read in their ratio mode", () => {
  const carrier = row("%", 0, 1, { id: "osc2FmCarrier" });
  const cases = [
    // [control 0..1, ratio mode, text]
    [0.2, 0, "\u00d71"],
    [0, 0, "\u00d70.5"],
    [0.4, 0, "\u00d72"],
    [0.2, 1, "\u00d71.00"],
    [0.35, 1, "\u00d71.68"],
    [1, 2, "10.0 kHz"],
    [0.5, 2, "100 Hz"],
  ];
  for (const [x, mode, text] of cases) {
    const valueOf = (id) => (id === "osc2FmRatioMode" ? mode : 0);
    assert.strictEqual(format.formatParam(carrier, x, valueOf), text, `${x} in mode ${mode}`);
  }
});

test("typed values are read back in the parameter's units", () => {
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  const cases = [
    // [row, text, plain value]
    [row("%", 0, 1), "50", 0.5],
    [row("%", 0, 1), "50 %", 0.5],
    [row("%", -1, 1), "-25%", -0.25],
    [row("pan", -1, 1), "C", 0],
    [row("pan", -1, 1), "L 30", -0.3],
    [row("pan", -1, 1), "30R", 0.3],
    [row("pan", -1, 1), "-50", -0.5],
    [row("Hz", 20, 20000), "1.2k", 1200],
    [row("Hz", 20, 20000), "1.2 kHz", 1200],
    [row("Hz", 20, 20000), "440", 440],
    [row("Hz", 20, 20000), "440 Hz", 440],
    [row("s", 0.001, 20), "350 ms", 0.35],
    [row("s", 0.001, 20), "1,5", 1.5],
    [row("s", 0.001, 20), "2 s", 2],
    [row("dB", -60, 24), "-6", -6],
    [row("st", -24, 24), "+7 st", 7],
    [{ kind: "toggle", unit: "" }, "on", 1],
    [{ kind: "toggle", unit: "" }, "Off", 0],
    [{ kind: "choice", unit: "", choices: ["Saw", "Square", "Sine"] }, "sine", 2],
    [{ kind: "choice", unit: "", choices: ["Saw", "Square", "Sine"] }, "sq", 1],
    [row("%", 0, 1, { id: "osc1FmCarrier" }), "2", 0.4],
  ];
  for (const [r, text, v] of cases) {
    const got = format.parseParam(r, text, () => 0);
    assert.ok(close(got, v), `${JSON.stringify(text)} gave ${got}, not ${v}`);
  }
  for (const [r, text] of [[row("Hz", 20, 20000), "fast"], [row("s", 0, 1), "3 parsecs"],
                           [{ kind: "choice", unit: "", choices: ["A"] }, "Z"], [row("pan", -1, 1), "left-ish"]]) {
    assert.ok(Number.isNaN(format.parseParam(r, text)), `${text} is not a value`);
  }
});

test("every text of a value reads back as the same value", () => {
  // A text shown and then confirmed unchanged must not move the value by more than its rounding.
  // [row, lowest, highest, relative rounding, absolute rounding]
  const rows = [[row("Hz", 20, 20000), 20, 20000, 0.006, 0], [row("s", 0.001, 20), 0.001, 20, 0.006, 0.0005],
                [row("%", -1, 1), -1, 1, 0, 0.0051], [row("pan", -1, 1), -1, 1, 0, 0.0051],
                [row("dB", -60, 24), -60, 24, 0, 0.051]];
  for (const [r, lo, hi, relative, absolute] of rows) {
    for (let k = 0; k <= 50; k++) {
      const v = lo + (hi - lo) * Math.pow(k / 50, r.unit === "Hz" || r.unit === "s" ? 3 : 1);
      const back = format.parseParam(r, format.formatParam(r, v));
      assert.ok(Math.abs(back - v) <= Math.abs(v) * relative + absolute, `${r.unit} ${v} -> ${format.formatParam(r, v)} -> ${back}`);
    }
  }
});
