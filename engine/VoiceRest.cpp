// Resting voices. A held voice whose every source is silent, each in a way that leaves nothing
// behind but what runs free of the signal, puts out exact silence: its chunk is skipped.
//  - A Wave oscillator held at an amplitude of exact +0 with nothing between it and the envelope
//    that remembers (no running source filter): only its phases move on, by the voice mix's own
//    per-sample step, so that a retrigger finds them where they would have been.
//  - White or pink noise held at +0: the generator, the pink filter and the source filters it
//    feeds (before the envelope, so their state holds sound) are skipped and owed; waking runs
//    the skipped noise through them again (see VoiceNoiseRest.h).
//  - A sample that has played to its end and a resonator put to sleep make exact silence at any
//    envelope level; their filters, fed silence, rest once their states are below hearing, and
//    the envelope must sit where a step leaves it.
//  - An FM source held at +0 without a source filter: its operators' envelopes and phases step
//    and its feedback operator runs on (its history is heard by the next note), nothing else.
// Phase distortion and Air keep the voice awake: their states move with the signal. The control tick keeps setting the voice up as before (envelopes, modulation,
// pitch and filter set-ups run on), so a change that would make it audible (a note event, a
// release, a sustain level or a filter opening moved by modulation) is seen at the next chunk,
// and the voice renders again from exactly the state it would have had.

#include <cmath>
#include <cstring>

#include "engine/Engine.h"
#include "engine/RestingPhaseLanes.h"
#include "engine/VoiceMixChunk.h"
#include "engine/VoiceRest.h"
#include "engine/sources/Sample.h"
#include "engine/sources/WavetableBank.h"
#include "engine/dsp/BelowHearing.h"

namespace corvanthe {

namespace {

inline uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

}  // namespace

// An amplitude envelope that stays at (or, put there, would stay at) +0 under this tick's
// coefficients: idle, or held at a sustain of +0 with a level below hearing. A decaying
// exponential curve only falls toward +0 and stays there; the straight and cubic curves hold the
// sustain once their progress is through.
bool EnvelopeRestsAtZero(const Adsr& env, const AdsrCoefficients& c) {
  if (env.Stage == adsr_stage::kIdle) return Bits(env.Level) == 0u;
  if (env.Stage != adsr_stage::kDecaySustain || Bits(c.Sustain) != 0u || !BelowHearing(env.Level)) return false;
  if (c.DecayCurve == adsr_curve::kExp) return c.DecayCoefficient >= 0.0f && c.DecayCoefficient <= 1.0f;
  return env.Progress >= 1.0f;
}

bool FilterStatesBelowHearing(const FilterChannelState& s) {
  static_assert(sizeof(FilterChannelState) % sizeof(float) == 0, "a filter state is floats only");
  float values[sizeof(FilterChannelState) / sizeof(float)];
  std::memcpy(values, &s, sizeof values);
  return BelowHearing(values, sizeof values / sizeof values[0]);
}

namespace {

inline bool StepLeaves(const Adsr& env, const AdsrCoefficients& c) {
  Adsr next = env;
  next.Tick(c);
  return next.Stage == env.Stage && Bits(next.Level) == Bits(env.Level) && Bits(next.StartLevel) == Bits(env.StartLevel) &&
         Bits(next.Progress) == Bits(env.Progress);
}

}  // namespace

bool Engine::VoiceTickStill(const Voice& v) const {
  if (GlideCoefficient > 0.0f && Bits(v.GlidePitch) != Bits(static_cast<float>(v.Note))) return false;
  if (!StepLeaves(v.Env1, Env1Coefficients) || !StepLeaves(v.Env2, Env2Coefficients)) return false;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    for (int f = 0; f < 2; ++f) {
      const FilterModulation& block = SourceFilterModulation[k][f];
      if (block.Enabled && !StepLeaves(v.SourceFilters[k][f].Envelope, block.EnvelopeCoefficients)) return false;
    }
  }
  for (int f = 0; f < 2; ++f) {
    const FilterModulation& block = SumFilterModulation[f];
    if (block.Enabled && !StepLeaves(v.SumFilters[f].Envelope, block.EnvelopeCoefficients)) return false;
  }
  // The filters owed noise must still be the ones it would have gone through.
  return !v.NoiseOwed || NoiseFiltersHold(v);
}

