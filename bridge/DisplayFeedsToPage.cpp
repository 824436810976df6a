// The consumer side of the display feeds: what the audio thread put into the rings and the meter
// since the last UI tick becomes the "scope", "spectrum" and "meter" events. Silence is sent once,
// then not again until something sounds.

#include <algorithm>
#include <cmath>

#include "bridge/NumberText.h"
#include "bridge/BandAnalyzer.h"
#include "plugin/Corvanthe.h"

namespace corvanthe {

namespace {

// Tenths of a dB, -1200 at the floor.
int MeterTenths(float x) {
  return int(std::round(std::max(20.0f * std::log10(x + 0.000000001f), -120.0f) * 10.0f));
}

void AppendIntArray(std::string& out, const int* values, int count) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    AppendInt(out, values[i]);
  }
  out += ']';
}

}  // namespace

void Corvanthe::SendMeter() {
  const MeterReading reading = MeterAccumulators.Take();
  const bool silent = reading.PeakLeft < 0.000001f && reading.PeakRight < 0.000001f;
  if (silent && MeterSilent) return;
  MeterSilent = silent;
  const auto rms = [&](float sumSquares) {
    return reading.Frames > 0 ? std::sqrt(sumSquares / float(reading.Frames)) : 0.0f;
  };
  const int peak[2] = {MeterTenths(reading.PeakLeft), MeterTenths(reading.PeakRight)};
  const int level[2] = {MeterTenths(rms(reading.SumSquaresLeft)), MeterTenths(rms(reading.SumSquaresRight))};
  std::string text = "{\"peak\":";
  AppendIntArray(text, peak, 2);
  text += ",\"rms\":";
  AppendIntArray(text, level, 2);
  text += '}';
  SendEvent("meter", text);
}

void Corvanthe::SendScope() {
  // Only the newest window's worth of what waited matters: keep it in a small circle first.
  ScopeFrame newest[kScopeWindowFrames];
  int popped = 0;
  ScopeFrame frame;
  while (ScopeRing.Pop(frame)) newest[popped++ % kScopeWindowFrames] = frame;
  if (popped == 0) return;
  const int kept = std::min(popped, kScopeWindowFrames);
  for (int c = 0; c < 2; ++c) {
    auto& window = ScopeWindows[c];
    std::copy(window.begin() + kept, window.end(), window.begin());
    for (int i = 0; i < kept; ++i) {
      const ScopeFrame& f = newest[(popped - kept + i) % kScopeWindowFrames];
      window[size_t(kScopeWindowFrames - kept + i)] = c == 0 ? f.Left : f.Right;
    }
  }

  int values[2][kScopeWindowFrames];
  bool silent = true;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kScopeWindowFrames; ++i) {
      values[c][i] = int(std::round(std::clamp(ScopeWindows[c][size_t(i)], -1.0f, 1.0f) * 32767.0f));
      silent = silent && values[c][i] == 0;
    }
  }
  if (silent && ScopeSilent) return;
  ScopeSilent = silent;
  std::string text = "{\"l\":";
  AppendIntArray(text, values[0], kScopeWindowFrames);
  text += ",\"r\":";
  AppendIntArray(text, values[1], kScopeWindowFrames);
  text += '}';
  SendEvent("scope", text);
}

void Corvanthe::SendSpectrum() {
  if (!Analyzer) Analyzer = std::make_unique<SpectrumAnalyzer>();
  float buffer[1024];
  int filled = 0;
  float sample = 0.0f;
  while (SpectrumRing.Pop(sample)) {
    buffer[filled++] = sample;
    if (filled == 1024) {
      Analyzer->Push(buffer, filled);
      filled = 0;
    }
  }
  Analyzer->Push(buffer, filled);
  Analyzer->Analyze(float(GetSampleRate()), 1.5f);

  int values[SpectrumAnalyzer::kBandCount];
  bool quiet = true;
  for (int b = 0; b < SpectrumAnalyzer::kBandCount; ++b) {
    const float level = Analyzer->Bands()[size_t(b)];
    values[b] = int(std::round(level * 10.0f));
    quiet = quiet && level <= -119.5f;
  }
  if (quiet && SpectrumQuiet) return;
  SpectrumQuiet = quiet;
  std::string text = "{\"db\":";
  AppendIntArray(text, values, SpectrumAnalyzer::kBandCount);
  text += '}';
  SendEvent("spectrum", text);
}

}  // namespace corvanthe
