#pragma once
// The whole synthesizer behind one plug-in instance: a plain record with the parameter store,
// the voices, the per-source set-ups, modulation, keys and the effects bus. It allocates only in
// its constructor and in Prepare; nothing it does on the audio thread locks or allocates.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/dsp/Filter.h"
#include "engine/play/Arpeggiator.h"
#include "engine/dsp/DspTables.h"
#include "engine/dsp/SetupMemo.h"
#include "engine/sources/FmSource.h"
#include "engine/play/HeldNoteMask.h"
#include "engine/effects/Ensemble.h"
#include "engine/effects/LoFi.h"
#include "engine/play/MidiOut.h"
#include "engine/dsp/Modulation.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/PinkNoise.h"
#include "engine/sources/Resonator.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/SlicerDelay.h"
#include "engine/Voice.h"
#include "engine/VoiceRest.h"
#include "engine/sources/WavetableBank.h"

namespace corvanthe {

struct UserWavetable;
struct Sample;
struct VoiceMixChunk;

inline constexpr int kModSlotCount = 14;
inline constexpr int kMacroCount = 8;
inline constexpr int kMacroLinkCount = 16;
inline constexpr int kTouchedParamCapacity = 142;
inline constexpr int kControlInterval = 16;
inline constexpr int kBusValueCount = 10;
inline constexpr int kVoiceMoveCapacity = 104;
inline constexpr int kMovedListCapacity = 246;

// Indices of the smoothed bus values.
enum BusValue : int {
  kBusEnsembleDry = 0,
  kBusEnsembleWet,
  kBusChorusBlend,
  kBusPhaserDepth,
  kBusPhaserFeedback,
  kBusOutputGain,
  kBusDelayMix,
  kBusReverbMix,
  kBusReverbWidth,
  kBusSlicerPlace,
};

// Per-source set-up of the enabled sources, rebuilt every control tick; by list position.
struct SourceSetups {
  int32_t Wave[kMaxSources] = {};
  float PitchRatio[kMaxSources] = {};
  float SourceLevel[kMaxSources] = {};
  float PositionSeven[kMaxSources] = {};
  float SubGain[kMaxSources] = {};
  float SubLevel[kMaxSources] = {};
};

// Where the mod wheel acts this tick ("modDest"); the values not selected are 0.
struct WheelRouting {
  int32_t Destination = 0;     // the "modDest" choice; 4..13 are read by the FM and PD set-ups
  float VibratoExtra = 0.0f;   // cents added to the vibrato depth
  float CutoffOffset = 0.0f;   // octaves handed to every filter update
  float PositionOffset = 0.0f; // added to every source's wave position before smoothing
  float VowelOffset = 0.0f;    // handed to every filter update
};

// A modulation slot whose target is modulated per voice, classified once per control tick.
struct VoiceSlotTarget {
  int32_t Slot = 0;
  int32_t Index = 0;   // the target parameter
  int8_t Kind = 0;     // 1 source, 2 source filter, 3 sum filter
  int8_t Source = 0;   // source index, or sum filter 0..1
  int8_t Filter = 0;   // filter A / B of a source
  int8_t Field = 0;    // 0..3: position, level, pitch, pan / cutoff, res, key, env
};

// One per-voice modulated value shown to the page: parameter index and normalised position.
struct VoiceMove {
  int32_t Index = 0;
  float Value = 0.0f;
};

// True for the 104 parameters that a modulation slot modulates per voice: each source's
// position, level, pitch and pan, and cutoff, resonance, key tracking and envelope amount of
// every source filter and both sum filters.
bool IsVoiceTarget(int32_t index);

// Dry and wet gains of an equal-level crossfade used by the delay and reverb mixes: both 1 at 0.5.
struct MixGains {
  float Dry;
  float Wet;
};
inline MixGains DryWetGains(float mix) {
  return {mix > 0.5f ? 2.0f - 2.0f * mix : 1.0f, mix < 0.5f ? 2.0f * mix : 1.0f};
}

struct Engine {
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Prepare(double sampleRate);
  void SetParamValue(int32_t index, float value);
  void SyncTransport(double tempo, double beats, bool playing);
  void Render(float* outL, float* outR, int32_t frames, int32_t offset);
  void UpdateBusGains();
  void ControlTick();
  void RenderVoices(float* left, float* right, int32_t frames);
  // The effects chain over one control interval (at most kControlInterval frames) of the
  // voices' sum. The per-sample form is the plain reference; the chunk form runs each stage over
  // the whole chunk with the same bits (and hands a chunk the lo-fi cannot stage to the
  // per-sample form, see LoFi::BeginChunk).
  void RenderBusPerSample(const float* voiceL, const float* voiceR, float* outL, float* outR,
                          int32_t frames);
  void RenderBusChunk(const float* voiceL, const float* voiceR, float* outL, float* outR,
                      int32_t frames);
  // The chunk form on the voices' sum in L and R (kControlInterval long; the stages read them
  // unaligned, 16-byte alignment only spares split loads), which it uses as its working
  // buffers: the engine's own render path, without a copy.
  void RenderBusChunkInPlace(float* L, float* R, float* outL, float* outR, int32_t frames);
  // The effects chain over one chunk as Render runs it: the chunk form (or the per-sample one
  // under RenderBusFramewise), unless the chain rests (see BusRest.cpp). L and R are used as
  // working buffers.
  void RenderBus(float* L, float* R, float* outL, float* outR, int32_t frames);
  // Resting of the whole chain: whether a unit's output can arise from silence (an "Always"
  // noise, a colouring's hiss), whether every unit's state lies below hearing, exact silence of
  // every unit, the steps of what runs free of the signal over resting frames, and waking.
  bool BusMakesSoundFromNothing() const;
  bool BusBelowHearing() const;
  void SilenceBus();
  void AdvanceRestingBus(int32_t frames);
  // The commonest part of AdvanceRestingBus in one pass (false, nothing done, where it does not
  // apply).
  bool AdvanceRestingTogether(int32_t frames);
  void WakeBus();
  // What the instance tells its host (see HostQuiet.cpp): silent (no voice, the chain resting,
  // nothing sounding from nothing, no key or latch held), the frames the chain may still ring
  // (-1: no end, while frozen or sounding from nothing), and frames skipped while silent.
  bool IsSilent() const;
  // Whether any key is pressed, held (by the pedal or Hold) or kept by the arpeggiator.
  bool AnyKeyDown() const;
  int64_t TailFrames() const;
  void SkipFrames(int64_t frames);
  // One frame through everything before the reverb, each bus value smoothed one step; leaves
  // the slicer's gain for after the reverb in post. The per-sample reference form's front;
  // EffectsBusFormsTest holds the chunk form to it bit for bit.
  void RenderBusFrontFrame(float& L, float& R, float& post);

