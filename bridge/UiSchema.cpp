/*
 * Builds the page's description of the synthesizer as one JSON text, appended directly into a
 * single string. It holds the parameter rows from the parameter table, the slicer patterns and
 * their names, a drawing of every wave choice, the FM algorithms, and the factory presets followed
 * by the embedded extra presets. Each Append helper writes one part, and its caller places the
 * separators around it, so the parts must be joined in the order BuildUiSchema uses. Table texts
 * are copied in as they stand.
 */
#include "bridge/UiSchema.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "bridge/FactoryPresets.h"
#include "bridge/NumberText.h"
#include "engine/effects/SlicerDelay.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/WavetableBank.h"

namespace corvanthe {

namespace {

// Waves gets one entry per wave choice, 0 to 40, and each drawing frame has 64 points.
constexpr int kWaveChoiceCount = 41;
constexpr int kWavePoints = 64;
// The wave choices that are not bank tables, by their place in the wave list.
constexpr int kWaveSaw = 0, kWaveSquare = 1, kWaveTriangle = 2, kWaveNoise = 27, kWavePinkNoise = 28;
// The first of the slicer's sixteen step parameters.
constexpr std::string_view kFirstSlicerStepId = "slicerStep1";

// Any kind other than Toggle or Choice is reported as continuous.
const char* KindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::Toggle: return "toggle";
    case ParamKind::Choice: return "choice";
    default: return "continuous";
  }
}

// Writes a numeric member with its own leading comma, so it can only follow another member.
void AppendGField(std::string& out, const char* key, double value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendG(out, value);
}

// One parameter as a JSON object. The '|'-separated choices text is split into strings, so
// "Off|On" becomes ["Off","On"] and an empty text becomes [].
void AppendParamRow(std::string& out, const ParamSpec& row) {
  out += "{\"id\":\"";
  out += row.id;
  out += "\",\"name\":\"";
  out += row.name;
  out += "\",\"section\":\"";
  out += row.section;
  out += "\",\"kind\":\"";
  out += KindName(row.kind);
  out += '"';
  AppendGField(out, "min", row.min);
  AppendGField(out, "max", row.max);
  AppendGField(out, "def", row.def);
  AppendGField(out, "skew", row.skew);
  AppendGField(out, "step", row.step);
  out += ",\"unit\":\"";
  out += row.unit;
  out += "\",\"choices\":[";
  if (row.choices[0] != '\0') {
    out += '"';
    for (const char* c = row.choices; *c; ++c) {
      if (*c == '|') {
        out += "\",\"";
      } else {
        out += *c;
      }
    }
    out += '"';
  }
  out += "]}";
}

// Scales a sample in -1..1 to a whole percentage, so 0.456 gives 46 and -1 gives -100, which keeps
// the wave text short.
int Point(double v) { return static_cast<int>(std::round(100.0 * v)); }

// One frame of 64 points of the drawing of a wave that is not a bank table.
void AppendPlainWaveFrame(std::string& out, int wave, const WavetableBank& bank) {
  // The noise is a fixed-seed linear congruential sequence that restarts on every call, so both
  // noise drawings are identical each time the schema is built.
  uint32_t noise = 0x2468ACE1u;
  double pink = 0.0;
  out += '[';
  for (int j = 0; j < kWavePoints; ++j) {
    const double x = double(j) / kWavePoints;
    double v = 0.0;
    switch (wave) {
      case kWaveSaw: v = 2.0 * x - 1.0; break;
      case kWaveSquare: v = x < 0.5 ? 1.0 : -1.0; break;
      // The triangle starts at 0, reaches 1 at a quarter, 0 at half and -1 at three quarters, then
      // climbs back toward 0.
      case kWaveTriangle: v = x < 0.25 ? 4.0 * x : x < 0.75 ? 2.0 - 4.0 * x : 4.0 * x - 4.0; break;
      case kWaveNoise:
      case kWavePinkNoise: {
        noise = 1664525u * noise + 1013904223u;
        // The state's bits, read as signed, give n in -1..1. Pink moves 45% of the way toward each
        // new n, making a smoothed copy drawn at 1.4 times, while plain noise is drawn at 0.9
        // times.
        const double n = double(static_cast<int32_t>(noise)) * 0x1p-31;
        pink += 0.45 * (n - pink);
        v = wave == kWaveNoise ? 0.9 * n : 1.4 * pink;
        break;
      }
      // Every other plain wave draws the sine table by taking every 32nd sample, reaching index
      // 2016 at the last point.
      default: v = bank.sine[size_t(32 * j)]; break;  // "Sine", "User", "Sample"
    }
    if (j > 0) out += ',';
    AppendInt(out, Point(v));
  }
  out += ']';
}

// A bank wave gives kBankFrameCount frames and a plain wave gives one, each an array of 64 points,
// so every wave entry is an array of frames.
void AppendWaves(std::string& out) {
  const WavetableBank& bank = GetWavetableBank();
  for (int w = 0; w < kWaveChoiceCount; ++w) {
    out += w == 0 ? "[" : ",[";
    const int table = BankTableForWave(w);
    if (table < 0) {
      AppendPlainWaveFrame(out, w, bank);
    } else {
      for (int f = 0; f < kBankFrameCount; ++f) {
        out += f == 0 ? "[" : ",[";
        const float* samples = bank.Table(table, f, 4);
        for (int j = 0; j < kWavePoints; ++j) {
          if (j > 0) out += ',';
          AppendInt(out, Point(samples[32 * j]));
        }
        out += ']';
      }
    }
    out += ']';
  }
}