namespace {

// The longest a noise-fed filter pair may take to forget where it started (frames); one that
// rings longer keeps its voice awake.
constexpr int32_t kMaxFilterReplayFrames = 16384;
// An impulse of 1 has died to this in every state value once the pair has forgotten it: the
// states the noise leaves are of order one, so a replay from +0 then lands far below hearing of
// where the unbroken run would be.
constexpr float kForgotten = 1e-15f;

bool StatesForgotten(const FilterChannelState& s) {
  float values[sizeof(FilterChannelState) / sizeof(float)];
  std::memcpy(values, &s, sizeof values);
  bool quiet = true;
  for (float x : values) quiet &= std::fabs(x) < kForgotten;
  return quiet;
}

// Frames after which the pair's response to an impulse lies below kForgotten, whole chunks; -1
// past kMaxFilterReplayFrames.
int32_t FilterPairMemory(const FilterCoefficients& a, const FilterCoefficients& b, int32_t routing) {
  Filter fa, fb;
  fa.Coefficients = a;
  fb.Coefficients = b;
  float x = 1.0f;
  for (int32_t n = 0; n < kMaxFilterReplayFrames; n += kControlInterval) {
    for (int32_t i = 0; i < kControlInterval; ++i) {
      ProcessFilterPair(fa, fb, routing, 0, x);
      x = 0.0f;
    }
    if (StatesForgotten(fa.States[0]) && StatesForgotten(fb.States[0])) return n + kControlInterval;
  }
  return -1;
}

inline void HashBytes(uint64_t& h, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
}

uint64_t HashFilterPair(const FilterCoefficients& a, const FilterCoefficients& b, int32_t routing) {
  uint64_t h = 1469598103934665603ull;
  constexpr size_t from = offsetof(FilterCoefficients, A);
  constexpr size_t to = offsetof(FilterCoefficients, Sin) + sizeof(float);
  for (const FilterCoefficients* c : {&a, &b}) {
    HashBytes(h, &c->Type, sizeof c->Type);
    HashBytes(h, &c->Off, sizeof c->Off);
    HashBytes(h, reinterpret_cast<const char*>(c) + from, to - from);
  }
  HashBytes(h, &routing, sizeof routing);
  return h;
}

inline bool IsNoise(MixKind kind) { return kind == MixKind::Noise || kind == MixKind::PinkNoise; }

}  // namespace

bool Engine::PositionFiltered(const Voice& v, int32_t k) const {
  return SourceFilterOn[k] && (!v.SourceFilters[k][0].Coefficients.Off || !v.SourceFilters[k][1].Coefficients.Off);
}

bool Engine::SourceSilent(const Voice& v, const VoiceMixChunk& chunk, int32_t lp, int32_t k) const {
  if (chunk.Kind[lp] == MixKind::Resonator) return v.Resonators[k].Inactive != 0;
  if (chunk.Kind[lp] != MixKind::Sample) return false;
  if (SampleRef[lp] == nullptr || !(chunk.SampleRatio[lp] > 0.0f)) return true;
  // A one-shot played to its end, with no earlier note's tail fading under it.
  const SamplePlayer& player = v.SamplePlayers[lp];
  return SamplePlaybacks[lp].Mode != sample_mode::kGrains && !player.Restart && player.Finished &&
         !(player.TailLevel > 0.0f);
}

int32_t Engine::NoiseReplayWindow(const Filter& a, const Filter& b, int32_t routing) {
  const uint64_t key = HashFilterPair(a.Coefficients, b.Coefficients, routing);
  for (const NoiseWindowMemo& memo : NoiseWindows)
    if (memo.Key == key) return memo.Frames;
  NoiseWindowMemo& memo = NoiseWindows[NextNoiseWindow];
  NextNoiseWindow = (NextNoiseWindow + 1) % kNoiseWindowMemos;
  memo.Key = key;
  memo.Frames = FilterPairMemory(a.Coefficients, b.Coefficients, routing);
  return memo.Frames;
}

bool Engine::RecordNoiseRest(Voice& v, const VoiceMixChunk& chunk) {
  VoiceNoiseRest& r = v.NoiseRest;
  int32_t count = 0, window = 0;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    if (!IsNoise(chunk.Kind[lp]) || !PositionFiltered(v, k)) continue;
    const Filter& a = v.SourceFilters[k][0];
    const Filter& b = v.SourceFilters[k][1];
    const int32_t frames = NoiseReplayWindow(a, b, SourceRouting[k]);
    if (frames < 0) return false;
    window = std::max(window, frames);
    NoiseFedPosition& fed = r.Fed[count++];
    fed.ListPosition = lp;
    fed.Source = k;
    fed.Pink = chunk.Kind[lp] == MixKind::PinkNoise ? 1 : 0;
    fed.Routing = SourceRouting[k];
    fed.Main = chunk.MainGain[lp];
    fed.FoldMultiplier = FoldMultiplier[lp];
    fed.FoldAmount = FoldAmount[lp];
    fed.Symmetry = Symmetry[lp];
    fed.A = a.Coefficients;
    fed.B = b.Coefficients;
  }
  r.Count = count;
  r.FilterWindow = window;
  r.Frames = 0;
  v.NoiseOwed = 1;
  return true;
}

