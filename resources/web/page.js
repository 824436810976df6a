// Corvanthe's control surface. It speaks the program's page protocol: requests {"msg": "CORV", id,
// name, args} answered through __corvReply, events through __corvEvent, and the framework's page
// functions (SPVFD, SAMFD, SMMFD, ...). It needs nothing from the network.
"use strict";

(function () {
  var PARAM_LIST_TAG = -1;
  var FIRST_NOTE = 36;
  var LAST_NOTE = 84;

  var nextRequestId = 1;
  var pendingReplies = {};
  var params = [];          // one entry per parameter index
  var paramsById = {};
  var haveSchema = false;   // the full description from requestState (ids, sections, units)
  var factory = [];
  var keyElements = {};

  var page = (window.corvPage = {
    schemaReceived: false,
    paramCount: 0,
    lastMeter: null,
    notesHeld: [],
    request: request,
  });

  // ---- Channel ----------------------------------------------------------------------------------
  function send(message) {
    if (typeof window.IPlugSendMsg === "function") window.IPlugSendMsg(message);
  }

  function request(name, args) {
    var id = nextRequestId++;
    return new Promise(function (resolve) {
      pendingReplies[id] = resolve;
      send({ msg: "CORV", id: id, name: name, args: args || [] });
    });
  }

  window.__corvReply = function (id, answer) {
    var resolve = pendingReplies[id];
    if (!resolve) return;
    delete pendingReplies[id];
    resolve(answer);
  };

  window.__corvEvent = function (name, data) {
    if (name === "params") {
      Object.keys(data || {}).forEach(function (id) {
        var entry = paramsById[id];
        if (entry) showValue(entry, data[id]);
      });
    } else if (name === "meter") {
      showMeter(data);
    } else if (name === "notes") {
      showHeldNotes(data || []);
    } else if (name === "preset") {
      document.getElementById("preset-name").textContent = data || "";
    }
  };

  // The framework's page functions.
  window.SPVFD = function (paramIdx, value) {
    var entry = params[paramIdx];
    if (entry) showValue(entry, value);
  };
  window.SCVFD = function () {};
  window.SCMFD = function () {};
  window.SMMFD = function () {};
  window.SAMFD = function (msgTag, length, base64) {
    if (msgTag !== PARAM_LIST_TAG || !length || haveSchema) return;
    var list;
    try {
      var bytes = atob(base64);
      var text = new TextDecoder().decode(Uint8Array.from(bytes, function (c) { return c.charCodeAt(0); }));
      list = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!list || !Array.isArray(list.params)) return;
    // The framework's list has names and ranges but no sections or ids: group by the name's first word.
    buildControls(list.params.map(function (p) {
      var kind = p.type === "bool" ? "toggle" : p.type === "enum" ? "choice" : "continuous";
      var choices = [];
      if (kind === "choice") for (var i = 0; i <= p.max; i++) choices.push(String(i));
      return {
        index: p.id, id: null, name: p.name, section: sectionFromName(p.name),
        kind: kind, min: p.min, max: p.max, def: p.default, skew: 1, step: 0, unit: "", choices: choices,
      };
    }));
    setStatus("parameters from the framework");
  };

  // Each source gets a group of its own ("osc1" .. "osc8").
  function sectionOf(p) {
    var source = /^osc(\d)/.exec(p.id || "");
    return p.section === "osc" && source ? "osc" + source[1] : p.section;
  }

  function sectionFromName(name) {
    var words = String(name).split(" ");
    return words.length > 1 && /^\d$/.test(words[1]) ? words[0] + " " + words[1] : words[0];
  }

  // ---- Values -----------------------------------------------------------------------------------
  function clamp(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

  function fromNormalized(entry, x) {
    x = clamp(Number(x) || 0, 0, 1);
    if (entry.skew !== 1 && entry.skew > 0) x = Math.pow(x, entry.skew);
    var v = entry.min + x * (entry.max - entry.min);
    if (entry.kind !== "continuous") return Math.round(v);
    if (entry.step > 0) v = Math.round(v / entry.step) * entry.step;
    return clamp(v, entry.min, entry.max);
  }

  function toNormalized(entry, v) {
    var range = entry.max - entry.min;
    if (!(range > 0)) return 0;
    var x = clamp((Number(v) - entry.min) / range, 0, 1);
    if (entry.skew !== 1 && entry.skew > 0) x = Math.pow(x, 1 / entry.skew);
    return x;
  }

  function formatValue(entry, x) {
    var v = fromNormalized(entry, x);
    if (entry.kind === "toggle") return v > 0.5 ? "on" : "off";
    if (entry.kind === "choice") return entry.choices[v] !== undefined ? entry.choices[v] : String(v);
    var digits = Math.abs(v) >= 100 ? 0 : Math.abs(v) >= 10 ? 1 : 2;
    return v.toFixed(digits) + (entry.unit ? " " + entry.unit : "");
  }

  function showValue(entry, x) {
    entry.value = x;
    if (!entry.control) return;
    if (entry.kind === "toggle") {
      entry.control.checked = fromNormalized(entry, x) > 0.5;
    } else if (entry.kind === "choice") {
      entry.control.value = String(fromNormalized(entry, x));
    } else if (!entry.dragging) {
      entry.control.value = String(x);
    }
    entry.readout.textContent = formatValue(entry, x);
  }

  function setParam(entry, x) {
    entry.value = x;
    entry.readout.textContent = formatValue(entry, x);
    if (entry.id) {
      request("setParam", [entry.id, x]);
    } else {
      send({ msg: "SPVFUI", paramIdx: entry.index, value: x });
    }
  }

  function gesture(entry, begin) {
    if (entry.id) request(begin ? "gestureBegin" : "gestureEnd", [entry.id]);
    else send({ msg: begin ? "BPCFUI" : "EPCFUI", paramIdx: entry.index });
  }

  // ---- Controls ---------------------------------------------------------------------------------
  function makeControl(entry) {
    var row = document.createElement("div");
    row.className = "param";
    row.dataset.param = entry.id || String(entry.index);
    var label = document.createElement("label");
    label.textContent = entry.name;
    label.title = entry.id || entry.name;
    var control;
    if (entry.kind === "toggle") {
      control = document.createElement("input");
      control.type = "checkbox";
      control.addEventListener("change", function () { setParam(entry, control.checked ? 1 : 0); });
    } else if (entry.kind === "choice") {
      control = document.createElement("select");
      entry.choices.forEach(function (name, i) {
        var option = document.createElement("option");
        option.value = String(i);
        option.textContent = name;
        control.appendChild(option);
      });
      var last = Math.max(1, entry.choices.length - 1);
      control.addEventListener("change", function () { setParam(entry, Number(control.value) / last); });
    } else {
      control = document.createElement("input");
      control.type = "range";
      control.min = "0";
      control.max = "1";
      control.step = "0.001";
      control.addEventListener("pointerdown", function () { entry.dragging = true; gesture(entry, true); });
      control.addEventListener("input", function () { setParam(entry, Number(control.value)); });
      control.addEventListener("change", function () {
        if (entry.dragging) gesture(entry, false);
        entry.dragging = false;
      });
    }
    var readout = document.createElement("span");
    readout.className = "value";
    entry.control = control;
    entry.readout = readout;
    row.appendChild(label);
    row.appendChild(control);
    row.appendChild(readout);
    return row;
  }

  function buildControls(list) {
    params = [];
    paramsById = {};
    var sections = {};
    var order = [];
    list.forEach(function (entry) {
      params[entry.index] = entry;
      if (entry.id) paramsById[entry.id] = entry;
      if (!sections[entry.section]) {
        sections[entry.section] = [];
        order.push(entry.section);
      }
      sections[entry.section].push(entry);
    });
    var host = document.getElementById("sections");
    host.textContent = "";
    order.forEach(function (name, i) {
      var details = document.createElement("details");
      details.open = i < 2;
      details.dataset.section = name;
      var summary = document.createElement("summary");
      summary.textContent = name + " (" + sections[name].length + ")";
      details.appendChild(summary);
      sections[name].forEach(function (entry) {
        details.appendChild(makeControl(entry));
        showValue(entry, entry.value !== undefined ? entry.value : toNormalized(entry, entry.def));
      });
      host.appendChild(details);
    });
    page.paramCount = list.length;
  }

  function applySnapshot(state) {
    if (!state || !Array.isArray(state.params)) return false;
    var values = state.values || {};
    buildControls(state.params.map(function (p, i) {
      return {
        index: i, id: p.id, name: p.name, section: sectionOf(p), kind: p.kind, min: p.min, max: p.max,
        def: p.def, skew: p.skew, step: p.step, unit: p.unit, choices: p.choices || [],
        value: values[p.id],
      };
    }));
    haveSchema = true;
    page.schemaReceived = true;
    factory = Array.isArray(state.factory) ? state.factory : [];
    fillPresets();
    document.getElementById("preset-name").textContent = state.presetName || "";
    setStatus(state.params.length + " parameters, " + factory.length + " factory presets");
    return true;
  }

  // ---- Presets ----------------------------------------------------------------------------------
  function fillPresets() {
    var select = document.getElementById("presets");
    select.textContent = "";
    var groups = {};
    factory.forEach(function (preset, i) {
      var category = preset.category || "Other";
      if (!groups[category]) {
        groups[category] = document.createElement("optgroup");
        groups[category].label = category;
        select.appendChild(groups[category]);
      }
      var option = document.createElement("option");
      option.value = String(i);
      option.textContent = preset.name;
      groups[category].appendChild(option);
    });
    select.disabled = factory.length === 0;
    document.getElementById("load-preset").disabled = factory.length === 0;
  }

  // A preset's values lie over the defaults; only what differs from the current value is sent.
  function loadPreset(preset) {
    var values = preset.values || {};
    var sent = [];
    params.forEach(function (entry) {
      if (!entry || !entry.id) return;
      var target = toNormalized(entry, entry.id in values ? values[entry.id] : entry.def);
      if (entry.value === undefined || Math.abs(target - entry.value) > 1e-9) {
        showValue(entry, target);
        sent.push(request("setParam", [entry.id, target]));
      }
    });
    var samples = preset.samples || {};
    Object.keys(samples).forEach(function (slot) {
      var index = Number(slot.replace("osc", "")) - 1;
      if (index >= 0 && index < 8) sent.push(request("setOscSample", [index, samples[slot]]));
    });
    sent.push(request("setPresetName", [preset.name || ""]));
    document.getElementById("preset-name").textContent = preset.name || "";
    return Promise.all(sent);
  }

  page.loadPreset = function (index) { return factory[index] ? loadPreset(factory[index]) : Promise.resolve([]); };

  document.getElementById("load-preset").addEventListener("click", function () {
    var select = document.getElementById("presets");
    page.loadPreset(Number(select.value));
  });

  // ---- Meter ------------------------------------------------------------------------------------
  function meterWidth(tenthsDb) {
    return clamp((Number(tenthsDb) / 10 + 60) / 60, 0, 1) * 100 + "%";
  }

  function showMeter(data) {
    if (!data || !data.peak || !data.rms) return;
    page.lastMeter = data;
    for (var c = 0; c < 2; c++) {
      document.getElementById("rms-" + c).style.width = meterWidth(data.rms[c]);
      document.getElementById("peak-" + c).style.left = meterWidth(data.peak[c]);
    }
  }

  // ---- Keyboard ---------------------------------------------------------------------------------
  function noteOn(note) {
    if (haveSchema) request("noteOn", [note]);
    else send({ msg: "SMMFUI", statusByte: 0x90, dataByte1: note, dataByte2: 100 });
  }

  function noteOff(note) {
    if (haveSchema) request("noteOff", [note]);
    else send({ msg: "SMMFUI", statusByte: 0x80, dataByte1: note, dataByte2: 0 });
  }

  function buildKeyboard() {
    var board = document.getElementById("keyboard");
    var whiteWidth = 100 / 29;  // white keys from C2 to C6
    var whites = 0;
    for (var note = FIRST_NOTE; note <= LAST_NOTE; note++) {
      var black = [1, 3, 6, 8, 10].indexOf(note % 12) >= 0;
      var key = document.createElement("div");
      key.className = "key " + (black ? "black" : "white");
      key.dataset.note = String(note);
      if (black) {
        key.style.left = (whites - 0.3) * whiteWidth + "%";
        key.style.width = whiteWidth * 0.6 + "%";
      } else {
        key.style.left = whites * whiteWidth + "%";
        key.style.width = whiteWidth + "%";
        whites++;
      }
      attachKey(key, note);
      keyElements[note] = key;
      board.appendChild(key);
    }
  }

  function attachKey(key, note) {
    var down = false;
    function press(e) {
      if (e) e.preventDefault();
      if (down) return;
      down = true;
      key.classList.add("down");
      noteOn(note);
    }
    function release() {
      if (!down) return;
      down = false;
      key.classList.remove("down");
      noteOff(note);
    }
    key.addEventListener("pointerdown", press);
    key.addEventListener("pointerup", release);
    key.addEventListener("pointerleave", release);
    key.addEventListener("mousedown", press);
    key.addEventListener("mouseup", release);
  }

  function showHeldNotes(notes) {
    page.notesHeld = notes;
    Object.keys(keyElements).forEach(function (note) {
      keyElements[note].classList.toggle("held", notes.indexOf(Number(note)) >= 0);
    });
  }

  function setStatus(text) { document.getElementById("status").textContent = text; }

  // ---- Start ------------------------------------------------------------------------------------
  buildKeyboard();
  request("requestState").then(function (state) {
    if (!applySnapshot(state)) setStatus("no state from the program");
  });
})();
