// The preset browser: factory and user presets by category with previous and next; choosing one
// loads it and shows its description; a mark once the sound is edited; saving as a user preset
// (name, pack, category, description), deleting, importing and exporting preset files.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var P = Corv.params, L = Corv.layout, el = Corv.params.element, request = Corv.channel.request;
  var state = {
    factory: [], user: [], category: "", entries: [], current: null, name: "", edited: false,
    samples: ["", "", "", "", "", "", "", ""], tables: ["", "", "", "", "", "", "", ""], loading: 0,
  };
  var ui = {};

  function $(id) { return document.getElementById(id); }

  function presetOf(entry) {
    if (!entry) return null;
    return entry.source === "user" ? state.user[entry.index] : state.factory[entry.index];
  }

  function sameEntry(a, b) { return !!a && !!b && a.source === b.source && a.index === b.index; }

  // ---- Browser ---------------------------------------------------------------------------------
  function fillCategories() {
    var select = ui.category;
    select.textContent = "";
    var all = el("option", "", "All categories");
    all.value = "";
    select.appendChild(all);
    L.presetCategories(state.factory, state.user).forEach(function (c) {
      var o = el("option", "", c);
      o.value = c;
      select.appendChild(o);
    });
    select.value = state.category;
    if (select.value !== state.category) state.category = select.value = "";
  }

  function fillList() {
    state.entries = L.presetEntries(state.factory, state.user, state.category);
    var select = ui.list;
    select.textContent = "";
    var groups = {};
    var placeholder = el("option", "", "\u2014");
    placeholder.value = "";
    placeholder.hidden = true;
    select.appendChild(placeholder);
    state.entries.forEach(function (entry, position) {
      var label = entry.source === "user" ? "User" + (entry.pack ? ": " + entry.pack : "") : "Factory";
      if (!state.category) label = entry.category + (entry.source === "user" ? " (" + label + ")" : "");
      if (!groups[label]) {
        groups[label] = el("optgroup");
        groups[label].label = label;
        select.appendChild(groups[label]);
      }
      var o = el("option", "", entry.name);
      o.value = String(position);
      groups[label].appendChild(o);
    });
    showCurrent();
  }

  function currentPosition() {
    for (var i = 0; i < state.entries.length; i++) if (sameEntry(state.entries[i], state.current)) return i;
    return -1;
  }

  function showCurrent() {
    var position = currentPosition();
    ui.list.value = position >= 0 ? String(position) : "";
    if (position < 0) ui.list.options[0].textContent = state.name || "No preset";
    var preset = presetOf(state.current);
    var text = preset && preset.description ? preset.description : "";
    ui.description.textContent = text;
    ui.description.title = text;
    ui.edited.hidden = !state.edited;
    ui.remove.disabled = !state.current || state.current.source !== "user";
    ui.remove.textContent = "Delete";
    delete ui.remove.dataset.armed;
  }

  function setEdited(edited) {
    if (state.edited === edited) return;
    state.edited = edited;
    ui.edited.hidden = !edited;
  }

  // ---- Loading -----------------------------------------------------------------------------------
  // A preset's values lie over the defaults; only what differs from the sound now is sent.
  function apply(preset) {
    var sent = [];
    var values = preset.values && typeof preset.values === "object" ? preset.values : {};
    P.rows().forEach(function (row) {
      var target = P.toNormalized(row, row.id in values ? Number(values[row.id]) : row.def);
      target = P.toNormalized(row, P.fromNormalized(row, target));
      if (Math.abs(target - P.value(row.id)) > 1e-9) {
        P.setFromProgram(row.id, target);
        sent.push(request("setParam", [row.id, target]));
      }
    });
    var samples = preset.samples && typeof preset.samples === "object" ? preset.samples : {};
    var tables = preset.tables && typeof preset.tables === "object" ? preset.tables : {};
    for (var s = 0; s < 8; s++) {
      var key = "osc" + (s + 1);
      var sample = typeof samples[key] === "string" ? samples[key] : "";
      var table = typeof tables[key] === "string" ? tables[key] : "";
      if (sample !== state.samples[s]) sent.push(request("setOscSample", [s, sample]));
      if (table !== state.tables[s]) sent.push(request("setOscTable", [s, table]));
    }
    var mods = L.modTargetList(preset.mods);
    Corv.panels.setModTargets(mods);
    sent.push(request("setModTargets", [mods]));
    var macros = preset.macros && typeof preset.macros === "object" ? preset.macros : { names: [], links: [] };
    Corv.panels.setMacros(macros);
    sent.push(request("setMacros", [macros]));
    var name = typeof preset.name === "string" ? preset.name : "";
    state.name = name;
    sent.push(request("setPresetName", [name]));
    return Promise.all(sent);
  }

  function choose(entry) {
    var preset = presetOf(entry);
    if (!preset) return Promise.resolve(false);
    state.current = entry;
    state.loading++;
    var done = apply(preset).then(function () {
      state.loading--;
      return true;
    });
    state.edited = false;
    showCurrent();
    return done;
  }

  function step(delta) {
    var position = L.stepIndex(state.entries.length, currentPosition(), delta);
    if (position >= 0) choose(state.entries[position]);
  }

  // ---- User presets ------------------------------------------------------------------------------
  function refreshUser() {
    return request("listPresets").then(function (list) {
      state.user = Array.isArray(list) ? list.filter(function (p) { return p && typeof p.name === "string"; }) : [];
      fillCategories();
      fillList();
      return state.user;
    });
  }

  function roundValue(v) { return Number(Number(v).toPrecision(6)); }

  // The sound now as a preset file's content.
  function compose(name, pack, category, description) {
    var values = {};
    P.rows().forEach(function (row) {
      if (Math.abs(P.value(row.id) - P.toNormalized(row, row.def)) > 1e-7) values[row.id] = roundValue(P.plain(row.id));
    });
    var samples = {}, tables = {};
    for (var s = 0; s < 8; s++) {
      if (state.samples[s]) samples["osc" + (s + 1)] = state.samples[s];
      if (state.tables[s]) tables["osc" + (s + 1)] = state.tables[s];
    }
    return {
      name: name, pack: pack || "", author: "", category: category || "", description: description || "",
      values: values, samples: samples, tables: tables, mods: L.modTargetObject(Corv.panels.modTargets()),
      macros: Corv.panels.macros(),
    };
  }

  function save(name, pack, category, description) {
    var preset = compose(name, pack, category, description);
    return request("savePreset", [preset]).then(function (ok) {
      if (ok !== true) return false;
      return refreshUser().then(function () {
        // The store cleans the name; find the preset it wrote.
        var index = -1;
        state.user.forEach(function (p, i) { if (index < 0 && p.name === name.trim()) index = i; });
        if (index < 0) state.user.forEach(function (p, i) { if (p.name && name.indexOf(p.name) >= 0) index = i; });
        if (index >= 0) {
          state.current = { source: "user", index: index };
          state.name = state.user[index].name;
          request("setPresetName", [state.name]);
        }
        state.edited = false;
        fillList();
        return true;
      });
    });
  }

  function removeCurrent() {
    var preset = presetOf(state.current);
    if (!preset || state.current.source !== "user") return Promise.resolve(false);
    return request("deletePreset", [preset.name]).then(function (ok) {
      state.current = null;
      return refreshUser().then(function () { return ok === true; });
    });
  }

  function fileText(preset) {
    var file = JSON.parse(JSON.stringify(preset));
    file.format = "corvanthe-preset";
    file.version = 1;
    return JSON.stringify(file, null, 2);
  }

  function exportCurrent() {
    var current = presetOf(state.current);
    var name = state.name || "Untitled";
    var preset = compose(name, "", current ? current.category : "", current ? current.description : "");
    return request("exportPreset", [name.replace(/[\\/:*?"<>|#@,;^]/g, "") + ".corvanthe", fileText(preset)]);
  }

  function importFile() {
    return request("importPreset").then(function (text) {
      if (typeof text !== "string") return false;
      var preset;
      try { preset = JSON.parse(text); } catch (e) { preset = null; }
      if (!preset || typeof preset !== "object" || typeof preset.values !== "object") {
        Corv.page.notify("That file is not a Corvanthe preset.");
        return false;
      }
      if (typeof preset.name !== "string" || !preset.name.trim()) preset.name = "Imported";
      return request("savePreset", [preset]).then(function () { return refreshUser(); }).then(function () {
        var position = -1;
        state.user.forEach(function (p, i) { if (position < 0 && p.name === preset.name.trim()) position = i; });
        if (position >= 0) return choose({ source: "user", index: position });
        return false;
      });
    });
  }

  // ---- Save form -----------------------------------------------------------------------------------
  function openSaveForm() {
    var current = presetOf(state.current);
    var form = ui.saveForm;
    form.elements.name.value = state.name || "";
    form.elements.pack.value = state.current && state.current.source === "user" ? state.current.pack || "" : "";
    var categories = form.elements.category;
    categories.textContent = "";
    L.presetCategories(state.factory, state.user).forEach(function (c) {
      var o = el("option", "", c);
      o.value = c;
      categories.appendChild(o);
    });
    categories.value = current && current.category ? current.category : "Other";
    form.elements.description.value = current && current.description ? current.description : "";
    var packs = $("pack-names");
    packs.textContent = "";
    var seen = {};
    state.user.forEach(function (p) {
      if (p.pack && !seen[p.pack]) {
        seen[p.pack] = true;
        var o = el("option");
        o.value = p.pack;
        packs.appendChild(o);
      }
    });
    form.hidden = false;
    form.elements.name.focus();
    form.elements.name.select();
  }

  function attach() {
    ui = {
      category: $("preset-category"), list: $("preset-list"), prev: $("preset-prev"), next: $("preset-next"),
      edited: $("preset-edited"), description: $("preset-description"), save: $("preset-save"),
      remove: $("preset-delete"), importButton: $("preset-import"), exportButton: $("preset-export"),
      saveForm: $("save-form"),
    };
    ui.category.addEventListener("change", function () {
      state.category = ui.category.value;
      fillList();
    });
    ui.list.addEventListener("change", function () {
      var entry = state.entries[Number(ui.list.value)];
      if (entry) choose(entry);
    });
    ui.prev.addEventListener("click", function () { step(-1); });
    ui.next.addEventListener("click", function () { step(1); });
    ui.save.addEventListener("click", openSaveForm);
    ui.remove.addEventListener("click", function () {
      // A second click within a few seconds deletes.
      if (!ui.remove.dataset.armed) {
        ui.remove.dataset.armed = "1";
        ui.remove.textContent = "Delete?";
        setTimeout(function () { if (ui.remove.dataset.armed) showCurrent(); }, 3000);
        return;
      }
      removeCurrent();
    });
    ui.importButton.addEventListener("click", importFile);
    ui.exportButton.addEventListener("click", exportCurrent);
    ui.saveForm.addEventListener("submit", function (e) {
      e.preventDefault();
      var f = ui.saveForm.elements;
      var name = f.name.value.trim();
      if (!name) return;
      ui.saveForm.hidden = true;
      save(name, f.pack.value.trim(), f.category.value, f.description.value.trim());
    });
    ui.saveForm.elements.cancel.addEventListener("click", function () { ui.saveForm.hidden = true; });
    // Edits made on the page mark the sound; values from the program (a host's automation, a
    // preset being applied) do not.
    P.onChange(function (id, x, fromPage) { if (fromPage && !state.loading) setEdited(true); });
  }

  function setSnapshot(snapshot) {
    state.factory = Array.isArray(snapshot.factory) ? snapshot.factory : [];
    state.name = typeof snapshot.presetName === "string" ? snapshot.presetName : "";
    if (Array.isArray(snapshot.samples)) state.samples = snapshot.samples.slice(0, 8);
    if (Array.isArray(snapshot.tables)) state.tables = snapshot.tables.slice(0, 8);
    state.current = findByName(state.name);
    fillCategories();
    fillList();
    [ui.category, ui.list, ui.prev, ui.next, ui.save, ui.importButton, ui.exportButton].forEach(function (c) {
      c.disabled = false;
    });
  }

  function findByName(name) {
    if (!name) return null;
    for (var i = 0; i < state.user.length; i++) if (state.user[i].name === name) return { source: "user", index: i };
    for (i = 0; i < state.factory.length; i++) if (state.factory[i].name === name) return { source: "factory", index: i };
    return null;
  }

  // The program's preset name changed (a host restored its state).
  function nameFromProgram(name) {
    state.name = typeof name === "string" ? name : "";
    state.current = findByName(state.name);
    state.edited = false;
    showCurrent();
  }

  Corv.presets = {
    attach: attach,
    setSnapshot: setSnapshot,
    refreshUser: refreshUser,
    nameFromProgram: nameFromProgram,
    setSamples: function (list) { if (Array.isArray(list)) state.samples = list.slice(0, 8); },
    setTables: function (list) { if (Array.isArray(list)) state.tables = list.slice(0, 8); },
    samples: function () { return state.samples.slice(); },
    tables: function () { return state.tables.slice(); },
    markEdited: function () { setEdited(true); },
    choose: choose,
    step: step,
    save: save,
    removeCurrent: removeCurrent,
    exportCurrent: exportCurrent,
    importFile: importFile,
    entries: function () { return state.entries.slice(); },
    current: function () { return state.current; },
    user: function () { return state.user.slice(); },
    factory: function () { return state.factory; },
    edited: function () { return state.edited; },
    name: function () { return state.name; },
    setCategory: function (c) { state.category = c || ""; ui.category.value = state.category; fillList(); },
  };
})(window);
