// Values as a musician reads them: one formatting function per unit, and the reading of typed
// values back into parameter units. Pure functions: the page loads this file as a script (it fills
// window.Corv.format) and Node loads it as a module for the tests.
"use strict";

(function (root) {
  // Three significant digits without exponent ("0.200", "12.7", "440"), trailing zeros kept so
  // that a value does not change width while it moves.
  function significant(x, digits) {
    if (x === 0 || !isFinite(x)) return (0).toFixed(digits - 1);
    var magnitude = Math.floor(Math.log10(Math.abs(x)));
    var decimals = Math.max(0, digits - 1 - magnitude);
    var text = x.toFixed(decimals);
    // Rounding may carry into the next decade (99.96 -> "100.0"): one decimal fewer then.
    if (decimals > 0 && Math.abs(Number(text)) >= Math.pow(10, magnitude + 1)) text = x.toFixed(decimals - 1);
    return text;
  }

  function signed(text, x) {
    return x > 0 ? "+" + text : text;
  }

  // "-0" reads as a fault.
  function noNegativeZero(text) {
    return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
  }

  // Rows stored as 0..1 (or -1..1) read as 0..100 %. Small amounts keep a decimal.
  function percent(x, bipolar) {
    var p = x * 100;
    var text = Math.abs(p) < 9.95 && Math.abs(p - Math.round(p)) >= 0.05 ? p.toFixed(1) : String(Math.round(p));
    text = noNegativeZero(text);
    return (bipolar ? signed(text, Number(text)) : text) + " %";
  }

  // Pan -1..1: "L 35", "C", "R 100".
  function pan(x) {
    var amount = Math.round(Math.abs(x) * 100);
    if (amount === 0) return "C";
    return (x < 0 ? "L " : "R ") + amount;
  }

  // Hz below 1 kHz, kHz above, three significant digits.
  function hertz(x) {
    if (Math.abs(Number(significant(x, 3))) >= 1000) return significant(x / 1000, 3) + " kHz";
    return significant(x, 3) + " Hz";
  }

  // Milliseconds below one second, seconds above.
  function seconds(x) {
    var ms = x * 1000;
    if (Math.abs(ms) < 9.95) return noNegativeZero(ms.toFixed(1)) + " ms";
    if (Math.abs(Math.round(ms)) < 1000) return String(Math.round(ms)) + " ms";
    return (Math.abs(x) < 9.995 ? x.toFixed(2) : x.toFixed(1)) + " s";
  }

  // Semitones with their sign; whole steps read as whole numbers.
  function semitones(x) {
    var whole = Math.abs(x - Math.round(x)) < 0.005;
    var text = noNegativeZero(whole ? String(Math.round(x)) : x.toFixed(2));
    return signed(text, Number(text)) + " st";
  }

  function cents(x) {
    return noNegativeZero(Math.abs(x) < 9.95 ? x.toFixed(1) : String(Math.round(x))) + " ct";
  }

  function decibels(x) {
    var text = noNegativeZero(x.toFixed(1));
    return signed(text, Number(text)) + " dB";
  }

  function ratio(x) {
    return "\u00d7" + x.toFixed(2);
  }

  function degrees(x) {
    return String(Math.round(x)) + "\u00b0";
  }

  function bits(x) {
    return (Math.abs(x - Math.round(x)) < 0.05 ? String(Math.round(x)) : x.toFixed(1)) + " bit";
  }

  function bpm(x) {
    return (Math.abs(x - Math.round(x)) < 0.05 ? String(Math.round(x)) : x.toFixed(1)) + " BPM";
  }

  // An FM operator ratio from its 0..1 control, as the engine reads it: a multiple of the note
  // (whole multiples in Harmonic mode) or, in Fixed mode, a frequency of 1 Hz to 10 kHz.
  var FM_HARMONIC = 0, FM_FIXED = 2;
  function fmRatio(x, mode) {
    x = Math.min(1, Math.max(0, Number(x) || 0));
    if (mode === FM_FIXED) return hertz(Math.pow(10000, x));
    var r = 0.5 * Math.pow(2, 5 * x);
    if (mode === FM_HARMONIC) return r < 0.75 ? "\u00d70.5" : "\u00d7" + (r < 0 ? -Math.round(-r) : Math.round(r));
    return "\u00d7" + significant(r, 3);
  }

  function plain(x, unit) {
    var text = noNegativeZero(significant(x, 3));
    return unit ? text + " " + unit : text;
  }

  var byUnit = {
    pan: pan, Hz: hertz, s: seconds, st: semitones, ct: cents, dB: decibels, ratio: ratio,
    deg: degrees, bit: bits, BPM: bpm,
  };

  // The text of a parameter's plain value. row: the description's row (kind, unit, min, max,
  // choices); valueOf(id) answers another parameter's plain value, for values that depend on one.
  function formatParam(row, v, valueOf) {
    if (row.kind === "toggle") return v > 0.5 ? "On" : "Off";
    if (row.kind === "choice") {
      var i = Math.round(v);
      return row.choices && row.choices[i] !== undefined ? row.choices[i] : String(i);
    }
    var fm = /^(osc\d)Fm(Carrier|Modulator)$/.exec(row.id || "");
    if (fm && valueOf) return fmRatio(v, Math.round(valueOf(fm[1] + "FmRatioMode") || 0));
    if (row.unit === "%") {
      if (row.min >= -1 && row.max <= 1) return percent(v, row.min < 0);
      return plain(v, "%");
    }
    var format = byUnit[row.unit];
    return format ? format(v) : plain(v, row.unit);
  }

  // ---- Typed values -----------------------------------------------------------------------------
  function number(text) {
    var m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*(.*?)\s*$/.exec(text.replace(",", "."));
    return m ? { value: Number(m[1]), suffix: m[2].toLowerCase() } : null;
  }

  // Reads what a musician types ("1.2k", "350 ms", "50 %", "L 30", "Saw") into the parameter's
  // plain value; NaN when it cannot be read. The caller clamps to the row's range.
  function parseParam(row, text, valueOf) {
    text = String(text).trim();
    if (row.kind === "toggle") {
      if (/^(on|1|yes|true)$/i.test(text)) return 1;
      if (/^(off|0|no|false)$/i.test(text)) return 0;
      return NaN;
    }
    if (row.kind === "choice") {
      var choices = row.choices || [];
      for (var i = 0; i < choices.length; i++) if (choices[i].toLowerCase() === text.toLowerCase()) return i;
      for (i = 0; i < choices.length; i++) if (choices[i].toLowerCase().indexOf(text.toLowerCase()) === 0 && text) return i;
      return NaN;
    }
    if (row.unit === "pan") {
      if (/^c(entre|enter)?$/i.test(text)) return 0;
      var side = /^([lr])\s*(\d+\.?\d*)$/i.exec(text) || /^(\d+\.?\d*)\s*([lr])$/i.exec(text);
      if (side) {
        var letter = /[lr]/i.test(side[1]) ? side[1] : side[2];
        var amount = Number(/[lr]/i.test(side[1]) ? side[2] : side[1]) / 100;
        return letter.toLowerCase() === "l" ? -amount : amount;
      }
      var p = number(text);
      if (!p) return NaN;
      return Math.abs(p.value) > 1 ? p.value / 100 : p.value;
    }
    var n = number(text);
    if (!n) return NaN;
    var x = n.value, suffix = n.suffix.replace(/\s+/g, "");
    var fm = /^(osc\d)Fm(Carrier|Modulator)$/.exec(row.id || "");
    if (fm) {
      // Typed as the ratio or frequency shown; stored as the 0..1 control.
      var mode = valueOf ? Math.round(valueOf(fm[1] + "FmRatioMode") || 0) : 1;
      if (suffix === "khz" || suffix === "k") x *= 1000;
      if (mode === FM_FIXED) return x > 0 ? Math.log(x) / Math.log(10000) : NaN;
      return x > 0 ? Math.log2(x / 0.5) / 5 : NaN;
    }
    if (row.unit === "%") {
      if (row.min >= -1 && row.max <= 1) return x / 100;
      return x;
    }
    if (row.unit === "Hz") {
      if (suffix === "k" || suffix === "khz") return x * 1000;
      return suffix === "" || suffix === "hz" ? x : NaN;
    }
    if (row.unit === "s") {
      if (suffix === "ms") return x / 1000;
      return suffix === "" || suffix === "s" || suffix === "sec" ? x : NaN;
    }
    return x;
  }

  var api = {
    significant: significant, percent: percent, pan: pan, hertz: hertz, seconds: seconds,
    semitones: semitones, cents: cents, decibels: decibels, ratio: ratio, degrees: degrees, bits: bits,
    bpm: bpm, fmRatio: fmRatio, formatParam: formatParam, parseParam: parseParam,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else (root.Corv = root.Corv || {}).format = api;
})(typeof window !== "undefined" ? window : this);
