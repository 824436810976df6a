// The page's layout decisions: which controls a source shows, that every parameter has a place,
// columns per width, the keyboard's range, and the preset browser's order.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("path");
const layout = require(path.join(__dirname, "../../resources/web/layout.js"));

test("a source shows its kind's controls first, then what every kind has", () => {
  const cases = [
    // [type, wave, first, must show, must not show]
    [0, 0, "Wave", ["Pos", "Level", "Pan"], ["Mode", "Grain", "FmIndex", "Exciter"]],
    [0, layout.WAVE_SAMPLE, "Wave", ["Mode", "Grain", "Spray", "Level"], ["FmIndex"]],
    [1, 0, "Model", ["Exciter", "Strike", "Level"], ["Wave", "FmIndex"]],
    [2, 0, "FmAlgorithm", ["FmCarrier", "FmIndex", "Pitch"], ["Wave", "PdShape"]],
    [3, 0, "PdShape", ["PdAmount", "Pan"], ["Wave", "AirType"]],
    [4, 0, "AirType", ["AirColour", "Level"], ["Wave", "Exciter"]],
  ];
  for (const [type, wave, first, shown, hidden] of cases) {
    const tails = layout.sourceControls(type, wave);
    assert.strictEqual(tails[0], first, `kind ${type}`);
    for (const t of shown) assert.ok(tails.includes(t), `kind ${type} shows ${t}`);
    for (const t of hidden) assert.ok(!tails.includes(t), `kind ${type} hides ${t}`);
    assert.deepStrictEqual(tails.slice(-4), ["Level", "Pitch", "Pan", "Routing"]);
  }
});

test("a source offers a file only for the sample and user waves", () => {
  assert.strictEqual(layout.sourceChooser(0, layout.WAVE_SAMPLE), "sample");
  assert.strictEqual(layout.sourceChooser(0, layout.WAVE_USER), "wavetable");
  assert.strictEqual(layout.sourceChooser(0, 0), "");
  assert.strictEqual(layout.sourceChooser(2, layout.WAVE_SAMPLE), "");
});

test("the sections hold the parts a musician looks for, in order, each parameter once", () => {
  const sections = layout.sections();
  assert.deepStrictEqual(sections.map((s) => s.key),
                         ["sources", "filters", "voice-filters", "modulation", "matrix", "effects", "play", "output"]);
  const ids = [];
  for (const s of sections) for (const g of s.groups) {
    if (g.switch) ids.push(g.switch);
    for (const id of g.ids || []) ids.push(id);
  }
  const seen = new Set();
  for (const id of ids) {
    assert.ok(!seen.has(id), `${id} has two places`);
    seen.add(id);
  }
  // The effects each come with their switch.
  const effects = sections.find((s) => s.key === "effects").groups;
  for (const g of effects) assert.ok(/On$/.test(g.switch), `${g.title} has a switch`);
  // Arpeggiator, chords and Hold are together.
  const play = sections.find((s) => s.key === "play").groups.flatMap((g) => [g.switch].concat(g.ids));
  for (const id of ["arpOn", "arpHold", "chordOn"]) assert.ok(play.includes(id), id);
});

test("the number of columns follows the width and the UI size", () => {
  const cases = [
    // [width, scale, columns]
    [1024, 1, 3], [1366, 1, 4], [2560, 1, 4], [1024, 2, 1], [1366, 2, 2], [2560, 2, 3], [300, 1, 1], [0, 1, 1],
  ];
  for (const [w, s, n] of cases) assert.strictEqual(layout.columnCount(w, s), n, `${w} at ${s}`);
});

test("the keyboard spans whole octaves from C around middle C and shifts by octaves", () => {
  const cases = [
    // [width, scale, shift, first, octaves]
    [1300, 1, 0, 24, 6],
    [1300, 1, 1, 36, 6],
    [1300, 1, -1, 12, 6],
    [1000, 1, 0, 36, 4],
    [2400, 1, 0, 24, 7],
    [480, 2, 0, 48, 2],
    [2400, 1, 9, 36, 7],
    [1300, 1, -9, 0, 6],
  ];
  for (const [w, s, shift, first, octaves] of cases) {
    const r = layout.keyboardRange(w, s, shift);
    assert.strictEqual(r.octaves, octaves, `${w} ${s} ${shift}`);
    assert.strictEqual(r.first, first, `${w} ${s} ${shift}`);
    assert.strictEqual(r.last, first + 12 * octaves);
    assert.ok(r.last <= 127 && r.first >= 0);
  }
  assert.strictEqual(layout.noteName(60), "C4");
  assert.strictEqual(layout.noteName(0), "C-1");
  assert.strictEqual(layout.noteName(61), "C#4");
});

test("the browser lists factory presets, then the user's, by category, and steps around", () => {
  const factory = [
    { name: "Init", category: "Other" },
    { name: "Strings", category: "Strings" },
    { name: "Harbour", category: "Pad", pack: "Factory", format: "corvanthe-preset" },
  ];
  const user = [{ name: "Mine", category: "Strings", pack: "Live" }, { name: "Odd", category: "Zither" }];
  assert.strictEqual(layout.countFactoryPresets(factory), 2);
  assert.deepStrictEqual(layout.presetCategories(factory, user), ["Other", "Pad", "Strings", "Zither"]);
  assert.deepStrictEqual(layout.presetEntries(factory, user, "Strings").map((e) => [e.source, e.name, e.pack]),
                         [["factory", "Strings", "Factory"], ["user", "Mine", "Live"]]);
  assert.strictEqual(layout.presetEntries(factory, user, "").length, 5);
  const steps = [[3, 0, 1, 1], [3, 2, 1, 0], [3, 0, -1, 2], [3, -1, 1, 0], [3, -1, -1, 2], [0, 0, 1, -1]];
  for (const [count, at, delta, to] of steps) assert.strictEqual(layout.stepIndex(count, at, delta), to);
});

test("modulation targets convert between the list and the preset's object", () => {
  const list = layout.modTargetList({ lfo1: "filter1Cutoff", m8: "volume", env2: 3 });
  assert.strictEqual(list.length, 14);
  assert.strictEqual(list[0], "filter1Cutoff");
  assert.strictEqual(list[13], "volume");
  assert.strictEqual(list[5], "");
  assert.deepStrictEqual(layout.modTargetList(layout.modTargetObject(list)), list);
  assert.deepStrictEqual(layout.modTargetList(null), new Array(14).fill(""));
});