bool Engine::NoiseRestHolds(const Voice& v, const VoiceMixChunk& chunk) const {
  const VoiceNoiseRest& r = v.NoiseRest;
  if (!chunk.NeedNoise) return false;
  int32_t count = 0;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    if (!IsNoise(chunk.Kind[lp]) || !PositionFiltered(v, k)) continue;
    if (count == r.Count) return false;
    const NoiseFedPosition& fed = r.Fed[count++];
    if (fed.ListPosition != lp || fed.Source != k || fed.Pink != (chunk.Kind[lp] == MixKind::PinkNoise ? 1 : 0) ||
        fed.Routing != SourceRouting[k] || Bits(fed.Main) != Bits(chunk.MainGain[lp]) ||
        Bits(fed.FoldMultiplier) != Bits(FoldMultiplier[lp]) || Bits(fed.FoldAmount) != Bits(FoldAmount[lp]) ||
        Bits(fed.Symmetry) != Bits(Symmetry[lp]))
      return false;
  }
  return count == r.Count && NoiseFiltersHold(v);
}

bool Engine::NoiseFiltersHold(const Voice& v) const {
  const VoiceNoiseRest& r = v.NoiseRest;
  for (int32_t i = 0; i < r.Count; ++i) {
    const NoiseFedPosition& fed = r.Fed[i];
    if (!SameFilterCoefficients(fed.A, v.SourceFilters[fed.Source][0].Coefficients) ||
        !SameFilterCoefficients(fed.B, v.SourceFilters[fed.Source][1].Coefficients))
      return false;
  }
  return true;
}

void Engine::RepayRestingNoise(Voice& v) {
  VoiceNoiseRest& r = v.NoiseRest;
  if (!v.NoiseOwed) return;
  v.NoiseOwed = 0;
  const int64_t total = r.Frames;
  r.Frames = 0;
  if (total <= 0) return;
  // The noise of the skipped frames, from where the generator and the filters stood when the rest
  // began, or, past what they remember, from +0 over the frames they do remember.
  const int64_t window = std::max<int64_t>(PinkReplayFrames, r.FilterWindow);
  const int64_t start = total > window ? total - window : 0;
  const int64_t filterStart = total > r.FilterWindow ? total - r.FilterWindow : 0;
  uint32_t seed = JumpRandom(v.NoiseSeed, static_cast<uint64_t>(start));
  if (start > 0) v.PinkState[0] = v.PinkState[1] = v.PinkState[2] = 0.0f;
  int64_t i = start;
  for (; i < filterStart; ++i) PinkNoiseStep(v.PinkState, NextNoise(seed) * WhiteNoiseLevel, PinkFilter);
  Filter a[kMaxSources], b[kMaxSources];
  for (int32_t j = 0; j < r.Count; ++j) {
    const NoiseFedPosition& fed = r.Fed[j];
    a[j].Coefficients = fed.A;
    b[j].Coefficients = fed.B;
    if (filterStart == 0) {
      a[j].States[0] = v.SourceFilters[fed.Source][0].States[0];
      b[j].States[0] = v.SourceFilters[fed.Source][1].States[0];
    }
  }
  const float* sine = Bank->sine.data();
  for (; i < total; ++i) {
    const float white = NextNoise(seed) * WhiteNoiseLevel;
    const float pink = PinkNoiseStep(v.PinkState, white, PinkFilter);
    for (int32_t j = 0; j < r.Count; ++j) {
      const NoiseFedPosition& fed = r.Fed[j];
      float y = fed.Pink ? pink : white;
      if (fed.FoldAmount > 0.0f) y = Wavefold(y, fed.FoldMultiplier, fed.FoldAmount, fed.Symmetry, sine);
      ProcessFilterPair(a[j], b[j], fed.Routing, 0, y * fed.Main);
    }
  }
  v.NoiseSeed = seed;
  // A filter that is off keeps the state it had.
  for (int32_t j = 0; j < r.Count; ++j) {
    const NoiseFedPosition& fed = r.Fed[j];
    if (!fed.A.Off) v.SourceFilters[fed.Source][0].States[0] = a[j].States[0];
    if (!fed.B.Off) v.SourceFilters[fed.Source][1].States[0] = b[j].States[0];
  }
}

