// A source's file: a sample (factory or user) or a user wavetable, chosen from the program's lists,
// imported from a file or found in its folder; with the sample's overview and playheads or the
// wavetable's frame thumbnails.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var el = Corv.params.element, request = Corv.channel.request;
  var lists = { sample: null, wavetable: null };     // arrays once listed
  var listing = { sample: null, wavetable: null };   // promises while listing
  var views = {};                                    // source -> {kind, box, select, canvas, status}
  var playheads = [];

  function list(kind) {
    if (lists[kind]) return Promise.resolve(lists[kind]);
    if (!listing[kind]) {
      listing[kind] = request(kind === "sample" ? "listSamples" : "listWavetables").then(function (answer) {
        lists[kind] = Array.isArray(answer) ? answer.filter(function (e) { return e && typeof e.name === "string"; }) : [];
        listing[kind] = null;
        return lists[kind];
      });
    }
    return listing[kind];
  }

  function currentName(kind, s) {
    return (kind === "sample" ? Corv.presets.samples() : Corv.presets.tables())[s] || "";
  }

  function entryOf(kind, name) {
    var all = lists[kind] || [];
    for (var i = 0; i < all.length; i++) if (all[i].name === name) return all[i];
    return null;
  }

  function fillSelect(view) {
    var select = view.select;
    var all = lists[view.kind] || [];
    var current = currentName(view.kind, view.source);
    select.textContent = "";
    var none = el("option", "", view.kind === "sample" ? "No sample" : "No wavetable");
    none.value = "";
    select.appendChild(none);
    var factory = el("optgroup"), user = el("optgroup");
    factory.label = "Factory";
    user.label = "User";
    all.forEach(function (entry) {
      var isFactory = entry.name.indexOf("Factory/") === 0;
      var o = el("option", "", isFactory ? entry.name.slice(8).replace(/\.[^.]+$/, "") : entry.name);
      o.value = entry.name;
      (isFactory ? factory : user).appendChild(o);
    });
    if (factory.children.length) select.appendChild(factory);
    if (user.children.length) select.appendChild(user);
    if (current && !entryOf(view.kind, current)) {
      var missing = el("option", "", current + " (not found)");
      missing.value = current;
      select.appendChild(missing);
    }
    select.value = current;
    draw(view);
  }

  function choose(view, name) {
    view.status.textContent = "";
    var name2 = name || "";
    return request(view.kind === "sample" ? "setOscSample" : "setOscTable", [view.source, name2]).then(function (answer) {
      if (answer === true) {
        if (view.kind === "sample") {
          var samples = Corv.presets.samples();
          samples[view.source] = name2;
          Corv.presets.setSamples(samples);
        } else {
          var tables = Corv.presets.tables();
          tables[view.source] = name2;
          Corv.presets.setTables(tables);
        }
        Corv.presets.markEdited();
      } else {
        view.status.textContent = typeof answer === "string" ? answer : "That file could not be loaded.";
      }
      fillSelect(view);
      return answer;
    });
  }

  function importFile(view) {
    request(view.kind === "sample" ? "importSample" : "importWavetable").then(function (answer) {
      if (!answer) return;
      if (answer.error) {
        view.status.textContent = answer.error;
        return;
      }
      lists[view.kind] = null;
      list(view.kind).then(function () { choose(view, answer.name); });
    });
  }

  function build(s, kind, box) {
    var view = views[s];
    if (view && view.kind === kind && view.box === box) {
      refresh(view);
      return;
    }
    box.textContent = "";
    view = views[s] = { source: s, kind: kind, box: box };
    var line = el("div", "controls file-line");
    var pick = el("label", "ctl choice file-choice");
    pick.appendChild(el("span", "label", kind === "sample" ? "Sample" : "Wavetable"));
    view.select = el("select", "value");
    view.select.dataset.fileFor = String(s);
    view.select.addEventListener("change", function () { choose(view, view.select.value); });
    pick.appendChild(view.select);
    line.appendChild(pick);
    var importButton = el("button", "small", "Import\u2026");
    importButton.type = "button";
    importButton.title = kind === "sample" ? "Copy an audio file into your samples and use it"
                                           : "Copy a WAV wavetable into your wavetables and use it";
    importButton.addEventListener("click", function () { importFile(view); });
    line.appendChild(importButton);
    var folder = el("button", "small", "Folder");
    folder.type = "button";
    folder.title = kind === "sample" ? "Open your samples folder" : "Open your wavetables folder";
    folder.addEventListener("click", function () {
      request(kind === "sample" ? "revealSamples" : "revealWavetables").then(function () {
        lists[kind] = null;
        list(kind).then(function () { fillSelect(view); });
      });
    });
    line.appendChild(folder);
    box.appendChild(line);
    view.canvas = el("canvas", "file-view");
    box.appendChild(view.canvas);
    view.status = el("div", "file-status");
    box.appendChild(view.status);
    refresh(view);
  }

  function refresh(view) {
    if (lists[view.kind]) {
      fillSelect(view);
      return;
    }
    view.select.textContent = "";
    var waiting = el("option", "", "Listing\u2026");
    waiting.value = "";
    view.select.appendChild(waiting);
    list(view.kind).then(function () { fillSelect(view); });
  }

  var style = null;
  function colours() {
    if (!style) {
      var css = getComputedStyle(document.documentElement);
      style = {
        wave: css.getPropertyValue("--accent").trim() || "#8fd0ff",
        dim: css.getPropertyValue("--line").trim() || "#3a4150",
        head: css.getPropertyValue("--warm").trim() || "#ffd479",
      };
    }
    return style;
  }

  function draw(view) {
    var canvas = view.canvas;
    if (!canvas || !canvas.clientWidth) return;
    var size = Corv.params.sizeCanvas(canvas), g = canvas.getContext("2d"), c = colours();
    g.clearRect(0, 0, size.w, size.h);
    var entry = entryOf(view.kind, currentName(view.kind, view.source));
    if (!entry) return;
    if (view.kind === "sample" && Array.isArray(entry.overview)) {
      var pairs = entry.overview.length / 2, mid = size.h / 2;
      g.fillStyle = c.wave;
      for (var i = 0; i < pairs; i++) {
        var x = Math.floor(i * size.w / pairs);
        var lo = Number(entry.overview[2 * i]) / 100, hi = Number(entry.overview[2 * i + 1]) / 100;
        g.fillRect(x, mid - hi * mid, Math.max(1, Math.ceil(size.w / pairs)), Math.max(1, (hi - lo) * mid));
      }
      var heads = playheads[view.source] || [];
      g.fillStyle = c.head;
      heads.forEach(function (p) { g.fillRect(Math.round(Number(p) * size.w), 0, Math.max(1, size.ratio), size.h); });
    } else if (view.kind === "wavetable" && Array.isArray(entry.frames)) {
      // Frames side by side, each its own small cycle.
      var n = entry.frames.length, w = size.w / Math.max(1, n);
      g.strokeStyle = c.wave;
      g.lineWidth = size.ratio;
      entry.frames.forEach(function (frame, f) {
        g.beginPath();
        frame.forEach(function (v, j) {
          var x = f * w + 2 + (w - 4) * j / Math.max(1, frame.length - 1);
          var y = size.h / 2 - (Number(v) / 100) * (size.h / 2 - 2);
          if (j) g.lineTo(x, y); else g.moveTo(x, y);
        });
        g.stroke();
        g.fillStyle = c.dim;
        if (f) g.fillRect(Math.round(f * w), 0, 1, size.h);
      });
    }
  }

  function showPlayheads(data) {
    playheads = Array.isArray(data) ? data : [];
    var view = views[Corv.panels.source()];
    if (view && view.kind === "sample" && !view.box.hidden) draw(view);
  }

  Corv.sources = {
    build: build,
    showPlayheads: showPlayheads,
    redraw: function () { Object.keys(views).forEach(function (s) { if (!views[s].box.hidden) draw(views[s]); }); },
    namesChanged: function () { Object.keys(views).forEach(function (s) { if (lists[views[s].kind]) fillSelect(views[s]); }); },
    list: list,
    choose: function (s, kind, name) { return views[s] && views[s].kind === kind ? choose(views[s], name) : Promise.resolve(false); },
  };
})(window);