  // Control-tick steps of the sources and filters.
  // The per-source loop: enabled list, set-ups, amplitude-envelope and source-filter set-ups.
  void SetupSources(float positionOffset);
  // The glide of every source's wave position (part of SetupSources).
  void GlideSourcePositions(float positionOffset);
  // Whether this tick's source and filter set-ups would come out as the last ones did and serve
  // no voice: no voice sounds, the effects chain rests, no value moved since the last tick (no
  // parameter, modulation, slot or wheel) and no filter LFO runs. Then only the positions glide.
  // The caller checks the wheel.
  bool SetupsStandStill() const;
  // Audio thread, before a block renders: when a slot changed since the last control tick, the
  // next render begins with a control tick, so no slot pointer loaded before the change is used
  // again (a replaced object may be freed once a block has begun after its replacement).
  void TakeSlotChanges() {
    if (SlotGeneration.load() != SlotGenerationSeen) ControlCounter = 0;
  }
  // The FM and phase-distortion set-ups of their list positions, with the mod wheel's share.
  void SetupFmAndPdSources();
  // The Resonator set-ups of their list positions, each with its input resolved.
  void SetupResonatorSources();
  // Detunes the enabled sources by the smoothed spread (after the other source set-ups).
  void UpdateSpreadRatios();
  // Phase increments and mip levels of every list position from the voice's base increment.
  void SetupVoicePitch(Voice& voice, float baseIncrement);
  // The shared modulation block of one filter slot whose on switch is at onIndex.
  void UpdateFilterModulation(FilterModulation& block, int32_t onIndex);
  // Both sum filter slots; then SourceFilterOn[8].
  void UpdateSumFilterModulation();
  // One voice's coefficients for one filter slot.
  void UpdateFilter(Filter& filter, const FilterModulation& block, int32_t onIndex, int32_t note,
                    const FilterMods& mods, float cutoffOffset, float vowelOffset);
  // The operator frequencies and levels of every FM position of one voice.
  void SetupVoiceFm(Voice& voice);
  // Puts one voice's finished resonators to sleep and retunes the others to their increments.
  void UpdateVoiceResonators(Voice& voice);
  // Every source filter of the enabled sources, with the Air set-up of Air positions, then both
  // sum filters, for one voice.
  void UpdateVoiceFilters(Voice& voice, float cutoffOffset, float vowelOffset);
  // The FM and phase-distortion positions of every sounding voice for a chunk, several voices
  // at a time, into prerendered[voice][list position][sample] (part of RenderVoices).
  void PrerenderSources(const VoiceMixChunk& chunk, const int32_t* sounding, int32_t count,
                        float (*prerendered)[kMaxSources][kControlInterval], int32_t frames);
  // Up to four sounding voices' contribution to a chunk (part of RenderVoices), by index into
  // Voices; prerendered holds every voice's FM and phase-distortion outputs by list position.
  void RenderVoiceGroup(const int32_t* indices, int32_t count, const VoiceMixChunk& chunk,
                        const float (*prerendered)[kMaxSources][kControlInterval], float* left, float* right,
                        int32_t frames);
  // A voice's sums times the norm through its sum filters into the output (part of RenderVoice).
  void AddVoiceSums(Voice& voice, const float* sumL, const float* sumR, float norm, float* left,
                    float* right, int32_t frames);
  // A released voice ends once every enabled source's envelope has died away.
  void EndIfSilent(Voice& voice);
  // Resting voices (see VoiceRest.cpp): whether a held voice's chunk would be exact silence that
  // leaves nothing behind but its oscillators' phases (then its envelopes and sum filters are put
  // to +0), and those phases' steps over the chunk for every resting voice at once.
  bool VoiceRests(Voice& voice, const VoiceMixChunk& chunk);
  void AdvanceRestingVoices(const int32_t* resting, int32_t count, int32_t frames);
  // The FM operators of resting voices over frames (part of both).
  void AdvanceRestingOperators(const int32_t* resting, int32_t count, int32_t frames);
  // Parts of VoiceRests: whether source k of the voice runs a filter; whether list position lp
  // (source k) makes exact silence whatever its envelope (a sample played to its end, a sleeping
  // resonator).
  bool PositionFiltered(const Voice& voice, int32_t k) const;
  bool SourceSilent(const Voice& voice, const VoiceMixChunk& chunk, int32_t lp, int32_t k) const;
  // The noise a resting voice owes (see VoiceNoiseRest.h): what it feeds, recorded as the rest
  // begins (false: a fed filter rings too long to replay, the voice stays awake); whether that
  // still holds (the chunk's positions and gains, and the filters' coefficients); the skipped
  // frames run through the generator and the fed filters again.
  bool RecordNoiseRest(Voice& voice, const VoiceMixChunk& chunk);
  bool NoiseRestHolds(const Voice& voice, const VoiceMixChunk& chunk) const;
  bool NoiseFiltersHold(const Voice& voice) const;
  void RepayRestingNoise(Voice& voice);
  // Frames a filter pair takes to forget its start (-1: too long), remembered for the last few
  // set-ups, which voices without key tracking share.
  int32_t NoiseReplayWindow(const Filter& a, const Filter& b, int32_t routing);
  // The resting voices' phases into PackedRest (set: their voice bits), and back to the voices.
  void PackRestingPhases(const int32_t* resting, int32_t count, uint32_t set);
  void UnpackRestingPhases();
  // The voices' records brought up to date from PackedRest, which stays packed: whatever changes
  // a packed voice between renders unpacks it first (a note event, a tick at which voices may
  // move), so the next render rests on without packing them again.
  void WriteBackRestingPhases();
  // Whether the voice's own set-up state is a fixed point of its control-tick steps: the glide
  // arrived, both modulation envelopes and every running filter envelope held where a step
  // leaves them.
  bool VoiceTickStill(const Voice& voice) const;
  // Keys and notes, on the audio thread between renders. Notes outside 0..127 are ignored.
  void KeyDown(int32_t note, float velocity);
  void KeyUp(int32_t note);
  void PlayNote(int32_t note, bool chordAllowed);
  void StartNote(int32_t key, int32_t note);
  void ReleaseNote(int32_t key);
  void ReleaseHeldNotes();
  void ReleaseVoice(Voice& voice);
  void SetSustain(bool on);
  void AllNotesOff();
  void GetSoundingNotes(HeldNoteMask& mask) const;
  int32_t GetSamplePositions(int32_t source, float* positions, int32_t capacity) const;