bool Engine::VoiceRests(Voice& v, const VoiceMixChunk& chunk) {
  // A voice rests while held (a released one ends as soon as its envelopes are this quiet). Level
  // and pan glides run per sample: such voices stay awake.
  bool rests = !RestForbidden && v.State == kVoicePlaying && !v.LevelPanModulated;
  uint32_t zeroed = 0;   // bit lp: the envelope holds the position at +0
  uint32_t drained = 0;  // bit lp: a silent source whose filters are put to +0
  for (int32_t lp = 0; rests && lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    const MixKind kind = chunk.Kind[lp];
    const bool atZero = EnvelopeRestsAtZero(v.AmpEnvelopes[k], AmpEnvelopeCoefficients[k]);
    // A sounding voice is turned away here, before its filters are looked at: only a sample or a
    // resonator may be silent under an open envelope.
    if (!atZero && kind != MixKind::Sample && kind != MixKind::Resonator) {
      rests = false;
      break;
    }
    if (atZero) zeroed |= 1u << lp;
    const bool filtered = PositionFiltered(v, k);
    switch (kind) {
      case MixKind::Saw:
      case MixKind::Square:
      case MixKind::Triangle:
      case MixKind::Table:
        // A source filter takes the oscillator before the envelope, so its state holds sound.
        rests = atZero && !filtered;
        break;
      case MixKind::Noise:
      case MixKind::PinkNoise:
        // The replay feeds the filters noise alone: a sub octave beside it keeps the voice awake.
        rests = atZero && (!filtered || !(Setups.SubGain[lp] > 0.0f));
        break;
      case MixKind::Sample:
      case MixKind::Resonator: {
        const Filter& a = v.SourceFilters[k][0];
        const Filter& b = v.SourceFilters[k][1];
        rests = SourceSilent(v, chunk, lp, k) &&
                (atZero || StepLeaves(v.AmpEnvelopes[k], AmpEnvelopeCoefficients[k])) &&
                (!filtered || (FilterStatesBelowHearing(a.States[0]) && FilterStatesBelowHearing(a.States[1]) &&
                               FilterStatesBelowHearing(b.States[0]) && FilterStatesBelowHearing(b.States[1])));
        if (filtered) drained |= 1u << lp;
        break;
      }
      case MixKind::Fm:
        // Its operators carry their envelopes, phases and feedback on (AdvanceRestingOperators);
        // a filter after them would hold their sound.
        rests = atZero && !filtered;
        break;
      default:
        rests = false;
        break;
    }
  }
  // The sum filters come after the envelopes: fed silence, they may rest once their states are
  // below hearing.
  for (int f = 0; rests && f < 2; ++f) {
    const Filter& filter = v.SumFilters[f];
    rests = !SourceFilterOn[kMaxSources] || filter.Coefficients.Off ||
            (FilterStatesBelowHearing(filter.States[0]) && FilterStatesBelowHearing(filter.States[1]));
  }
  // What the owed noise went through must stay as it was: otherwise the voice wakes and pays.
  if (rests && v.Resting && v.NoiseOwed && !NoiseRestHolds(v, chunk)) rests = false;
  if (rests && !v.Resting) {
    // A note event woke it without a chunk in between: the noise is paid before a new rest.
    if (v.NoiseOwed) RepayRestingNoise(v);
    if (chunk.NeedNoise && !RecordNoiseRest(v, chunk)) rests = false;
  }
  if (!rests) {
    if (v.NoiseOwed) RepayRestingNoise(v);
    v.Resting = 0;
    return false;
  }
  if (!v.Resting) {
    v.Resting = 1;
    ++VoiceRestCount;
    for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
      const int32_t k = EnabledSources[lp];
      if (zeroed & (1u << lp)) v.AmpEnvelopes[k].Level = 0.0f;
      if (drained & (1u << lp)) {
        for (Filter& filter : v.SourceFilters[k]) {
          Filter::Reset(filter.States[0]);
          Filter::Reset(filter.States[1]);
        }
      }
    }
    if (SourceFilterOn[kMaxSources]) {
      for (Filter& filter : v.SumFilters) {
        if (filter.Coefficients.Off) continue;
        Filter::Reset(filter.States[0]);
        Filter::Reset(filter.States[1]);
      }
    }
  }
  return true;
}

