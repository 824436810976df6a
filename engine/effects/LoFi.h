#pragma once
// The lo-fi degradations of the effects chain: wow, flutter, crush, tape (with the VHS machine
// and dropouts) and vinyl. Each module runs at exactly one of three chain points (Pre, Post,
// Out), so one set of states serves all three; the point's module bits select what runs there.

#include <cstdint>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

// Module bits of a chain point.
enum LoFiModuleBit : int32_t {
  kLoFiWow = 1,
  kLoFiFlutter = 2,
  kLoFiCrush = 4,
  kLoFiTape = 8,
  kLoFiVinyl = 16,
};

// Chain points, the index into the three place words.
enum LoFiPlace : int32_t { kLoFiPre = 0, kLoFiPost = 1, kLoFiOut = 2 };

// The lo-fi parameters in parameter units (switches already read as on/off, choices whole).
struct LoFiSettings {
  bool WowOn = false;
  float WowDepth = 6.0f;  // cents
  float WowRate = 0.5f;   // Hz
  bool WowRandom = false;
  int32_t WowPlace = kLoFiPost;
  bool FlutterOn = false;
  float FlutterDepth = 2.0f;  // cents
  float FlutterRate = 8.0f;   // Hz
  int32_t FlutterPlace = kLoFiPost;
  bool CrushOn = false;
  float CrushMix = 0.6f;
  float CrushBits = 12.0f;
  float CrushRate = 28000.0f;  // Hz
  int32_t CrushPlace = kLoFiPost;
  bool TapeOn = false;
  float TapeDrive = 0.4f;
  float TapeHiss = 0.2f;
  bool TapeHissAlways = false;
  int32_t TapePlace = kLoFiPost;
  bool TapeVhs = false;
  float TapeDropouts = 0.0f;
  bool VinylOn = false;
  float VinylCrackle = 0.5f;
  float VinylNoise = 0.3f;
  float VinylWear = 0.4f;
  int32_t VinylPlace = kLoFiOut;
  bool VinylAlways = false;

  bool operator==(const LoFiSettings&) const = default;
};

// The module bits of the Pre, Post and Out points. Vinyl is placed only while it is on; the
// other modules are silenced by their depths and mixes instead, so they fade out smoothly.
void LoFiPlaceBits(const LoFiSettings& settings, int32_t bits[3]);

// The signal follower's level below which the hiss and vinyl gates close.
inline constexpr float kFollowerThreshold = 0.0005f;

struct TapeVars;
struct TapeCoefs;
struct VinylVars;
struct VinylCoefs;

struct LoFi {
  static constexpr int kTickSamples = 16;
  static constexpr int kChunkFrames = 16;

  float SampleRate = 48000.0f;
  float FastCoef = 1.0f;  // 5 ms glide of the wow and flutter delays
  float SlowCoef = 1.0f;  // 30 ms glide of the mixes, the VHS amount and the gates
  float FollowRelease = 0.0f;

  // Wow.
  DelayLine WowLine[2];
  float WowPhase = 0.0f;
  float RandomPhase = 0.0f;
  float RandomFrom = 0.0f;
  float RandomTo = 0.0f;
  uint32_t WowRandomState = 1;
  float WowDelay = 1.0f;
  float WowDelayTarget = 1.0f;
  float WowMix = 0.0f;
  float WowMixTarget = 0.0f;

  // Samples for which a line may still hold a value too large (or not finite) for a read to
  // stay finite; while 0, a module at mix 0 needs no read (see ProcessChannel).
  int32_t WowUnsafe[2] = {0, 0};
  // +0 written to each line in a row, up to its ring's size (then the ring holds only +0).
  uint32_t WowZeroRun[2] = {0, 0};

  // Flutter.
  DelayLine FlutterLine[2];
  float FlutterPhase = 0.0f;
  float FlutterDelay = 1.0f;
  float FlutterDelayTarget = 1.0f;
  float FlutterMix = 0.0f;
  float FlutterMixTarget = 0.0f;
  int32_t FlutterUnsafe[2] = {0, 0};
  uint32_t FlutterZeroRun[2] = {0, 0};