  // Arpeggiator and chord mode.
  void UpdateNoteList();
  void RemoveNote(int32_t note);
  void ArpClockCheck();
  void UpdateArpeggiator();
  // Off and not about to switch on, Hold off with nothing latched: an update changes nothing
  // but the settings it stores.
  bool ArpeggiatorStandsStill() const;

  // Modulation. The two setters run on the UI or host thread.
  void SetModSlotTarget(int32_t slot, int32_t index);
  void SetMacroLink(int32_t macro, int32_t link, int32_t index, float amount);
  float ModSourceValue(const Voice* voice, int32_t slot);
  // Global LFO n's value of the last tick (0..1 when unipolar, else -1..1).
  float GlobalLfoOutput(int32_t n) {
    if (LfoOutputPending[n]) {
      const float value = GlobalLfos[n].ResolvedOutput();
      LfoOutputs[n] = LfoOutputUnipolar[n] ? (value + 1.0f) * 0.5f : value;
      LfoOutputPending[n] = 0;
    }
    return LfoOutputs[n];
  }
  void ApplyModulation();
  void ApplyVoiceModulation(Voice& voice);
  void ComputeMovedValues();

  // The host tempo when it gives one, else "slicerTempo".
  float EffectiveTempo() const;
  // The slicer, delay, reverb, ensemble, chorus and phaser set-ups of the control tick (see
  // EffectsTick.cpp); liveStill: no live value moved since the last tick.
  void TickEffects(bool liveStill);

