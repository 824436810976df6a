// Corvanthe's editor page: starts the parts, routes the program's events to them, keeps the page's
// own settings (UI size, octave, display) and lays the page out again on every resize.
"use strict";

(function (root) {
  var Corv = root.Corv;
  var P = Corv.params, L = Corv.layout, request = Corv.channel.request, el = P.element;
  var SCALES = [1, 1.25, 1.5, 2];
  var settings = { scale: 1, octave: 0, scope: "scope", moves: false, midiChannel: 0 };
  var settingsTimer = 0;

  var page = (root.corvPage = {
    schemaReceived: false,
    paramCount: 0,
    lastMeter: null,
    notesHeld: [],
    layout: { width: 0, height: 0, columns: 0, scale: 1, count: 0 },
    request: request,
    state: { scale: 1, lastMeter: null, notesHeld: [], hostTempo: true },
  });
  Corv.page = {
    state: page.state,
    saveSetting: saveSetting,
    notify: notify,
  };

  function $(id) { return document.getElementById(id); }

  function notify(text) {
    var status = $("status");
    status.textContent = text || "";
    status.title = text || "";
  }

  // ---- Settings ------------------------------------------------------------------------------------
  function saveSetting(key, value) {
    settings[key] = value;
    clearTimeout(settingsTimer);
    settingsTimer = setTimeout(function () { request("saveSettings", [settings]); }, 500);
  }

  function applyScale(scale) {
    scale = SCALES.indexOf(Number(scale)) >= 0 ? Number(scale) : 1;
    page.state.scale = scale;
    document.documentElement.style.fontSize = 13 * scale + "px";
    relayout();
  }

  // ---- Layout ----------------------------------------------------------------------------------------
  function relayout() {
    var width = document.documentElement.clientWidth, height = document.documentElement.clientHeight;
    var columns = L.columnCount(width, page.state.scale);
    var panels = $("panels");
    if (panels.style.columnCount !== String(columns)) panels.style.columnCount = String(columns);
    Corv.displays.buildKeyboard();
    Corv.displays.drawDisplay();
    Corv.sources.redraw();
    page.layout = { width: width, height: height, columns: columns, scale: page.state.scale,
                    count: page.layout.count + 1 };
  }

  var resizeFrame = 0;
  root.addEventListener("resize", function () {
    if (resizeFrame) return;
    resizeFrame = requestAnimationFrame(function () {
      resizeFrame = 0;
      relayout();
    });
  });

  // ---- Target picker -----------------------------------------------------------------------------------
  // One list of every continuous parameter, filtered as the musician types.
  var picker = null;
  function chooseTarget(current, done) {
    var box = $("target-picker"), filter = box.querySelector("input"), list = box.querySelector("select");
    picker = { done: done };
    function fill() {
      var words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
      list.textContent = "";
      var none = el("option", "", "None");
      none.value = "";
      list.appendChild(none);
      P.rows().forEach(function (row) {
        if (row.kind !== "continuous" || /^macro\d$/.test(row.id)) return;
        var name = row.name.toLowerCase();
        if (words.every(function (w) { return name.indexOf(w) >= 0 || row.id.toLowerCase().indexOf(w) >= 0; })) {
          var o = el("option", "", row.name);
          o.value = row.id;
          list.appendChild(o);
        }
      });
      list.value = current || "";
      if (list.selectedIndex < 0) list.selectedIndex = 0;
    }
    filter.value = "";
    fill();
    filter.oninput = fill;
    box.hidden = false;
    filter.focus();
  }

  function closePicker(apply) {
    var box = $("target-picker");
    box.hidden = true;
    var p = picker;
    picker = null;
    if (apply && p) p.done(box.querySelector("select").value);
  }

  // ---- Display and settings group --------------------------------------------------------------------
  function buildDisplayGroup(box) {
    var body = box.querySelector(".controls");
    var canvas = el("canvas", "display");
    canvas.id = "display";
    box.insertBefore(canvas, body);
    body.appendChild(choiceControl("Display", "display-mode", [["off", "Off"], ["scope", "Scope"], ["spectrum", "Spectrum"]],
      settings.scope, function (v) { Corv.displays.setScopeMode(v); saveSetting("scope", v); }));
    body.appendChild(choiceControl("Show moves", "show-moves", [["0", "Off"], ["1", "On"]], settings.moves ? "1" : "0",
      function (v) {
        request("setShowMoves", [v === "1"]);
        if (v !== "1") P.showMoves({});
        saveSetting("moves", v === "1");
      }));
    body.appendChild(choiceControl("UI size", "ui-scale", SCALES.map(function (s) { return [String(s), s * 100 + " %"]; }),
      String(settings.scale), function (v) { applyScale(v); saveSetting("scale", Number(v)); }));
    var midi = choiceControl("MIDI channel", "midi-channel",
      [["0", "All"]].concat([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16].map(function (c) { return [String(c), String(c)]; })),
      String(settings.midiChannel), function (v) { request("setMidiChannel", [Number(v)]); saveSetting("midiChannel", Number(v)); });
    midi.id = "midi-channel-control";
    midi.hidden = true;
    body.appendChild(midi);
    var links = el("div", "controls links");
    links.appendChild(button("Change log", function () { showChangelog(); }));
    links.appendChild(button("Manual", function () { request("openManual"); }));
    box.appendChild(links);
  }

  function choiceControl(label, id, options, value, onChange) {
    var box = el("label", "ctl choice");
    box.appendChild(el("span", "label", label));
    var select = el("select", "value");
    select.id = id;
    options.forEach(function (o) {
      var option = el("option", "", o[1]);
      option.value = o[0];
      select.appendChild(option);
    });
    select.value = value;
    select.addEventListener("change", function () { onChange(select.value); });
    box.appendChild(select);
    return box;
  }

  function button(text, onClick) {
    var b = el("button", "small", text);
    b.type = "button";
    b.addEventListener("click", onClick);
    return b;
  }

  function showChangelog() {
    request("requestChangelog").then(function (text) {
      var sheet = $("sheet");
      sheet.querySelector("h2").textContent = "Change log";
      sheet.querySelector(".sheet-body").textContent = typeof text === "string" ? text : "";
      sheet.hidden = false;
    });
  }

  function showAbout(snapshot) {
    var sheet = $("sheet");
    sheet.querySelector("h2").textContent = "Corvanthe";
    sheet.querySelector(".sheet-body").textContent = "A hybrid texture synthesizer.\nVersion " +
      (snapshot.version || "") + ", build " + (snapshot.build || "") + ".\n" + L.countFactoryPresets(snapshot.factory) +
      " factory presets.";
    sheet.hidden = false;
  }

  // ---- State -------------------------------------------------------------------------------------------
  var snapshot = null;

  function applySnapshot(state) {
    if (!state || !Array.isArray(state.params)) return false;
    snapshot = state;
    P.setRows(state.params, state.values || {});
    Corv.panels.build($("panels"), state, { display: buildDisplayGroup });
    Corv.panels.setModTargets(state.mods);
    Corv.panels.setMacros(state.macros);
    Corv.presets.setSnapshot(state);
    Corv.presets.refreshUser();
    page.state.hostTempo = state.hostTempo !== false;
    $("midi-channel-control").hidden = page.state.hostTempo;
    page.schemaReceived = true;
    page.paramCount = state.params.length;
    notify(L.countFactoryPresets(state.factory) + " factory presets");
    relayout();
    return true;
  }

  function pushedValues(data) {
    var rows = P.rows();
    Object.keys(data).forEach(function (key) {
      if (key.charAt(0) === "#") {
        var row = rows[Number(key.slice(1))];
        if (row) P.setFromProgram(row.id, data[key]);
      } else {
        P.setFromProgram(key, data[key]);
      }
    });
  }

  var on = Corv.channel.on;
  on("params", pushedValues);
  on("moves", function (data) { P.showMoves(data); });
  on("notes", function (data) { Corv.displays.showHeld(data); page.notesHeld = page.state.notesHeld; });
  on("samples", function (data) { Corv.presets.setSamples(data); Corv.sources.namesChanged(); });
  on("tables", function (data) { Corv.presets.setTables(data); Corv.sources.namesChanged(); });
  on("mods", function (data) { Corv.panels.setModTargets(data); });
  on("macros", function (data) { Corv.panels.setMacros(data); });
  on("preset", function (name) { Corv.presets.nameFromProgram(name); });
  on("playheads", function (data) { Corv.sources.showPlayheads(data); });
  on("about", function () { if (snapshot) showAbout(snapshot); });
  on("meter", function (data) { Corv.displays.showMeter(data); page.lastMeter = page.state.lastMeter; });
  on("scope", function (data) { Corv.displays.showScope(data); });
  on("spectrum", function (data) { Corv.displays.showSpectrum(data); });
  // The framework's list comes first; the full description follows from requestState.
  on("paramList", function (list) {
    if (!page.schemaReceived && list && Array.isArray(list.params)) page.paramCount = list.params.length;
  });

  // An FM ratio reads differently in each ratio mode.
  P.onChange(function (id) {
    var m = /^(osc\d)FmRatioMode$/.exec(id);
    if (m) {
      P.setFromProgram(m[1] + "FmCarrier", P.value(m[1] + "FmCarrier"));
      P.setFromProgram(m[1] + "FmModulator", P.value(m[1] + "FmModulator"));
    }
  });

  Corv.panels.hooks.chooseTarget = chooseTarget;
  Corv.panels.hooks.sourceFile = function (s, kind, box) { Corv.sources.build(s, kind, box); };
  Corv.panels.hooks.edited = function () { Corv.presets.markEdited(); };
  Corv.panels.hooks.onSourceChange = function () { saveSetting("source", Corv.panels.source()); };

  // ---- Start ---------------------------------------------------------------------------------------------
  function start() {
    Corv.presets.attach();
    $("target-picker").addEventListener("submit", function (e) { e.preventDefault(); closePicker(true); });
    $("target-picker").querySelector("select").addEventListener("dblclick", function () { closePicker(true); });
    $("target-cancel").addEventListener("click", function () { closePicker(false); });
    $("sheet-close").addEventListener("click", function () { $("sheet").hidden = true; });
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape") {
        $("sheet").hidden = true;
        $("save-form").hidden = true;
        if (picker) closePicker(false);
      }
    });
    request("loadSettings").then(function (stored) {
      if (stored && typeof stored === "object") Object.keys(settings).concat(["source"]).forEach(function (k) {
        if (stored[k] !== undefined) settings[k] = stored[k];
      });
      Corv.displays.attach(settings);
      applyScale(settings.scale);
      return request("requestState");
    }).then(function (state) {
      if (!applySnapshot(state)) {
        notify("No state from the program");
        return;
      }
      if (settings.source >= 0 && settings.source < 8) Corv.panels.showSource(settings.source | 0);
      request("setMeter", [true]);
      Corv.displays.setScopeMode(settings.scope);
      Corv.displays.watchDisplay();
      $("display-mode").value = Corv.displays.scopeMode();
      if (settings.moves) request("setShowMoves", [true]);
      if (!page.state.hostTempo && settings.midiChannel) request("setMidiChannel", [Number(settings.midiChannel) | 0]);
    });
  }

  // Test and tool access.
  page.params = P;
  page.presets = Corv.presets;
  page.panels = Corv.panels;
  page.sources = Corv.sources;
  page.displays = Corv.displays;
  page.relayout = relayout;
  page.applyScale = applyScale;
  page.loadPreset = function (index) {
    return Corv.presets.choose({ source: "factory", index: index });
  };

  start();
})(window);