  // Crush.
  float Levels = 2048.0f;
  float HoldStep = 1.0f;
  float HoldPhase = 1.0f;
  float CrushMix = 0.0f;
  float Held[2] = {0.0f, 0.0f};
  bool HoldNow = false;

  // Tape.
  float DriveMix = 0.0f;
  float DriveMixTarget = 0.0f;
  float DriveGain = 1.0f;
  float Makeup = 1.0f;
  float TapeCoef = 0.0f;
  float TapeDrive = 0.0f;
  float TapeState[2] = {0.0f, 0.0f};
  float HissLevel = 0.0f;
  float HissCoef = 0.0f;
  float HissState[2] = {0.0f, 0.0f};
  uint32_t HissNoise[2] = {523124044u, 1516993677u};
  bool HissAlways = false;

  // VHS.
  float Vhs = 0.0f;
  float VhsTarget = 0.0f;
  float VhsCoef = 0.0f;
  float VhsState[2] = {0.0f, 0.0f};
  float BumpG = 0.0f;
  float BumpA1 = 1.0f, BumpA2 = 0.0f, BumpA3 = 0.0f;  // head-bump band-pass gains from BumpG
  float BumpState1[2] = {0.0f, 0.0f};
  float BumpState2[2] = {0.0f, 0.0f};
  float VhsHissCoef = 0.0f;
  float VhsHissState[2] = {0.0f, 0.0f};

  // Dropouts.
  float Dropouts = 0.0f;
  float DropoutChance = 0.0f;
  float DropoutDepth = 0.0f;
  float Dropout = 0.0f;
  float DropoutCoef = 0.0f;
  float DropoutState[2] = {0.0f, 0.0f};
  float Click = 0.0f;
  float DropoutAttack = 1.0f;
  float DropoutRelease = 1.0f;
  float ClickDecay = 0.0f;
  int32_t DropoutLeft = 0;
  uint32_t DropoutRandomState = 795581745u;

  // Vinyl.
  float CrackleChance = 0.0f;
  float CrackleLevel = 0.0f;
  float Crackle = 0.0f;
  float CrackleDecay = 0.0f;
  float CracklePan = 0.5f;
  float CrackleSmooth[2] = {0.0f, 0.0f};
  float SurfaceLevel = 0.0f;
  float SurfaceCoef = 0.0f;
  float RumbleCoef = 0.0f;
  float SurfaceState[2] = {0.0f, 0.0f};
  float RumbleState[2] = {0.0f, 0.0f};
  float WearCoef = 0.0f;
  float VinylCutCoef = 0.0f;
  float WearState[2] = {0.0f, 0.0f};
  float CutState[2] = {0.0f, 0.0f};
  float VinylGate = 0.0f;
  bool VinylAlways = false;
  uint32_t CrackleRandomState = 2067541521u;
  uint32_t VinylNoise[2] = {324508639u, 610839776u};

  // The inputs of the set-ups that cost a libm call (exp, pow, exp2), and the wow and flutter
  // swings derived from them.
  SetupMemo<11> Memo;
  float WowSwing = -1.0f;
  float FlutterSwing = -1.0f;
  // The wow's and flutter's phase steps per tick.
  float WowTickStep = 0.0f;
  float FlutterTickStep = 0.0f;

  // DC blockers after the crush and after the tape: a crush's steps and the tape's saturation of
  // a lopsided wave leave an offset; a 5 Hz one-pole estimate of it is taken off while the module
  // is mixed in, and starts again from 0 while it is not.
  float DcCoef = 0.0f;
  // The noises' level per hertz and the crackle's smoothing pole at this rate (see Prepare).
  float NoiseLevel = 1.0f;
  float PopSmoothing = 0.35f;
  float CrushDc[2] = {0.0f, 0.0f};
  float TapeDc[2] = {0.0f, 0.0f};