// Each algorithm lists its name, its description, one modulator entry per operator, its carriers
// and its feedback operator.
void AppendFmAlgorithms(std::string& out) {
  for (int a = 0; a < kFmAlgorithmCount; ++a) {
    const FmAlgorithm& algorithm = kFmAlgorithms[a];
    if (a > 0) out += ',';
    out += "{\"name\":\"";
    out += algorithm.Name;
    out += "\",\"description\":\"";
    out += algorithm.Description;
    out += "\",\"mods\":[";
    for (int k = 0; k < kFmOperatorCount; ++k) {
      if (k > 0) out += ',';
      AppendInt(out, algorithm.Modulators[k]);
    }
    out += "],\"carriers\":";
    AppendInt(out, algorithm.Carriers);
    out += ",\"feedback\":";
    AppendInt(out, algorithm.FeedbackOperator);
    out += '}';
  }
}

// first is shared across calls, so a comma goes before every member but the first, whether it
// comes from a preset's values or its slicer steps.
void AppendValue(std::string& out, bool& first, const char* id, double value) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += id;
  out += "\":";
  AppendG(out, value);
}

void AppendFactory(std::string& out) {
  // The sixteen step parameters are taken as consecutive table rows starting at slicerStep1. If
  // that parameter is not found, no steps are written.
  const int firstStep = FindParam(kFirstSlicerStepId.data());
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& preset = kFactoryPresets[r];
    out += r == 0 ? "{\"name\":\"" : ",{\"name\":\"";
    out += preset.Name;
    out += "\",\"pack\":\"Factory\",\"author\":\"";
    out += FactoryPresetAuthor(r);
    out += "\",\"category\":\"";
    out += preset.Category;
    out += "\",\"description\":\"";
    out += preset.Description;
    out += "\",\"values\":{";
    bool first = true;
    for (int k = 0; k < preset.ValueCount && k < kFactoryValueCapacity; ++k) {
      const FactoryValue& value = preset.Values[k];
      // Values whose index lies outside the parameter table are skipped.
      if (value.ParamIndex < 0 || value.ParamIndex >= kParamCount) continue;
      AppendValue(out, first, kParamSpecs[size_t(value.ParamIndex)].id, value.Value);
    }
    if (preset.SlicerPattern >= 0 && preset.SlicerPattern < kSlicerPatternCount && firstStep >= 0) {
      for (int s = 0; s < kSlicerSteps; ++s)
        AppendValue(out, first, kParamSpecs[size_t(firstStep + s)].id, kSlicerPatterns[preset.SlicerPattern][s]);
    }
    out += '}';
    // A sample reference is keyed by its source plus one, so source 0 gives osc1.
    if (preset.SampleRef) {
      out += ",\"samples\":{\"osc";
      AppendInt(out, preset.SampleSource + 1);
      out += "\":\"";
      out += preset.SampleRef;
      out += "\"}";
    }
    out += '}';
  }
  const std::string_view extra = GetEmbeddedPresets();
  // The embedded text is read as a JSON array. Its brackets are cut off and its elements are
  // joined onto the factory list. A text of two bytes or fewer, such as [], adds nothing.
  if (extra.size() > 2) {
    out += ',';
    out += extra.substr(1, extra.size() - 2);
  }
}

}  // namespace

std::string BuildParamsJson() {
  std::string out;
  // About 200 bytes per row are reserved up front, so the string does not keep growing while rows
  // are appended.
  out.reserve(size_t(kParamCount) * 200);
  out += '[';
  for (int i = 0; i < kParamCount; ++i) {
    if (i > 0) out += ',';
    AppendParamRow(out, kParamSpecs[size_t(i)]);
  }
  out += ']';
  return out;
}

std::string BuildUiSchema() {
  std::string out;
  // One mebibyte is reserved up front to avoid repeated growth while the wave drawings and presets
  // are appended.
  out.reserve(size_t(1) << 20);
  out += "{\"version\":\"1.0.0\",\"build\":\"";
  out += GetBuildStamp();
  out += "\",\"params\":";
  out += BuildParamsJson();
  out += ",\"patterns\":[";
  for (int p = 0; p < kSlicerPatternCount; ++p) {
    out += p == 0 ? "[" : ",[";
    for (int s = 0; s < kSlicerSteps; ++s) {
      if (s > 0) out += ',';
      AppendG(out, kSlicerPatterns[p][s]);
    }
    out += ']';
  }
  out += "],\"waves\":[";
  AppendWaves(out);
  out += "],\"patternNames\":[";
  for (int p = 0; p < kSlicerPatternCount; ++p) {
    if (p > 0) out += ',';
    out += '"';
    out += kSlicerPatternNames[p];
    out += '"';
  }
  out += "],\"fmAlgorithms\":[";
  AppendFmAlgorithms(out);
  out += "],\"factory\":[";
  AppendFactory(out);
  out += "]}";
  return out;
}

}  // namespace corvanthe
