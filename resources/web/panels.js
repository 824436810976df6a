// The sections of the page: sources one at a time, filters and envelopes, modulation, effects,
// playing aids and output, built from the layout's plan and the program's description.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var P = Corv.params, L = Corv.layout, el = Corv.params.element;
  var state = {
    source: 0,                     // the source shown, 0..7
    sourceViews: [],               // per source: {kindGroups: {kind: element}, fileBox, ...}
    filterViews: [],               // per source: the amp envelope and filter groups
    modTargets: L.modTargetList([]),
    macros: { names: [], links: [] },
    schema: null,
  };
  var targetButtons = [];          // per mod slot: button
  var hooks = {};                  // set by the page: chooseTarget, sourceFile, onSourceChange

  function sourceId(s, tail) { return "osc" + (s + 1) + tail; }

  var switchGroups = {};           // switch id -> groups it folds

  function foldGroups(id) {
    (switchGroups[id] || []).forEach(function (g) { g.classList.toggle("off", P.plain(id) < 0.5); });
  }

  function group(title, switchId, ids, strip) {
    var box = el("section", "group");
    // A unit that is switched off shows only its title and switch.
    if (switchId && P.row(switchId)) {
      (switchGroups[switchId] = switchGroups[switchId] || []).push(box);
      box.classList.toggle("off", P.plain(switchId) < 0.5);
    }
    var head = el("h3", "group-title");
    head.appendChild(el("span", "label", title));
    if (switchId && P.row(switchId)) head.appendChild(P.makeControl(switchId, ""));
    box.appendChild(head);
    var body = el("div", "controls");
    (ids || []).forEach(function (id) {
      if (P.row(id)) body.appendChild(P.makeControl(id, P.shortLabel(P.row(id), strip)));
    });
    box.appendChild(body);
    return box;
  }

  // ---- Sources ---------------------------------------------------------------------------------
  function buildSourcePicker() {
    var box = el("div", "source-picker");
    var buttons = el("div", "source-buttons");
    for (var s = 0; s < 8; s++) {
      var b = el("button", "source-button", String(s + 1));
      b.type = "button";
      b.dataset.source = String(s);
      b.title = "Show source " + (s + 1);
      b.addEventListener("click", function (e) { showSource(Number(e.currentTarget.dataset.source)); });
      buttons.appendChild(b);
    }
    box.appendChild(el("span", "picker-label", "Source"));
    box.appendChild(buttons);
    box.appendChild(P.makeControl("oscCount", "Sources"));
    return box;
  }

  function buildSource(s) {
    var view = { kindGroups: {}, box: el("div", "source"), fileBox: el("div", "source-file") };
    view.box.dataset.source = String(s);
    var head = el("div", "controls source-head");
    head.appendChild(P.makeControl(sourceId(s, "On"), "Source " + (s + 1)));
    head.appendChild(P.makeControl(sourceId(s, "Type"), "Type"));
    view.box.appendChild(head);
    L.SOURCE_KINDS.forEach(function (kind, type) {
      // Every kind's controls exist; the source's own kind shows, the others wait hidden.
      var tails = L.sourceControls(type, L.WAVE_SAMPLE);
      var g = group(kind, null, tails.slice(0, tails.length - 4).map(function (t) { return sourceId(s, t); }),
                    String(s + 1));
      g.classList.add("kind");
      g.dataset.kind = kind;
      view.kindGroups[type] = g;
      view.box.appendChild(g);
    });
    view.box.appendChild(view.fileBox);
    view.box.appendChild(group("Level and pitch", null,
      ["Level", "Pitch", "Pan", "Routing"].map(function (t) { return sourceId(s, t); }), String(s + 1)));
    return view;
  }

  // Shows the chosen source's kind and, for samples and user wavetables, its file chooser.
  function updateSourceKind(s) {
    var view = state.sourceViews[s];
    if (!view) return;
    var type = Math.round(P.plain(sourceId(s, "Type")));
    var wave = Math.round(P.plain(sourceId(s, "Wave")));
    var shownTails = L.sourceControls(type, wave);
    Object.keys(view.kindGroups).forEach(function (t) {
      var g = view.kindGroups[t];
      var visible = Number(t) === type;
      g.hidden = !visible;
      if (!visible) return;
      Array.prototype.forEach.call(g.querySelectorAll("[data-param]"), function (c) {
        var tail = c.dataset.param.replace(/^osc\d/, "");
        c.hidden = shownTails.indexOf(tail) < 0;
      });
    });
    var chooser = L.sourceChooser(type, wave);
    view.fileBox.hidden = !chooser;
    if (chooser && hooks.sourceFile) hooks.sourceFile(s, chooser, view.fileBox);
  }

  function showSource(s) {
    state.source = s;
    state.sourceViews.forEach(function (v, i) { v.box.hidden = i !== s; });
    state.filterViews.forEach(function (v, i) { v.forEach(function (g) { g.hidden = i !== s; }); });
    updateSourceButtons();
    updateSourceKind(s);
    if (hooks.onSourceChange) hooks.onSourceChange(s);
  }

  function updateSourceButtons() {
    var count = Math.round(P.plain("oscCount")) + 1;
    Array.prototype.forEach.call(document.querySelectorAll(".source-button"), function (b) {
      var s = Number(b.dataset.source);
      b.classList.toggle("selected", s === state.source);
      b.classList.toggle("unused", s >= count);
      b.classList.toggle("off", P.plain(sourceId(s, "On")) < 0.5);
    });
  }

  // ---- Modulation ------------------------------------------------------------------------------
  function targetName(id) {
    var row = P.row(id);
    return row ? row.name : "none";
  }

  function targetButton(slot) {
    var b = el("button", "ctl target");
    b.type = "button";
    b.dataset.slot = L.MOD_SLOTS[slot];
    b.appendChild(el("span", "label", "Target"));
    b.appendChild(el("span", "value", "none"));
    b.title = "Choose what this modulates";
    b.addEventListener("click", function () {
      if (hooks.chooseTarget) hooks.chooseTarget(state.modTargets[slot], function (id) {
        state.modTargets[slot] = id;
        showModTargets();
        Corv.channel.request("setModTargets", [state.modTargets.slice()]);
        if (hooks.edited) hooks.edited();
      });
    });
    targetButtons[slot] = b;
    return b;
  }

  function showModTargets() {
    targetButtons.forEach(function (b, slot) {
      b.querySelector(".value").textContent = state.modTargets[slot] ? targetName(state.modTargets[slot]) : "none";
    });
  }

  function buildMatrix() {
    var box = el("div", "matrix");
    for (var m = 1; m <= 8; m++) {
      var line = el("div", "controls matrix-row");
      line.appendChild(el("span", "row-number", String(m)));
      line.appendChild(P.makeControl("matrix" + m + "Source", "Source"));
      line.appendChild(P.makeControl("matrix" + m + "Amount", "Amount"));
      line.appendChild(targetButton(5 + m));
      box.appendChild(line);
    }
    return box;
  }

  var macroViews = [];
  function buildMacros() {
    var box = el("div", "macros");
    for (var m = 1; m <= 8; m++) {
      var view = { box: el("div", "macro"), name: el("input", "macro-name"), links: el("div", "macro-links") };
      view.box.dataset.macro = String(m);
      var top = el("div", "controls macro-top");
      view.name.type = "text";
      view.name.maxLength = 40;
      view.name.placeholder = "Macro " + m;
      view.name.title = "Name of macro " + m;
      view.name.addEventListener("change", sendMacros);
      top.appendChild(view.name);
      top.appendChild(P.makeControl("macro" + m, "Value"));
      var add = el("button", "add-link", "+ Link");
      add.type = "button";
      add.title = "Link a parameter to macro " + m;
      add.dataset.macro = String(m);
      add.addEventListener("click", function (e) {
        var macro = Number(e.currentTarget.dataset.macro);
        if (hooks.chooseTarget) hooks.chooseTarget("", function (id) {
          if (!id) return;
          state.macros.links.push({ macro: macro, id: id, amount: 0.5 });
          showMacros();
          sendMacros();
        });
      });
      top.appendChild(add);
      view.box.appendChild(top);
      view.box.appendChild(view.links);
      macroViews.push(view);
      box.appendChild(view.box);
    }
    return box;
  }

  function sendMacros() {
    var names = macroViews.map(function (v) { return v.name.value.slice(0, 40); });
    state.macros.names = names;
    Corv.channel.request("setMacros", [{ names: names, links: state.macros.links }]);
    if (hooks.edited) hooks.edited();
  }

  function showMacros() {
    var names = state.macros.names || [];
    macroViews.forEach(function (view, i) {
      if (document.activeElement !== view.name) view.name.value = names[i] || "";
      view.links.textContent = "";
    });
    (state.macros.links || []).forEach(function (link, k) {
      var view = macroViews[link.macro - 1];
      if (!view) return;
      var line = el("div", "macro-link");
      line.appendChild(el("span", "link-target", targetName(link.id)));
      var amount = el("input", "link-amount");
      amount.type = "number";
      amount.min = "-100";
      amount.max = "100";
      amount.step = "1";
      amount.value = String(Math.round(Number(link.amount) * 100));
      amount.title = "Link depth in %";
      amount.addEventListener("change", function () {
        var v = Math.max(-100, Math.min(100, Number(amount.value) || 0));
        state.macros.links[k].amount = v / 100;
        sendMacros();
      });
      line.appendChild(amount);
      line.appendChild(el("span", "unit", "%"));
      var remove = el("button", "remove-link", "\u00d7");
      remove.type = "button";
      remove.title = "Remove this link";
      remove.addEventListener("click", function () {
        state.macros.links.splice(k, 1);
        showMacros();
        sendMacros();
      });
      line.appendChild(remove);
      view.links.appendChild(line);
    });
  }

  function setMacros(macros) {
    var m = macros && typeof macros === "object" ? macros : {};
    state.macros = {
      names: Array.isArray(m.names) ? m.names.slice(0, 8) : [],
      links: Array.isArray(m.links) ? m.links.filter(function (l) { return l && l.macro >= 1 && l.macro <= 8; })
        .map(function (l) { return { macro: l.macro, id: String(l.id), amount: Number(l.amount) || 0 }; }) : [],
    };
    showMacros();
  }

  // ---- Slicer ----------------------------------------------------------------------------------
  function buildSlicer() {
    var box = el("div", "slicer");
    var pick = el("label", "ctl choice");
    pick.appendChild(el("span", "label", "Pattern"));
    var select = el("select", "value pattern");
    var none = el("option", "", "Choose\u2026");
    none.value = "";
    select.appendChild(none);
    (state.schema.patternNames || []).forEach(function (name, i) {
      var o = el("option", "", name);
      o.value = String(i);
      select.appendChild(o);
    });
    select.addEventListener("change", function () {
      var levels = (state.schema.patterns || [])[Number(select.value)];
      if (!levels) return;
      levels.forEach(function (level, i) { P.changeFromPage("slicerStep" + (i + 1), Number(level)); });
      select.value = "";
      if (hooks.edited) hooks.edited();
    });
    pick.appendChild(select);
    box.appendChild(pick);
    var steps = el("div", "controls steps");
    for (var i = 1; i <= 16; i++) steps.appendChild(P.makeControl("slicerStep" + i, String(i)));
    box.appendChild(steps);
    return box;
  }

  // ---- Building ----------------------------------------------------------------------------------
  function build(host, schema, customs) {
    state.schema = schema;
    host.textContent = "";
    state.sourceViews = [];
    state.filterViews = [];
    targetButtons = [];
    macroViews = [];
    switchGroups = {};
    L.sections().forEach(function (section) {
      var panel = el("section", "panel");
      panel.dataset.section = section.key;
      var title = el("h2", "panel-title");
      title.appendChild(el("span", "label", section.title));
      panel.appendChild(title);
      section.groups.forEach(function (g) {
        if (g.custom === "source-picker") {
          panel.appendChild(buildSourcePicker());
        } else if (g.custom === "source-kind") {
          for (var s = 0; s < 8; s++) {
            state.sourceViews[s] = buildSource(s);
            panel.appendChild(state.sourceViews[s].box);
          }
        } else if (g.custom === "source-file") {
          // Inside each source's view.
        } else if (section.key === "filters" && /\{s\}/.test(JSON.stringify(g))) {
          for (var f = 0; f < 8; f++) {
            var ids = g.ids.map(function (id) { return id.replace("{s}", "osc" + (f + 1)); });
            var title2 = g.title.replace("{n}", String(f + 1));
            var grp = group(title2, g.switch ? g.switch.replace("{s}", "osc" + (f + 1)) : null, ids,
                            String(f + 1) + " " + g.title.replace(" {n}", "").replace("Amp envelope", "Amp"));
            grp.dataset.source = String(f);
            (state.filterViews[f] = state.filterViews[f] || []).push(grp);
            panel.appendChild(grp);
          }
        } else if (g.custom === "matrix") {
          var mg = el("section", "group");
          var h = el("h3", "group-title");
          h.appendChild(el("span", "label", "Matrix"));
          mg.appendChild(h);
          mg.appendChild(buildMatrix());
          panel.appendChild(mg);
        } else if (g.custom === "macros") {
          var cg = el("section", "group");
          var h2 = el("h3", "group-title");
          h2.appendChild(el("span", "label", "Macros"));
          cg.appendChild(h2);
          cg.appendChild(buildMacros());
          panel.appendChild(cg);
        } else {
          var box = group(g.title, g.switch, g.ids, g.strip || g.title);
          if (g.target) box.querySelector(".controls").appendChild(targetButton(L.MOD_SLOTS.indexOf(g.target)));
          if (g.custom === "slicer") box.appendChild(buildSlicer());
          if (g.custom && customs[g.custom]) customs[g.custom](box);
          panel.appendChild(box);
        }
      });
      host.appendChild(panel);
    });
    showSource(state.source);
    showModTargets();
    showMacros();
  }

  // Keeps the sources' views in step with the values that shape them.
  P.onChange(function (id) {
    if (switchGroups[id]) foldGroups(id);
    var m = /^osc(\d)(Type|Wave|On)$/.exec(id);
    if (m) {
      updateSourceKind(Number(m[1]) - 1);
      updateSourceButtons();
    } else if (id === "oscCount") {
      updateSourceButtons();
    }
  });

  Corv.panels = {
    build: build,
    showSource: showSource,
    source: function () { return state.source; },
    setModTargets: function (list) { state.modTargets = L.modTargetList(list); showModTargets(); },
    modTargets: function () { return state.modTargets.slice(); },
    setMacros: setMacros,
    macros: function () { return { names: macroViews.map(function (v) { return v.name.value; }), links: state.macros.links.slice() }; },
    hooks: hooks,
    updateSourceKind: updateSourceKind,
  };
})(window);
