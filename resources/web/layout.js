// Layout decisions that need no document: which controls a section shows and in what order, how
// many columns a width holds, the keyboard's range, and the order of the preset browser. The page
// loads this file as a script (window.Corv.layout); Node loads it as a module for the tests.
"use strict";

(function (root) {
  // ---- Sources --------------------------------------------------------------------------------
  // Source kinds in the order of the "Type" choice.
  var SOURCE_KINDS = ["Wave", "Resonator", "FM", "Phase distortion", "Air"];
  // Each kind's own controls (id tails after "osc1"), shown first.
  var KIND_CONTROLS = {
    Wave: ["Wave", "Pos", "Sub", "Fold", "Symmetry", "Mode", "Length", "Grain", "Density", "Spray"],
    Resonator: ["Model", "Exciter", "Input", "Gate", "ExAttack", "ExDecay", "ExSustain", "Colour", "Structure",
                "Bright", "Damping", "Strike", "Bbd", "Invert"],
    FM: ["FmAlgorithm", "FmRatioMode", "FmCarrier", "FmModulator", "FmIndex", "FmHarmonics", "FmFeedback",
         "FmDetune", "FmMix", "FmModEnv", "FmCarrierEnv", "FmVelocity"],
    "Phase distortion": ["PdShape", "PdShape2", "PdAmount", "PdResonance", "PdSkew", "PdEnv", "PdAttack", "PdDecay",
                         "PdSustain", "PdResEnv", "PdVelocity"],
    Air: ["AirType", "AirColour", "AirTrack"],
  };
  // What every kind has, after its own controls.
  var COMMON_SOURCE_CONTROLS = ["Level", "Pitch", "Pan", "Routing"];
  // The sample player's controls only matter when the wave is a sample.
  var SAMPLE_CONTROLS = ["Mode", "Length", "Grain", "Density", "Spray"];
  var WAVE_USER = 39, WAVE_SAMPLE = 40;

  // The id tails a source shows, in order, for its type (0..4) and wave choice.
  function sourceControls(type, wave) {
    var kind = SOURCE_KINDS[type] || "Wave";
    var own = KIND_CONTROLS[kind].filter(function (tail) {
      return kind !== "Wave" || wave === WAVE_SAMPLE || SAMPLE_CONTROLS.indexOf(tail) < 0;
    });
    return own.concat(COMMON_SOURCE_CONTROLS);
  }

  // Which file chooser a source shows: "sample", "wavetable" or "" for none.
  function sourceChooser(type, wave) {
    if ((type | 0) !== 0) return "";
    return wave === WAVE_SAMPLE ? "sample" : wave === WAVE_USER ? "wavetable" : "";
  }

  var ENVELOPE_TAILS = ["Attack", "AttackCurve", "Decay", "DecayCurve", "Sustain", "Release", "ReleaseCurve"];
  var FILTER_TAILS = ["Type", "Cutoff", "Res", "Key", "Env"].concat(ENVELOPE_TAILS).concat(
    ["LfoAShape", "LfoARate", "LfoADepth", "LfoADest", "LfoAPolarity", "LfoAReset", "LfoASingle",
     "LfoBShape", "LfoBRate", "LfoBDepth", "LfoBDest", "LfoBPolarity", "LfoBReset", "LfoBSingle"]);

  function prefixed(head, tails) {
    return tails.map(function (tail) { return head + tail; });
  }

  // ---- Sections --------------------------------------------------------------------------------
  // The page's sections in reading order. A group has a title, an optional switch (its on/off
  // parameter, drawn in the title) and its parameters; "{s}" stands for the chosen source ("osc3").
  // Groups of kind "custom" are drawn by the page (source chooser, matrix, macros, displays).
  function sections() {
    var lfo = function (n) {
      return { title: "LFO " + n, target: "lfo" + n,
               ids: prefixed("lfo" + n, ["Shape", "Rate", "Depth", "Polarity", "Reset", "Single"]) };
    };
    var env = function (n) {
      return { title: "Envelope " + n, target: "env" + n,
               ids: prefixed("env" + n, ["Amount"].concat(ENVELOPE_TAILS)) };
    };
    return [
      { key: "sources", title: "Sources", groups: [
        { custom: "source-picker" },
        { title: "{kind}", custom: "source-kind" },
        { custom: "source-file" },
      ] },
      { key: "filters", title: "Filters & envelopes", groups: [
        { title: "Amp envelope {n}", ids: prefixed("{s}Amp", ENVELOPE_TAILS) },
        { title: "Filter A {n}", switch: "{s}Filter1On", ids: prefixed("{s}Filter1", FILTER_TAILS) },
        { title: "Filter B {n}", switch: "{s}Filter2On", ids: prefixed("{s}Filter2", FILTER_TAILS) },
      ] },
      // Smaller sections fill the columns more evenly than two long ones.
      { key: "voice-filters", title: "Voice filters", groups: [
        { title: "Voice filter A", strip: "Filter A", switch: "filter1On", ids: ["filterRouting"].concat(prefixed("filter1", FILTER_TAILS)) },
        { title: "Voice filter B", strip: "Filter B", switch: "filter2On", ids: prefixed("filter2", FILTER_TAILS) },
      ] },
      { key: "modulation", title: "Modulation: LFOs and envelopes", groups: [
        lfo(1), lfo(2), lfo(3), lfo(4), env(1), env(2),
      ] },
      { key: "matrix", title: "Modulation: matrix and macros", groups: [
        { title: "Matrix", custom: "matrix" },
        { title: "Macros", custom: "macros" },
        { title: "Mod wheel", ids: ["modDest"] },
      ] },
      { key: "effects", title: "Effects", groups: [
        { title: "Ensemble", switch: "fxOn", ids: ["fxType", "fxBbd", "fxRate", "fxDepth", "fxMix"] },
        { title: "Phaser", switch: "phaserOn",
          ids: ["phaserStages", "phaserRate", "phaserDepth", "phaserFeedback", "phaserWidth"] },
        { title: "Drift", switch: "driftOn", ids: ["driftDepth", "driftRate", "driftShape"] },
        { title: "Wow", switch: "wowOn", ids: ["wowDepth", "wowRate", "wowShape", "wowPlace"] },
        { title: "Flutter", switch: "flutterOn", ids: ["flutterDepth", "flutterRate", "flutterPlace"] },
        { title: "Crush", switch: "crushOn", ids: ["crushMix", "crushBits", "crushRate", "crushPlace"] },
        { title: "Tape", switch: "tapeOn",
          ids: ["tapeDrive", "tapeHiss", "tapeHissMode", "tapeMachine", "tapeDropouts", "tapePlace"] },
        { title: "Vinyl", switch: "vinylOn", ids: ["vinylCrackle", "vinylNoise", "vinylWear", "vinylMode", "vinylPlace"] },
        { title: "Slicer", switch: "slicerOn", custom: "slicer",
          ids: ["slicerRate", "slicerLength", "slicerDepth", "slicerGate", "slicerPlace"] },
        { title: "Delay", switch: "delayOn",
          ids: ["delayMix", "delaySync", "delayTime", "delayNote", "delayFeedback", "delayMode", "delayLoCut",
                "delayHiCut", "delayBbd"] },
        { title: "Reverb", switch: "reverbOn",
          ids: ["reverbType", "reverbMix", "reverbPredelay", "reverbSize", "reverbDecay", "reverbDamp", "reverbLoCut",
                "reverbMod", "reverbWidth", "reverbFreeze", "reverbShimmer", "reverbShift"] },
      ] },
      { key: "play", title: "Play", groups: [
        { title: "Arpeggiator", switch: "arpOn", ids: ["arpHold", "arpMode", "arpRate", "arpOctaves", "arpGate", "arpSwing"] },
        { title: "Chords", switch: "chordOn", ids: ["chordQuality", "chordType", "chordBass"] },
        { title: "Pitch", ids: ["tune", "spread", "glide", "sweep", "sweepTime", "vibRate", "vibDepth"] },
        { title: "Tempo", ids: ["slicerTempo"] },
      ] },
      { key: "output", title: "Output", groups: [
        { title: "Output", ids: ["volume"], custom: "output" },
        { title: "Display", custom: "display" },
      ] },
    ];
  }

  // ---- Columns -----------------------------------------------------------------------------------
  // A column is at least this many CSS pixels at UI scale 1: the widest control row fits in it.
  var COLUMN_MIN = 330;

  // How many columns of sections the page area holds (1..4).
  function columnCount(width, scale) {
    var n = Math.floor(Number(width) / (COLUMN_MIN * (Number(scale) || 1)));
    return Math.max(1, Math.min(4, n || 1));
  }

  // ---- Keyboard ----------------------------------------------------------------------------------
  var WHITE_KEY_MIN = 30;  // CSS pixels at scale 1

  // The keyboard's first note and octave count for a width and an octave shift (-3..3): whole
  // octaves from C, centred around C4 (note 60), as many as fit (2..7), plus the closing C.
  function keyboardRange(width, scale, shift) {
    var octaves = Math.floor(Number(width) / (7 * WHITE_KEY_MIN * (Number(scale) || 1)));
    octaves = Math.max(2, Math.min(7, octaves || 2));
    var lowestOctave = 4 - Math.floor(octaves / 2) + (shift | 0);
    lowestOctave = Math.max(-1, Math.min(9 - octaves, lowestOctave));
    var first = 12 * (lowestOctave + 1);
    return { first: first, last: Math.min(127, first + 12 * octaves), octaves: octaves };
  }

  var NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
  // "C4" for note 60 (the convention most hosts use).
  function noteName(note) {
    return NOTE_NAMES[((note % 12) + 12) % 12] + (Math.floor(note / 12) - 1);
  }

  // ---- Presets ------------------------------------------------------------------------------------
  // The factory list holds the table's presets and, after them, the embedded extra presets, which
  // are whole preset files (they carry a "format").
  function isExtraPreset(entry) {
    return !!entry && typeof entry.format === "string";
  }

  function countFactoryPresets(factory) {
    return (factory || []).filter(function (entry) { return !isExtraPreset(entry); }).length;
  }

  // The browser's entries: factory presets first, then the user's, each {source, index, name,
  // category, pack}. category "" lists all.
  function presetEntries(factory, user, category) {
    var out = [];
    (factory || []).forEach(function (p, i) {
      if (!category || p.category === category)
        out.push({ source: "factory", index: i, name: p.name, category: p.category || "", pack: p.pack || "Factory" });
    });
    (user || []).forEach(function (p, i) {
      if (!category || (p.category || "") === category)
        out.push({ source: "user", index: i, name: p.name, category: p.category || "", pack: p.pack || "" });
    });
    return out;
  }

  // Categories in alphabetical order, with those only user presets have.
  function presetCategories(factory, user) {
    var seen = {};
    (factory || []).concat(user || []).forEach(function (p) { if (p && p.category) seen[p.category] = true; });
    return Object.keys(seen).sort();
  }

  // The position delta away from position, wrapping; -1 stays -1 when the list is empty.
  function stepIndex(count, position, delta) {
    if (!(count > 0)) return -1;
    if (position < 0) return delta < 0 ? count - 1 : 0;
    return (((position + delta) % count) + count) % count;
  }

  // The 14 modulation slots in their order, as keys of files and messages.
  var MOD_SLOTS = ["lfo1", "lfo2", "lfo3", "lfo4", "env1", "env2", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"];

  // A preset's "mods" object (or array) as the 14-entry list setModTargets takes.
  function modTargetList(mods) {
    return MOD_SLOTS.map(function (slot, i) {
      var v = Array.isArray(mods) ? mods[i] : mods ? mods[slot] : "";
      return typeof v === "string" ? v : "";
    });
  }

  function modTargetObject(list) {
    var out = {};
    MOD_SLOTS.forEach(function (slot, i) { out[slot] = (list && typeof list[i] === "string") ? list[i] : ""; });
    return out;
  }

  var api = {
    SOURCE_KINDS: SOURCE_KINDS, MOD_SLOTS: MOD_SLOTS, WAVE_USER: WAVE_USER, WAVE_SAMPLE: WAVE_SAMPLE,
    COLUMN_MIN: COLUMN_MIN,
    sourceControls: sourceControls, sourceChooser: sourceChooser, sections: sections, columnCount: columnCount,
    keyboardRange: keyboardRange, noteName: noteName, isExtraPreset: isExtraPreset,
    countFactoryPresets: countFactoryPresets, presetEntries: presetEntries, presetCategories: presetCategories,
    stepIndex: stepIndex, modTargetList: modTargetList, modTargetObject: modTargetObject,
  };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else (root.Corv = root.Corv || {}).layout = api;
})(typeof window !== "undefined" ? window : this);