void Engine::PackRestingPhases(const int32_t* resting, int32_t count, uint32_t set) {
  RestingPhases& r = PackedRest;
  r.Begin();
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = Voices[resting[j]];
    for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
      // Only the Wave source's oscillators (noise among them) step a phase in the voice mix.
      if (IsResonator[lp] || IsFm[lp] || IsPd[lp] || IsAir[lp] || Setups.Wave[lp] == wave::kSample) continue;
      const float dp = v.PhaseIncrement[lp];
      r.Add(&v.WavePhase[lp], dp);
      if (Setups.SubGain[lp] > 0.0f) r.Add(&v.SubPhase[lp], dp * 0.5f);
    }
  }
  // The voices that stay packed from chunk to chunk (set: all of them) hand over what the control
  // tick and the noise would otherwise read of them.
  for (uint32_t bits = set; bits != 0; bits &= bits - 1) {
    const int32_t i = __builtin_ctz(bits);
    r.VoiceIndex[r.VoiceCount] = i;
    r.Sweep[r.VoiceCount++] = Voices[i].SweepLevel;
  }
  r.Finish(set);
}

void Engine::WriteBackRestingPhases() {
  RestingPhases& r = PackedRest;
  if (!r.Valid) return;
  for (int32_t j = 0; j < r.VoiceCount; ++j) {
    Voice& v = Voices[r.VoiceIndex[j]];
    v.SweepLevel = r.Sweep[j];
    v.NoiseRest.Frames += r.Frames;
  }
  r.Frames = 0;  // handed to the voices
  r.WriteBack();
}

void Engine::UnpackRestingPhases() {
  if (!PackedRest.Valid) return;
  WriteBackRestingPhases();
  PackedRest.Valid = false;
}

void Engine::AdvanceRestingVoices(const int32_t* resting, int32_t count, int32_t frames) {
  UnpackRestingPhases();
  PackRestingPhases(resting, count, 0);
  PackedRest.Advance(frames);
  UnpackRestingPhases();
  AdvanceRestingOperators(resting, count, frames);
}

void Engine::AdvanceRestingOperators(const int32_t* resting, int32_t count, int32_t frames) {
  if (!AnyFm) return;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsFm[lp] || IsResonator[lp]) continue;
    const int32_t k = EnabledSources[lp];
    FmOperators* states[kVoiceCount];
    const uint8_t held[kVoiceCount] = {};  // resting voices are held
    for (int32_t j = 0; j < count; ++j) states[j] = &Voices[resting[j]].Fm[k];
    AdvanceFmVoices(states, held, count, FmSetups[k], Bank->sine.data(), frames);
  }
}

void RestingPhases::Add(float* where, float step) {
  const float phase = *where;
  // NaN fails both tests and steps one at a time too.
  if (!(phase >= 0.0f && phase < 1.0f && step >= 0.0f && step <= kMaxLaneStep)) {
    OddPhase[Odd] = phase;
    OddStep[Odd] = step;
    OddWhere[Odd++] = where;
    return;
  }
  const int32_t i = Used++;
  Phase[i] = phase;
  Step[i] = step;
  Where[i] = where;
  if (MemoWhere[i] != where || MemoStep[i] != Bits(step)) {
    MemoWhere[i] = where;
    MemoStep[i] = Bits(step);
    MemoWrap[i] = LeastPhaseReaching(step, 1.0f);
    MemoSoon[i] = LeastPhaseReaching(step, MemoWrap[i]);
  }
  Wrap[i] = MemoWrap[i];
  Soon[i] = MemoSoon[i];
}

void RestingPhases::Finish(uint32_t voices) {
  // Whole groups: the lanes past the phases hold 0, which never wraps, and go nowhere.
  for (; Used % kPhaseLaneGroup != 0; ++Used) {
    Phase[Used] = Step[Used] = 0.0f;
    Wrap[Used] = Soon[Used] = 1.0f;
    Where[Used] = nullptr;
  }
  Voices = voices;
  Owed = 0;
  Valid = true;
}

void RestingPhases::Settle() {
  if (Owed <= 0) return;
  StepPhaseLanes(Phase, Step, Wrap, Soon, Used, Owed);
  for (int32_t i = 0; i < Odd; ++i) {
    float p = OddPhase[i];
    const float dp = OddStep[i];
    for (int64_t n = 0; n < Owed; ++n) {
      const float next = p + dp;
      p = next >= 1.0f ? next - 1.0f : next;
    }
    OddPhase[i] = p;
  }
  Owed = 0;
}

}  // namespace corvanthe