  // Signal follower that gates hiss and vinyl noise.
  float Envelope = 0.0f;
  float HissGate = 0.0f;

  // While the chain rests, the tape's and vinyl's noise generators jump over whole chunks and the
  // filters that shape their noise alone stand still (a chain of dependent steps per frame that
  // nothing hears): the frames of noise each module's filters have not taken yet (saturating),
  // and how many of the last draws still reach a filter's state above 1e-13 of the noise (Prepare).
  uint32_t HissOwed = 0;
  uint32_t VinylOwed = 0;
  uint32_t HissMemory = 1;
  uint32_t VinylMemory = 1;

  // Sizes the lines (allocates) and clears the running state.
  void Prepare(float sampleRate);
  // Control-rate set-up of every module; advances the wow and flutter oscillators by one tick.
  void Setup(const LoFiSettings& settings);
  // Setup's two halves: what follows the settings alone, and the wow and flutter oscillators'
  // tick with the delay targets they give. A tick whose settings are those of the last one needs
  // only the second (and FlushTinyStates while a state may still be decaying).
  void SetupSettings(const LoFiSettings& settings);
  void AdvanceWobbles(bool randomWow);
  // Filter states below hearing become +0 before they turn denormal.
  void FlushTinyStates();
  // Once per sample, before the Pre point.
  void TickModulators();
  // One stereo sample in place through the modules whose bits are set; nothing when bits is 0.
  void Process(float& left, float& right, int32_t bits);

  // The chunk form, for a chain that runs each of its stages over a chunk (at most kChunkFrames
  // frames) before the next: BeginChunk plans the chunk for the three points' bits and steps the
  // modulators for every frame (TickModulators per frame); ProcessChunk then runs one point over
  // the whole chunk, the points in chain order, with the same bits as Process per frame.
  // Tape and vinyl at two points share the signal follower, stepped at both points every frame;
  // the earlier point can run first only where the gates it hears cannot depend on the later
  // point's signal (its module holds them at one value or ignores them). BeginChunk returns false
  // when that is not so: the caller then runs the chunk frame by frame with Process.
  bool BeginChunk(const int32_t bits[3], int32_t frames);
  void ProcessChunk(float* left, float* right, int32_t frames, int32_t place, int32_t bits);

  // Resting: whether every state value (lines included) lies below hearing; exact silence (+0)
  // of all of them; and, while the unit rests on silent input, the frames' steps of what runs
  // free of the signal, taken as the per-sample form takes them.
  bool BelowHearing() const;
  void Silence();
  // The modulators (glides, dropouts, crackles, the crush hold) and, for the tape and vinyl
  // where bits place them, their noise generators (JumpRestingNoise).
  void AdvanceResting(const int32_t bits[3], int32_t frames);
  // The noise generators of the placed tape and vinyl moved on by frames draws at once, their
  // filters left owing them.
  void JumpRestingNoise(const int32_t bits[3], int32_t frames);
  // On waking: each noise filter takes the draws it owes, from where it stood, or after a rest
  // longer than its memory from +0 over the draws it remembers (what came before lies below
  // 1e-13 of the noise, and in practice the two give the same bits).
  void CatchUpNoiseFilters();
  // Resting, whether no fade or dropout moves (a draw may still start a dropout or a crackle;
  // the wow and flutter delays may glide) and the crush clock lies within its range.
  bool RestsWithoutFades() const;
  // Hiss or crackle set to "Always" sounds whatever the input, and so do the VHS machine's
  // dropout clicks (and its hiss filter runs on the noise).
  bool MakesSoundFromNothing() const {
    return HissAlways || VinylAlways || Vhs > 0.0f || VhsTarget > 0.0f;
  }

