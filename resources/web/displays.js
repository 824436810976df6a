// What the page draws from the program's feeds (the level meter, the scope or spectrum, the keys
// held) and the on-screen keyboard with octave labels, octave shift, pitch bend and mod wheel.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var L = Corv.layout, el = Corv.params.element, request = Corv.channel.request;
  var keys = {};
  var held = [];
  var shift = 0;
  var lastScope = null, lastSpectrum = null, scopeMode = "scope";

  // ---- Meter ---------------------------------------------------------------------------------------
  function meterFraction(tenthsDb) {
    return Math.max(0, Math.min(1, (Number(tenthsDb) / 10 + 60) / 60));
  }

  function showMeter(data) {
    if (!data || !data.peak || !data.rms) return;
    Corv.page.state.lastMeter = data;
    for (var c = 0; c < 2; c++) {
      document.getElementById("rms-" + c).style.transform = "scaleX(" + meterFraction(data.rms[c]) + ")";
      document.getElementById("peak-" + c).style.transform =
        "translateX(calc(" + (meterFraction(data.peak[c]) - 1) * 100 + "% + 2px))";
    }
  }

  // ---- Scope and spectrum --------------------------------------------------------------------------
  function drawDisplay() {
    var canvas = document.getElementById("display");
    if (!canvas || !canvas.clientWidth) return;
    var size = Corv.params.sizeCanvas(canvas), g = canvas.getContext("2d");
    var css = getComputedStyle(document.documentElement);
    g.clearRect(0, 0, size.w, size.h);
    g.strokeStyle = css.getPropertyValue("--line").trim() || "#3a4150";
    g.lineWidth = size.ratio;
    g.beginPath();
    g.moveTo(0, size.h / 2);
    g.lineTo(size.w, size.h / 2);
    g.stroke();
    g.strokeStyle = css.getPropertyValue("--accent").trim() || "#8fd0ff";
    g.beginPath();
    if (scopeMode === "scope" && lastScope && Array.isArray(lastScope.l)) {
      var l = lastScope.l, r = lastScope.r || l;
      for (var i = 0; i < l.length; i++) {
        var x = i * size.w / (l.length - 1);
        var y = size.h / 2 - ((Number(l[i]) + Number(r[i])) / 65534) * (size.h / 2 - 2);
        if (i) g.lineTo(x, y); else g.moveTo(x, y);
      }
    } else if (scopeMode === "spectrum" && lastSpectrum && Array.isArray(lastSpectrum.db)) {
      var db = lastSpectrum.db;
      for (var b = 0; b < db.length; b++) {
        var bx = b * size.w / (db.length - 1);
        var level = Math.max(0, Math.min(1, (Number(db[b]) / 10 + 90) / 90));
        var by = size.h - level * (size.h - 2);
        if (b) g.lineTo(bx, by); else g.moveTo(bx, by);
      }
    }
    g.stroke();
  }

  // The program feeds the scope or spectrum only while its display can be seen: scrolled out of
  // view it costs nothing.
  var displayVisible = true, fedMode = "";
  function feedDisplay() {
    var mode = displayVisible ? scopeMode : "off";
    if (mode === fedMode) return;
    fedMode = mode;
    request("setScope", [mode, false]);
  }

  function watchDisplay() {
    var canvas = document.getElementById("display");
    if (!canvas || typeof IntersectionObserver !== "function") return;
    new IntersectionObserver(function (entries) {
      displayVisible = entries[entries.length - 1].isIntersecting;
      feedDisplay();
      if (displayVisible) drawDisplay();
    }).observe(canvas);
  }

  function setScopeMode(mode) {
    scopeMode = mode === "off" || mode === "spectrum" ? mode : "scope";
    feedDisplay();
    drawDisplay();
  }

  // ---- Keyboard ------------------------------------------------------------------------------------
  function noteOn(note) { request("noteOn", [note]); }
  function noteOff(note) { request("noteOff", [note]); }

  function buildKeyboard() {
    var board = document.getElementById("keyboard");
    var scale = Corv.page.state.scale;
    var range = L.keyboardRange(board.clientWidth || root.innerWidth, scale, shift);
    if (board.dataset.first === String(range.first) && board.dataset.last === String(range.last)) return;
    board.dataset.first = String(range.first);
    board.dataset.last = String(range.last);
    board.textContent = "";
    keys = {};
    var whites = 0, note;
    for (note = range.first; note <= range.last; note++) if ([1, 3, 6, 8, 10].indexOf(note % 12) < 0) whites++;
    var whiteWidth = 100 / whites, index = 0;
    for (note = range.first; note <= range.last; note++) {
      var black = [1, 3, 6, 8, 10].indexOf(note % 12) >= 0;
      var key = el("div", "key " + (black ? "black" : "white"));
      key.dataset.note = String(note);
      if (black) {
        key.style.left = (index - 0.3) * whiteWidth + "%";
        key.style.width = whiteWidth * 0.6 + "%";
      } else {
        key.style.left = index * whiteWidth + "%";
        key.style.width = whiteWidth + "%";
        if (note % 12 === 0) key.appendChild(el("span", "octave", L.noteName(note)));
        index++;
      }
      attachKey(key, note);
      keys[note] = key;
      board.appendChild(key);
    }
    document.getElementById("octave-range").textContent = L.noteName(range.first) + "\u2013" + L.noteName(range.last);
    showHeld(held);
  }

  function attachKey(key, note) {
    var down = false;
    key.addEventListener("pointerdown", function (e) {
      e.preventDefault();
      if (down) return;
      down = true;
      key.classList.add("down");
      noteOn(note);
    });
    function release() {
      if (!down) return;
      down = false;
      key.classList.remove("down");
      noteOff(note);
    }
    key.addEventListener("pointerup", release);
    key.addEventListener("pointerleave", release);
    key.addEventListener("pointercancel", release);
  }

  function showHeld(notes) {
    held = Array.isArray(notes) ? notes : [];
    Corv.page.state.notesHeld = held;
    Object.keys(keys).forEach(function (note) { keys[note].classList.toggle("held", held.indexOf(Number(note)) >= 0); });
  }

  function shiftOctave(delta) {
    shift = Math.max(-3, Math.min(3, shift + delta));
    buildKeyboard();
    Corv.page.saveSetting("octave", shift);
  }

  // A strip that sends while dragged: pitch bend springs back to the middle, the mod wheel stays.
  function strip(id, name, springs) {
    var box = document.getElementById(id);
    var knob = el("div", "strip-knob");
    box.appendChild(knob);
    box.title = name;
    var active = false, value = springs ? 0 : 0;
    function show() { knob.style.bottom = (springs ? (value + 1) / 2 : value) * 100 + "%"; }
    function set(e) {
      var rect = box.getBoundingClientRect();
      var f = Math.max(0, Math.min(1, 1 - (e.clientY - rect.top) / rect.height));
      value = springs ? f * 2 - 1 : f;
      request(springs ? "pitchBend" : "modWheel", [value]);
      show();
    }
    box.addEventListener("pointerdown", function (e) {
      e.preventDefault();
      active = true;
      try { box.setPointerCapture(e.pointerId); } catch (ignored) { /* a pointer the engine does not track */ }
      set(e);
    });
    box.addEventListener("pointermove", function (e) { if (active) set(e); });
    function end() {
      if (!active) return;
      active = false;
      if (springs) {
        value = 0;
        request("pitchBend", [0]);
        show();
      }
    }
    box.addEventListener("pointerup", end);
    box.addEventListener("pointercancel", end);
    show();
  }

  function attach(settings) {
    shift = Number(settings.octave) || 0;
    document.getElementById("octave-down").addEventListener("click", function () { shiftOctave(-1); });
    document.getElementById("octave-up").addEventListener("click", function () { shiftOctave(1); });
    strip("bend", "Pitch bend", true);
    strip("wheel", "Mod wheel", false);
  }

  Corv.displays = {
    attach: attach,
    showMeter: showMeter,
    showScope: function (data) { lastScope = data; if (scopeMode === "scope") drawDisplay(); },
    showSpectrum: function (data) { lastSpectrum = data; if (scopeMode === "spectrum") drawDisplay(); },
    setScopeMode: setScopeMode,
    watchDisplay: watchDisplay,
    scopeMode: function () { return scopeMode; },
    drawDisplay: drawDisplay,
    buildKeyboard: buildKeyboard,
    showHeld: showHeld,
    shiftOctave: shiftOctave,
    octaveShift: function () { return shift; },
  };
})(window);
