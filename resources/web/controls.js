// The parameter store and the controls that show it. A control is a bar with its label and value
// inside: drag it (Shift or Ctrl for fine steps), double-click for the default, Enter, a digit or a
// right-click to type a value, arrow keys to nudge. Every change from a control is one host
// gesture: gestureBegin, the values, gestureEnd.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var format = Corv.format;
  var rows = [];        // by index: {index, id, name, section, kind, min, max, def, skew, step, unit, choices}
  var byId = {};
  var values = {};      // id -> normalised value 0..1
  var controls = {};    // id -> [control records]
  var listeners = [];   // function(id, value, fromPage)
  var moves = {};       // id -> moved position shown
  var pendingSends = {};
  var sendScheduled = false;
  var dragPixels = 220; // a drag across this many pixels covers the whole range

  function clamp(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

  function fromNormalized(row, x) {
    x = clamp(Number(x) || 0, 0, 1);
    if (row.skew !== 1 && row.skew > 0) x = Math.pow(x, row.skew);
    var v = row.min + x * (row.max - row.min);
    if (row.kind !== "continuous") return Math.round(v);
    if (row.step > 0) v = Math.round(v / row.step) * row.step;
    return clamp(v, row.min, row.max);
  }

  function toNormalized(row, v) {
    var range = row.max - row.min;
    if (!(range > 0)) return 0;
    var x = clamp((Number(v) - row.min) / range, 0, 1);
    if (row.skew !== 1 && row.skew > 0) x = Math.pow(x, 1 / row.skew);
    return x;
  }

  function plainOf(id) {
    var row = byId[id];
    return row ? fromNormalized(row, values[id] !== undefined ? values[id] : toNormalized(row, row.def)) : 0;
  }

  function textOf(row, x) {
    return format.formatParam(row, fromNormalized(row, x), plainOf);
  }

  function setRows(list, initial) {
    rows = [];
    byId = {};
    list.forEach(function (p, i) {
      var row = {
        index: i, id: p.id, name: p.name, section: p.section, kind: p.kind, min: Number(p.min), max: Number(p.max),
        def: Number(p.def), skew: Number(p.skew) || 1, step: Number(p.step) || 0, unit: p.unit || "",
        choices: p.choices || [],
      };
      rows.push(row);
      byId[row.id] = row;
      values[row.id] = initial && initial[row.id] !== undefined ? Number(initial[row.id]) : toNormalized(row, row.def);
    });
  }

  // ---- Sending -------------------------------------------------------------------------------
  // Values from a drag go out at most once per frame.
  function flushSends() {
    sendScheduled = false;
    var sends = pendingSends;
    pendingSends = {};
    Object.keys(sends).forEach(function (id) { Corv.channel.request("setParam", [id, sends[id]]); });
  }

  function queueSend(id, x) {
    pendingSends[id] = x;
    if (sendScheduled) return;
    sendScheduled = true;
    requestAnimationFrame(flushSends);
  }

  // A change made on the page: shown at once, sent, and told to the listeners.
  function setFromPage(id, x, immediate) {
    var row = byId[id];
    if (!row) return;
    x = toNormalized(row, fromNormalized(row, x));
    values[id] = x;
    refresh(id);
    if (immediate) {
      delete pendingSends[id];
      Corv.channel.request("setParam", [id, x]);
    } else {
      queueSend(id, x);
    }
    listeners.forEach(function (f) { f(id, x, true); });
  }

  function gesture(id, begin) {
    if (!byId[id]) return;
    if (!begin && pendingSends[id] !== undefined) {
      Corv.channel.request("setParam", [id, pendingSends[id]]);
      delete pendingSends[id];
    }
    Corv.channel.request(begin ? "gestureBegin" : "gestureEnd", [id]);
  }

  // One whole move: begin, value, end.
  function changeFromPage(id, x) {
    gesture(id, true);
    setFromPage(id, x, true);
    gesture(id, false);
  }

  // A value from the program (snapshot, push or host automation).
  function setFromProgram(id, x) {
    var row = byId[id];
    if (!row) return;
    values[id] = Number(x);
    refresh(id);
    listeners.forEach(function (f) { f(id, values[id], false); });
  }

  // ---- Drawing -------------------------------------------------------------------------------
  function refresh(id) {
    var list = controls[id];
    if (!list) return;
    for (var i = 0; i < list.length; i++) list[i].show(values[id]);
  }

  function refreshAll() {
    Object.keys(controls).forEach(refresh);
  }

  // Gives a canvas as many pixels as it shows at the screen's ratio, so that drawings stay sharp.
  function sizeCanvas(canvas) {
    var ratio = root.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(canvas.clientWidth * ratio)), h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    return { w: w, h: h, ratio: ratio };
  }

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A label for a control: the row's name without what its group title already says.
  function shortLabel(row, strip) {
    var name = row.name;
    if (strip && name.toLowerCase().indexOf(strip.toLowerCase() + " ") === 0) name = name.slice(strip.length + 1);
    return name.charAt(0).toUpperCase() + name.slice(1);
  }

  function makeControl(id, label) {
    var row = byId[id];
    if (!row) return element("div", "missing");
    var box;
    if (row.kind === "toggle") box = makeSwitch(row, label);
    else if (row.kind === "choice") box = makeChoice(row, label);
    else box = makeBar(row, label);
    box.dataset.param = id;
    return box;
  }

  function register(id, record) {
    (controls[id] = controls[id] || []).push(record);
    record.show(values[id]);
  }

  function makeSwitch(row, label) {
    var box = element("button", "ctl switch");
    box.type = "button";
    var state = element("span", "value");
    // A switch in a unit's title needs no label: the title names it.
    if (label) box.appendChild(element("span", "label", label));
    box.appendChild(state);
    box.title = row.name;
    box.addEventListener("click", function () { changeFromPage(row.id, values[row.id] > 0.5 ? 0 : 1); });
    register(row.id, {
      show: function (x) {
        var on = fromNormalized(row, x) > 0.5;
        state.textContent = on ? "On" : "Off";
        box.classList.toggle("on", on);
      },
    });
    return box;
  }

  function makeChoice(row, label) {
    var box = element("label", "ctl choice");
    box.appendChild(element("span", "label", label));
    var select = element("select", "value");
    row.choices.forEach(function (name, i) {
      var option = element("option", "", name);
      option.value = String(i);
      select.appendChild(option);
    });
    select.title = row.name;
    select.addEventListener("change", function () {
      changeFromPage(row.id, toNormalized(row, Number(select.value)));
    });
    box.appendChild(select);
    register(row.id, {
      show: function (x) {
        var v = String(fromNormalized(row, x));
        if (select.value !== v) select.value = v;
      },
    });
    return box;
  }

  function makeBar(row, label) {
    var box = element("div", "ctl bar");
    box.tabIndex = 0;
    box.title = row.name + ": drag (Shift for fine steps), double-click for the default, Enter to type a value";
    var fill = element("div", "fill");
    var mark = element("div", "move");
    var name = element("span", "label", label);
    var value = element("span", "value");
    box.appendChild(fill);
    box.appendChild(mark);
    box.appendChild(name);
    box.appendChild(value);
    var bipolar = row.min < 0 && row.max > 0;
    var centre = bipolar ? toNormalized(row, 0) : 0;
    var drag = null;
    var shown = { x: -1, text: "" };

    register(row.id, {
      show: function (x) {
        if (x !== shown.x) {
          var lo = Math.min(x, centre), hi = Math.max(x, centre);
          fill.style.left = lo * 100 + "%";
          fill.style.width = (hi - lo) * 100 + "%";
          shown.x = x;
        }
        var text = textOf(row, x);
        if (text !== shown.text) {
          value.textContent = text;
          shown.text = text;
        }
      },
      move: function (pos) {
        if (pos === undefined || pos < 0) {
          mark.style.display = "none";
        } else {
          mark.style.display = "block";
          mark.style.left = pos * 100 + "%";
        }
      },
    });

    box.addEventListener("pointerdown", function (e) {
      if (e.button !== 0 || box.querySelector("input")) return;
      e.preventDefault();
      box.focus();
      try { box.setPointerCapture(e.pointerId); } catch (ignored) { /* a pointer the engine does not track */ }
      drag = { x: e.clientX, y: e.clientY, start: values[row.id], moved: false, fine: e.shiftKey || e.ctrlKey };
      gesture(row.id, true);
    });
    box.addEventListener("pointermove", function (e) {
      if (!drag) return;
      var fine = e.shiftKey || e.ctrlKey;
      if (fine !== drag.fine) {
        // Changing the modifier mid-drag continues from where the value is.
        drag = { x: e.clientX, y: e.clientY, start: values[row.id], moved: drag.moved, fine: fine };
      }
      var delta = ((e.clientX - drag.x) - (e.clientY - drag.y)) / dragPixels;
      if (!drag.moved && Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) < 3) return;
      drag.moved = true;
      setFromPage(row.id, clamp(drag.start + delta * (fine ? 0.1 : 1), 0, 1), false);
    });
    function endDrag() {
      if (!drag) return;
      drag = null;
      gesture(row.id, false);
    }
    box.addEventListener("pointerup", endDrag);
    box.addEventListener("pointercancel", endDrag);
    box.addEventListener("lostpointercapture", endDrag);
    box.addEventListener("dblclick", function () { changeFromPage(row.id, toNormalized(row, row.def)); });
    box.addEventListener("contextmenu", function (e) {
      e.preventDefault();
      openEntry("");
    });
    box.addEventListener("keydown", function (e) {
      if (e.target !== box) return;
      if (e.key === "Enter") {
        e.preventDefault();
        openEntry("");
      } else if (/^[0-9.+\-]$/.test(e.key)) {
        e.preventDefault();
        openEntry(e.key);
      } else if (e.key === "ArrowUp" || e.key === "ArrowRight" || e.key === "ArrowDown" || e.key === "ArrowLeft") {
        e.preventDefault();
        var step = (e.shiftKey ? 0.001 : 0.01) * (e.key === "ArrowUp" || e.key === "ArrowRight" ? 1 : -1);
        changeFromPage(row.id, clamp(values[row.id] + step, 0, 1));
      }
    });

    function openEntry(initial) {
      var input = element("input", "entry");
      input.type = "text";
      input.value = initial || textOf(row, values[row.id]);
      box.appendChild(input);
      input.focus();
      if (!initial) input.select();
      var done = false;
      function close(apply) {
        if (done) return;
        done = true;
        if (apply) {
          var v = format.parseParam(row, input.value, plainOf);
          if (isFinite(v)) changeFromPage(row.id, toNormalized(row, clamp(v, row.min, row.max)));
        }
        input.remove();
        box.focus();
      }
      input.addEventListener("keydown", function (e) {
        e.stopPropagation();
        if (e.key === "Enter") close(true);
        else if (e.key === "Escape") close(false);
      });
      input.addEventListener("blur", function () { close(true); });
      input.addEventListener("pointerdown", function (e) { e.stopPropagation(); });
    }
    return box;
  }

  // The "moves" event: where modulation has taken each parameter; an empty object hides them all.
  function showMoves(data) {
    var next = data || {};
    Object.keys(moves).forEach(function (id) {
      if (next[id] === undefined) (controls[id] || []).forEach(function (c) { if (c.move) c.move(-1); });
    });
    Object.keys(next).forEach(function (id) {
      (controls[id] || []).forEach(function (c) { if (c.move) c.move(Number(next[id])); });
    });
    moves = next;
  }

  Corv.params = {
    rows: function () { return rows; },
    row: function (id) { return byId[id]; },
    value: function (id) { return values[id]; },
    values: function () { return values; },
    plain: plainOf,
    text: function (id) { return byId[id] ? textOf(byId[id], values[id]) : ""; },
    fromNormalized: fromNormalized,
    toNormalized: toNormalized,
    setRows: setRows,
    setFromPage: setFromPage,
    setFromProgram: setFromProgram,
    changeFromPage: changeFromPage,
    gesture: gesture,
    makeControl: makeControl,
    shortLabel: shortLabel,
    refreshAll: refreshAll,
    showMoves: showMoves,
    onChange: function (f) { listeners.push(f); },
    element: element,
    sizeCanvas: sizeCanvas,
  };
})(window);