 private:
  enum FollowMode : int32_t { kFollowNone, kFollowLive, kFollowRecord, kFollowReplay };
  enum ZeroBit : int32_t { kZeroWowMix = 1, kZeroFlutterMix = 2, kZeroDriveMix = 4, kZeroVhs = 8, kZeroDropout = 16 };
  // One step of the signal follower on a frame's peak.
  void Follow(float peak);
  // The follower over a chunk at a live or replaying point: each frame's gates.
  void FollowChunk(int32_t place, const float* left, const float* right, int32_t frames, float* hissGate,
                   float* vinylGate);
  // The tape at drive mix +0 over plain samples (finite, below 1e30, not -0): its states move on,
  // the samples pass unchanged. False when the chunk needs the whole kernel.
  bool TapePasses(const float* left, const float* right, const float* hissGate, int32_t frames);
  // The crush at mix +0 over plain samples: only the last hold of the chunk is kept.
  bool CrushPasses(const float* left, const float* right);
  // The modules on one sample of one channel, each reading the modulator values of its frame;
  // the per-sample form and the chunk loops share them.
  float WowStep(float x, int ch, float delay, float mix);
  float FlutterStep(float x, int ch, float delay, float mix);
  float CrushStep(float x, int ch, bool holdNow);
  float TapeStep(float x, int ch, float vhs, float driveMix, float hissGate, float dropout, float click);
  float VinylStep(float x, int ch, float crackle, float cracklePan, float vinylGate);
  // A channel's tape and vinyl states out of and back into the record, and their set-ups.
  TapeVars LoadTape(int ch) const;
  void StoreTape(int ch, const TapeVars& v);
  TapeCoefs TapeSetup() const;
  VinylVars LoadVinyl(int ch) const;
  void StoreVinyl(int ch, const VinylVars& v);
  VinylCoefs VinylSetup() const;
  float ProcessChannel(float x, int channel, int32_t bits);
  // The modulators of every frame of a chunk, field by field (each is its own recurrence).
  void TickModulatorsChunk(int32_t frames);
  // The same for a chunk in which no dropout and no crackle starts, every modulator's steps in
  // one loop so that their recurrences overlap; false (nothing changed) when one would start,
  // for an empty chunk, and for a hold phase or step outside [0, 1).
  bool TickModulatorsWithoutEvents(int32_t frames);

  // The plan and the modulator values of the chunk in progress, by frame.
  struct ChunkPlan {
    float WowDelay[kChunkFrames], FlutterDelay[kChunkFrames], WowMix[kChunkFrames], FlutterMix[kChunkFrames];
    float DriveMix[kChunkFrames], Vhs[kChunkFrames], Dropout[kChunkFrames], Click[kChunkFrames];
    float Crackle[kChunkFrames], CracklePan[kChunkFrames];
    uint8_t HoldNow[kChunkFrames];
    int32_t Zero = 0;  // kZero... bits: the values +0 on every frame of the chunk
    int32_t LastHold = -1;  // the last frame with HoldNow set, -1 for none
    int32_t Mode[3] = {kFollowNone, kFollowNone, kFollowNone};
    int32_t Earlier[2] = {0, 0};  // the recording points of a replaying one
    int32_t EarlierCount = 0;
    float Peak[3][kChunkFrames];
    float HissGate[3][kChunkFrames];
    float VinylGate[3][kChunkFrames];
  } Chunk;
};

// The wow's and flutter's reads of a chunk in AVX2 (LoFiLinesAvx2.cpp; only where the processor has
// it): for each frame its fraction t and the cell at of DelayLine::Read's At(whole - 1), the input
// in and the mix, into left and right. Tests turn it off to check the baseline on processors that
// have AVX2; both give the bits of the per-sample form.
void ReadLoFiLinesAvx2(const float* bufL, const float* bufR, uint32_t mask, const uint32_t* at, const float* t,
                       const float (*in)[LoFi::kChunkFrames], const float* mixes, float* left, float* right,
                       int32_t frames);
// Turns the wide forms off (and on again): the AVX2 line reads above and the AVX-512 form of the
// tape, vinyl and crush kernels, each used only where the processor has it.
void AllowWideLoFiLines(bool allow);

}  // namespace corvanthe