  // Helpers of the operations above.
  void QueueNoteOut(int32_t note, bool on);
  int32_t ChooseVoice(int32_t key, int32_t note) const;
  int32_t CurrentChordSignature(int32_t intervals[kMaxChordNotes], int32_t& count) const;
  void ReleaseArpNotes();
  void CollectVoiceMoves(const Voice& voice);

  // A toggle reads as on above 0.5; a choice by the whole part of its live value.
  bool IsOn(int index) const { return LiveValues[index] > 0.5f; }
  int32_t ChoiceOf(int index) const { return static_cast<int32_t>(LiveValues[index]); }

  float LiveValues[kParamCount];
  float BaseValues[kParamCount];
  // Bits of the value last handed to SetParamValue per parameter; all ones (a NaN, which would
  // give the default) before the first.
  uint32_t GivenBits[kParamCount];
  uint8_t ModulatedFlags[kParamCount] = {};
  float SampleRate = 48000.0f;
  // The voices' white noise level and pink filters at this rate (1 and the 48 kHz filters there).
  float WhiteNoiseLevel = 1.0f;
  PinkNoiseFilter PinkFilter;
  Voice Voices[kVoiceCount];
  // Bit i set while Voices[i] is not idle, so that the per-chunk and per-tick checks need not
  // read sixteen voice records that lie far apart. Every change of a voice's state goes through
  // SetVoiceState.
  uint32_t SoundingVoices = 0;
  void SetVoiceState(Voice& voice, int32_t state) {
    voice.State = state;
    const uint32_t bit = 1u << static_cast<uint32_t>(&voice - Voices);
    SoundingVoices = state != kVoiceIdle ? SoundingVoices | bit : SoundingVoices & ~bit;
  }
  int32_t ActiveVoiceCount = kVoiceCount;
  uint64_t VoiceStartCounter = 0;
  uint8_t SustainFlag = 0;
  float PitchBendOffset = 0.0f;
  float ModWheelLevel = 0.0f;
  float SmoothedModWheel = 0.0f;
  int32_t LastPlayedNote = -1;
  int32_t ControlCounter = 0;
  float Tempo = 0.0f;
  uint8_t TransportPlaying = 0;
  int32_t EnabledSourceCount = 1;
  SourceSetups Setups;
  const UserWavetable* UserTable[kMaxSources] = {};
  std::atomic<const UserWavetable*> WavetableSlots[kMaxSources] = {};
  const Sample* SampleRef[kMaxSources] = {};
  int32_t EnabledSources[kMaxSources] = {};
  int32_t SourceListPosition[kMaxSources] = {};
  SamplePlayback SamplePlaybacks[kMaxSources];  // by list position
  uint8_t IsResonator[kMaxSources] = {};
  uint8_t AnyResonator = 0;
  ResonatorSetup ResonatorSetups[kMaxSources];  // by source index
  float FoldMultiplier[kMaxSources] = {};
  float FoldAmount[kMaxSources] = {};
  float Symmetry[kMaxSources] = {};
  uint8_t IsFm[kMaxSources] = {};
  uint8_t AnyFm = 0;
  FmSetup FmSetups[kMaxSources];  // by source index
  uint8_t IsPd[kMaxSources] = {};
  PdSetup PdSetups[kMaxSources];  // by source index
  uint8_t IsAir[kMaxSources] = {};
  int32_t AirType[kMaxSources] = {};
  uint8_t SampleStereo[kMaxSources] = {};
  const DspTables* Tables = nullptr;  // the process-wide tables, set by the constructor
  float KeyVelocities[128] = {};
  std::vector<float> ResonatorLines;
  uint32_t ResonatorLineLength = 0;
  std::atomic<const Sample*> SampleSlots[kMaxSources] = {};
  // Bumped by the UI thread after every slot exchange. The control tick notes the value under
  // which it loaded its pointers, so that a block can tell whether they may be stale.
  std::atomic<uint32_t> SlotGeneration{0};
  uint32_t SlotGenerationSeen = 0;
  float LeftGain[kMaxSources] = {};
  float RightGain[kMaxSources] = {};
  float SmoothedPositions[kMaxSources] = {};
  const WavetableBank* Bank = nullptr;
  int32_t LoFiPlaceBits[3] = {};
  AdsrCoefficients AmpEnvelopeCoefficients[kMaxSources];  // by source index
  FilterModulation SourceFilterModulation[kMaxSources][2];  // by source index
  FilterModulation SumFilterModulation[2];
  float BasePitchRatio[kMaxSources] = {};  // by list position, before the spread
  int32_t SourceRouting[kMaxSources] = {};
  int32_t SumFilterRouting = 0;
  uint8_t SourceFilterOn[kMaxSources + 1] = {};
  float FilterCutoffLimit = 20000.0f;
  Lfo GlobalLfos[4];
  AdsrCoefficients Env1Coefficients;
  AdsrCoefficients Env2Coefficients;
  std::atomic<int32_t> ModSlotTargets[kModSlotCount];
  // The global LFOs' values of the last tick; a sine's is worked out only when read
  // (GlobalLfoOutput), LfoOutputPending set until then.
  float LfoOutputs[4] = {};
  uint8_t LfoOutputPending[4] = {};
  uint8_t LfoOutputUnipolar[4] = {};
  // What the last full set-up of each global LFO found, for ticks on the same live values: a
  // sine (its value waits to be asked for) steps its phase by the same increment.
  struct LfoTickMemo {
    bool Sine = false;
    bool SingleShot = false;
    float Increment = 0.0f;
  } LfoTicks[4];
  float AftertouchLevel = 0.0f;
  float LastVelocity = 0.0f;
  int32_t LastNote = 60;
  // Written by the UI thread as single 32-bit stores, read by the control tick.
  std::atomic<int32_t> MacroLinkTargets[kMacroCount][kMacroLinkCount];
  std::atomic<float> MacroLinkAmounts[kMacroCount][kMacroLinkCount];
  // Bumped (release) after every slot target or macro link stored; the routing generation the
  // last modulation pass read, and whether that pass found no slot target and no macro above 0.
  std::atomic<uint32_t> ModRoutingGeneration{0};
  uint32_t ModRoutingSeen = 0;
  bool ModulationIdle = false;
  int32_t TouchedParams[kTouchedParamCapacity] = {};
  std::atomic<uint8_t> MovesEnabled{0};
  // Read by the UI thread without synchronisation beyond these relaxed stores.
  std::atomic<float> MovedValues[kParamCount];
  int32_t MovedList[kMovedListCapacity] = {};
  int32_t MovedCount = 0;
  VoiceMove VoiceMoves[kVoiceMoveCapacity] = {};
  int32_t VoiceMoveCount = 0;
  int32_t MovesVoice = -1;  // index of the voice whose values feed VoiceMoves, -1 none
  int32_t TouchedCount = 0;
  uint8_t VoiceModsActive = 0;
  // This tick's slots with per-voice targets, in slot order, and the normalised live value of each
  // such target (the same for every voice within a tick), set by ApplyModulation.
  VoiceSlotTarget VoiceSlots[kModSlotCount];
  int32_t VoiceSlotCount = 0;
  VoiceSlotTarget VoiceTargets[kModSlotCount];  // the distinct targets of VoiceSlots
  int32_t VoiceTargetCount = 0;
  float VoiceTargetLiveNormalized[kModSlotCount] = {};  // by position in VoiceTargets
  float SmoothedTune = 0.0f;
  float SmoothedSpread = 0.0f;
  float VibratoPhase = 0.0f;
  float VibratoIncrement = 0.0f;  // per tick, for the rate and sample rate of VibratoMemo
  SetupMemo<2> VibratoMemo;
  float GlideCoefficient = 0.0f;
  float SweepCoefficient = 0.0f;
  // The 20 ms one-pole factor at the control rate, 1 - exp(-16 / (0.02 sr)), set by Prepare.
  float TickSmoothing = 0.0f;
  // Inputs of the control tick's pure set-ups, so that each runs again only when they change
  // (see SetupMemo): glide and sweep factors, the bus gains that need sin, cos or pow, the
  // sources' pitch ratios (the envelope coefficients and the delay hold their own).
  SetupMemo<2> GlideMemo, SweepMemo;
  SetupMemo<1> FxMixGainMemo, VolumeGainMemo;
  SetupMemo<3> ArpStepMemo;  // the arpeggiator's rate choice, tempo and rate
  float EnsembleDryTarget = 1.0f, EnsembleWetTarget = 0.0f, OutputGainTarget = 0.0f;
  SetupMemo<1> PitchRatioMemo[kMaxSources];     // by source index
  float PitchRatioBySource[kMaxSources] = {};
  SetupMemo<1> SpreadMemo[kMaxSources];         // by list position: the spread's exp2 argument
  float SpreadFactor[kMaxSources] = {};
  WheelRouting Wheel;
  float BusCoefficient = 0.0f;
  float BusCurrent[kBusValueCount] = {};
  float BusTarget[kBusValueCount] = {};
  // Each bus value's frames for the chunk form. A value its glide step gives back (resting on
  // its target or stuck a rounding short of it) leaves its row filled with it across the whole
  // interval, BusRowHeld[k] all ones and its bits in BusRowBits[k], so that later chunks need
  // not write the row again.
  alignas(16) float BusRows[kBusValueCount][kControlInterval] = {};
  uint32_t BusRowBits[kBusValueCount] = {};
  uint32_t BusRowHeld[kBusValueCount] = {};
  corvanthe::Ensemble Ensemble;
  corvanthe::Chorus Chorus;
  corvanthe::Phaser Phaser;
  uint8_t PressedKeys[128] = {};
  uint8_t HeldKeys[128] = {};
  uint8_t ArpKeys[128] = {};
  uint8_t ChordNotes[128] = {};
  uint8_t ActiveChordNotes[128] = {};
  int32_t ChordSignature = -1;
  uint8_t HoldLatch = 0;
  corvanthe::Arpeggiator Arpeggiator;
  uint8_t ArpActive = 0;
  int32_t ArpSoundingNotes[48] = {};
  int32_t ArpSoundingCount = 0;
  double HostBeats = 0.0;
  MidiOutQueue MidiOut;
  int32_t CurrentFrameOffset = 0;
  corvanthe::LoFi LoFi;
  corvanthe::Slicer Slicer;
  corvanthe::Delay Delay;
  corvanthe::Reverb Reverb;

  // The effect units' settings as the last control tick read them from the live values, and the
  // tempo it handed the slicer and delay; read again only when a live value may have moved.
  struct {
    LoFiSettings LoFi;
    EnsembleSettings Ensemble;
    PhaserSettings Phaser;
    SlicerSettings Slicer;
    DelaySettings Delay;
    ReverbSettings Reverb;
    float Tempo = 0.0f;
  } TickSettings;

  // Scratch marks of ComputeMovedValues, all 0 between ticks.
  uint8_t MovedMark[kParamCount] = {};

  // Diagnostics: control ticks run since construction (read by tests and benchmarks).
  uint64_t ControlTickCount = 0;
  // Test switch: the FM and phase-distortion sources step voice by voice, sample by sample,
  // instead of several voices at a time. Both ways give identical output; the per-sample one is
  // the plain reference the faster one is checked against.
  uint8_t RenderSourcesPerSample = 0;
  // Test and benchmark switch: nothing rests, so the output is the plain arithmetic's bit for bit.
  uint8_t RestForbidden = 0;
  // A parameter value changed since the last control tick.
  uint8_t ParamsMoved = 1;
  // The pitch bend the last control tick saw.
  float TickPitchBend = 0.0f;
  // Nothing a resting voice's set-up reads moved at the last control tick (see ControlTick).
  bool VoicesStill = false;
  // The resting voices' phases while every sounding voice rests, within one Render call.
  RestingPhases PackedRest;
  // The last glide of the sources' wave positions left every one as it was.
  bool PositionsSettled = false;
  // Frames after which the pink filter forgets where it started (set by Prepare).
  int32_t PinkReplayFrames = 0;
  struct NoiseWindowMemo {
    uint64_t Key = 0;
    int32_t Frames = -1;
  };
  static constexpr int32_t kNoiseWindowMemos = 4;
  NoiseWindowMemo NoiseWindows[kNoiseWindowMemos];
  int32_t NextNoiseWindow = 0;
  // The last source and sum filter set-ups ran a filter LFO (which must tick every tick).
  uint8_t FilterLfosRun = 1;
  // The chain rests: every unit holds +0 and its input has been silent since.
  bool BusResting = false;
  // What the resting chain's steps found and what stays so until a set-up moves a target or the
  // chain wakes: the bus values' and the delay's glides settled, and whether the one-pass form
  // applies (see AdvanceRestingBus). Cleared by every control tick whose live values moved.
  struct {
    bool BusSettled = false;
    bool DelaySettled = false;
    bool TogetherKnown = false;
    bool Together = false;
  } RestingPlan;
  // Silent input frames in a row, and the count at which the chain next asks whether it may rest.
  int64_t BusQuietFrames = 0;
  int64_t BusRestCheckAt = 0;
  // Diagnostics: times the chain went to rest, and times a voice did.
  uint64_t BusRestCount = 0;
  uint64_t VoiceRestCount = 0;
  // Test switch: the effects chain runs frame by frame (RenderBusPerSample) instead of stage by
  // stage; both give identical output.
  uint8_t RenderBusFramewise = 0;
};

}  // namespace corvanthe
