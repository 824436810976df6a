// The chunk forms of the lo-fi unit, the delay and the slicer against their per-sample reference
// forms, bit for bit: set-ups moving between chunks, chunk lengths 1..16, sound, silence (where
// the delay rests), quiet tails, signed zeros, 44.1 and 96 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "engine/dsp/Dsp.h"
#include "engine/effects/LoFi.h"
#include "engine/effects/SlicerDelay.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Input by segment: loud noise, a quiet decaying tone, exact silence, -0, and a loud burst.
float Input(int64_t n, int channel, uint32_t& seed) {
  const int64_t segment = (n / 6000) % 6;
  const float noise = NextNoise(seed);
  switch (segment) {
    case 0:
      return 0.5f * noise;
    case 1:
      return 0.004f * std::exp(-float(n % 6000) / 1500.0f) * std::sin(0.05f * float(n) + float(channel));
    case 2:
      return 0.0f;
    case 3:
      return n % 7 == 0 ? 0.0f : -0.0f;
    case 4:
      return 0.0f;
    default:
      return (channel ? -2.5f : 3.0f) * noise;
  }
}

// Chunk lengths that run through 1..16 and back, so chunks start at every offset.
int32_t ChunkLength(int64_t k) {
  static const int32_t kLengths[] = {16, 1, 16, 2, 3, 16, 4, 5, 6, 7, 8, 16, 9, 10, 11, 12, 13, 14, 15, 16, 16};
  return kLengths[k % int64_t(std::size(kLengths))];
}

struct LoFiCase {
  const char* Name;
  float Rate;
  int TapePlace, VinylPlace, OtherPlace;
  bool HissAlways, VinylAlways;
  float Hiss;
};

// Runs the case's settings chunk by chunk against the per-sample reference.
void MatchReference(const LoFiCase& c);

class LoFiChunkForm : public ::testing::TestWithParam<LoFiCase> {
 protected:
  void TearDown() override { AllowWideLoFiLines(true); }
};

// Both forms of the wow's and flutter's reads and of the tape, vinyl and crush kernels (AVX2 and
// AVX-512, where the processor has them, and the baseline).
TEST_P(LoFiChunkForm, MatchesTheReferenceBitForBit) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide line reads and kernels" : "baseline line reads and kernels");
    AllowWideLoFiLines(wide);
    MatchReference(GetParam());
    if (HasFatalFailure()) return;
  }
}

void MatchReference(const LoFiCase& c) {
  auto reference = std::make_unique<LoFi>();
  auto chunked = std::make_unique<LoFi>();
  reference->Prepare(c.Rate);
  chunked->Prepare(c.Rate);
  uint32_t seedIn = 5;
  int64_t n = 0;
  int32_t staged = 0, framewise = 0;
  for (int64_t k = 0; n < 36000; ++k) {
    // The settings move every chunk: modules switched on and off, depths and rates changed.
    LoFiSettings s;
    const int64_t phase = (n / 3000) % 4;
    s.WowOn = phase != 1;
    s.FlutterOn = phase != 2;
    s.CrushOn = phase != 3;
    s.TapeOn = phase != 0 || k % 2 == 0;
    s.VinylOn = phase != 3;
    s.WowRandom = (n / 9000) % 2 == 1;
    s.WowDepth = 10.0f + float(k % 5);
    s.FlutterRate = 6.0f + float(k % 3);
    s.CrushBits = 6.0f + float(k % 4);
    s.CrushRate = (n / 1000) % 2 ? 2000.0f : 28000.0f;  // long holds carry a held value into silence
    s.TapeHiss = c.Hiss;
    s.TapeHissAlways = c.HissAlways;
    s.VinylAlways = c.VinylAlways;
    s.TapeVhs = phase >= 2;
    s.TapeDropouts = k % 11 < 4 ? 0.0f : 1.0f;
    // Crackles and dropouts switched off while one still decays.
    s.VinylCrackle = k % 7 < 3 ? 0.0f : 0.9f;
    s.WowPlace = s.FlutterPlace = s.CrushPlace = c.OtherPlace;
    s.TapePlace = c.TapePlace;
    s.VinylPlace = c.VinylPlace;
    int32_t bits[3];
    LoFiPlaceBits(s, bits);
    reference->Setup(s);
    chunked->Setup(s);

    const int32_t frames = ChunkLength(k);
    float inL[16], inR[16], refL[16], refR[16];
    for (int32_t i = 0; i < frames; ++i) {
      inL[i] = Input(n + i, 0, seedIn);
      inR[i] = Input(n + i, 1, seedIn);
      float l = inL[i], r = inR[i];
      reference->TickModulators();
      for (int place = 0; place < 3; ++place) reference->Process(l, r, bits[place]);
      refL[i] = l;
      refR[i] = r;
    }
    float l[16], r[16];
    std::memcpy(l, inL, sizeof l);
    std::memcpy(r, inR, sizeof r);
    if (chunked->BeginChunk(bits, frames)) {
      ++staged;
      for (int place = 0; place < 3; ++place) chunked->ProcessChunk(l, r, frames, place, bits[place]);
    } else {
      ++framewise;
      for (int32_t i = 0; i < frames; ++i) {
        chunked->TickModulators();
        for (int place = 0; place < 3; ++place) chunked->Process(l[i], r[i], bits[place]);
      }
    }
    for (int32_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(SameBits(l[i], refL[i])) << "frame " << n + i << ": " << l[i] << " vs " << refL[i];
      ASSERT_TRUE(SameBits(r[i], refR[i])) << "frame " << n + i << ": " << r[i] << " vs " << refR[i];
    }
    n += frames;
  }
  EXPECT_GT(staged, 0);
  ::testing::Test::RecordProperty("framewise", framewise);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoFiChunkForm,
    ::testing::Values(LoFiCase{"AllAtPre", 48000.0f, 0, 0, 0, false, false, 0.5f},
                      LoFiCase{"AllAtOut96k", 96000.0f, 2, 2, 2, false, false, 0.5f},
                      LoFiCase{"TapePostVinylOut", 48000.0f, 1, 2, 1, false, false, 0.6f},
                      LoFiCase{"TapePreVinylPost44k", 44100.0f, 0, 1, 2, false, false, 1.0f},
                      LoFiCase{"VinylPreTapeOut", 48000.0f, 2, 0, 1, false, false, 0.3f},
                      LoFiCase{"VinylPreTapeOutAlways", 48000.0f, 2, 0, 0, true, true, 0.3f},
                      LoFiCase{"TapePreNoHissVinylOut", 48000.0f, 0, 2, 1, false, false, 0.0f},
                      LoFiCase{"TapePreAlwaysVinylOut", 44100.0f, 0, 2, 2, true, false, 0.8f}),
    [](const ::testing::TestParamInfo<LoFiCase>& info) { return std::string(info.param.Name); });

// Bursts of sound, each followed by a long stretch of exact +0 in which the modules come to rest
// (rings of +0, a crush holding +0, a tape at +0) while a held value, a running dropout or a
// wow switched on again still has to be heard.
TEST(LoFiChunkForm, BurstsIntoSilenceThroughRestingModules) {
  struct Setting {
    int Crush, Tape, Lines;  // places
    bool WowOn, CrushOn;
    float Hiss, Dropouts;
    int64_t WowFrom;  // frame of each 50000 at which wow comes on
    int64_t Burst;    // frames of sound at the start of each 50000
  };
  const Setting settings[] = {{0, 2, 1, false, true, 0.0f, 1.0f, 40000, 1500},
                              {1, 0, 2, true, true, 0.0f, 1.0f, 40000, 1500},
                              {2, 2, 2, false, false, 0.3f, 0.0f, 40000, 1500},
                              {0, 1, 0, true, true, 0.0f, 0.5f, 40000, 1500},
                              // Longer than a ring: the cells a rest must not leave stale hold sound.
                              {1, 1, 0, true, false, 0.0f, 0.0f, 24000, 20000}};
  for (const Setting& set : settings) {
    auto reference = std::make_unique<LoFi>();
    auto chunked = std::make_unique<LoFi>();
    reference->Prepare(48000.0f);
    chunked->Prepare(48000.0f);
    uint32_t seed = 3;
    int64_t n = 0;
    for (int64_t k = 0; n < 150000; ++k) {
      LoFiSettings s;
      const bool burst = n % 50000 < set.Burst;
      s.WowOn = set.WowOn && (n % 50000) > set.WowFrom;
      s.FlutterOn = false;
      s.CrushOn = set.CrushOn;
      s.CrushRate = 2000.0f;
      s.TapeHiss = set.Hiss;
      s.TapeDropouts = set.Dropouts;
      s.TapeOn = (n % 50000) < 30000;
      s.WowPlace = s.FlutterPlace = set.Lines;
      s.CrushPlace = set.Crush;
      s.TapePlace = set.Tape;
      int32_t bits[3];
      LoFiPlaceBits(s, bits);
      reference->Setup(s);
      chunked->Setup(s);
      const int32_t frames = ChunkLength(k);
      float l[16], r[16];
      for (int32_t i = 0; i < frames; ++i) {
        l[i] = burst ? 0.8f * NextNoise(seed) : 0.0f;
        r[i] = burst ? -0.7f * NextNoise(seed) : 0.0f;
      }
      float refL[16], refR[16];
      for (int32_t i = 0; i < frames; ++i) {
        refL[i] = l[i];
        refR[i] = r[i];
        reference->TickModulators();
        for (int place = 0; place < 3; ++place) reference->Process(refL[i], refR[i], bits[place]);
      }
      ASSERT_TRUE(chunked->BeginChunk(bits, frames));
      for (int place = 0; place < 3; ++place) chunked->ProcessChunk(l, r, frames, place, bits[place]);
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(SameBits(l[i], refL[i])) << "frame " << n + i << ": " << l[i] << " vs " << refL[i];
        ASSERT_TRUE(SameBits(r[i], refR[i])) << "frame " << n + i << ": " << r[i] << " vs " << refR[i];
      }
      n += frames;
    }
  }
}

// Modules switched off long enough for their mixes and drive to fade to exactly +0 while the
// signal flows (they then pass it on and only keep their states), switched on again one by one
// (each must sound from the state kept), over plain sound, -0, silence and values no module at
// mix 0 may pass unchanged (huge, infinite, NaN: the last at the end, as it stays in states).
enum class Odd { None, NegativeZeros, Huge, Infinite, NotANumber };

struct PassCase {
  const char* Name;
  float Rate;
  int Place;       // of wow, flutter, crush and tape
  int VinylPlace;  // -1: vinyl off
  bool Vhs, HissAlways;
  Odd Values;
};

class LoFiOffChunkForm : public ::testing::TestWithParam<PassCase> {};

// The states a module keeps while it passes the signal, compared as bits after each chunk (the
// output shows most of them only once the module is on again, some only by chance).
void ExpectSameStates(const LoFi& a, const LoFi& b, int64_t frame) {
  const auto same = [&](const char* what, float x, float y) {
    EXPECT_TRUE(SameBits(x, y)) << what << " at frame " << frame << ": " << x << " vs " << y;
  };
  for (int c = 0; c < 2; ++c) {
    same("tape", a.TapeState[c], b.TapeState[c]);
    same("hiss", a.HissState[c], b.HissState[c]);
    same("dropout", a.DropoutState[c], b.DropoutState[c]);
    same("held", a.Held[c], b.Held[c]);
    EXPECT_EQ(a.HissNoise[c], b.HissNoise[c]) << frame;
    EXPECT_EQ(a.WowZeroRun[c], b.WowZeroRun[c]) << frame;
    EXPECT_EQ(a.FlutterZeroRun[c], b.FlutterZeroRun[c]) << frame;
    EXPECT_EQ(a.WowLine[c].WriteIndex, b.WowLine[c].WriteIndex) << frame;
    EXPECT_EQ(a.FlutterLine[c].WriteIndex, b.FlutterLine[c].WriteIndex) << frame;
  }
  same("envelope", a.Envelope, b.Envelope);
  same("hiss gate", a.HissGate, b.HissGate);
  same("vinyl gate", a.VinylGate, b.VinylGate);
  same("crackle", a.Crackle, b.Crackle);
  same("hold phase", a.HoldPhase, b.HoldPhase);
  EXPECT_EQ(a.CrackleRandomState, b.CrackleRandomState) << frame;
}

TEST_P(LoFiOffChunkForm, PassesTheSignalAndKeepsTheStatesBitForBit) {
  const PassCase& c = GetParam();
  auto reference = std::make_unique<LoFi>();
  auto chunked = std::make_unique<LoFi>();
  reference->Prepare(c.Rate);
  chunked->Prepare(c.Rate);
  const auto at = [&](float seconds) { return int64_t(seconds * c.Rate); };
  const auto within = [&](int64_t n, float from, float to) { return n >= at(from) && n < at(to); };
  uint32_t seed = 7;
  const auto input = [&](int64_t n, int channel) {
    const float noise = NextNoise(seed);
    if (within(n, 0.62f, 0.66f)) return 0.0f;
    if (within(n, 0.66f, 0.7f)) return n % 5 == 0 ? 0.0f : -0.0f;
    float x = (channel ? -0.45f : 0.5f) * noise;
    if (within(n, 0.7f, 0.74f)) x *= 1e-3f;  // quiet: the gates follow it down
    if (n % 613 == 0 || (n + 1) % 613 == 0) {
      switch (c.Values) {
        case Odd::NegativeZeros: x = -0.0f; break;
        case Odd::Huge: x = channel ? -3e35f : 2e30f; break;
        case Odd::Infinite: x = channel ? -INFINITY : INFINITY; break;
        case Odd::NotANumber: if (n > at(1.3f)) x = std::nanf(""); break;
        case Odd::None: break;
      }
    }
    return x;
  };
  int64_t n = 0;
  for (int64_t k = 0; n < at(1.4f); ++k) {
    LoFiSettings s;
    const bool start = n < at(0.1f);
    s.WowOn = start || within(n, 1.0f, 1.05f);
    s.FlutterOn = start || within(n, 1.2f, 1.25f);
    s.CrushOn = start || within(n, 0.9f, 0.95f);
    s.CrushRate = 19000.0f + 1000.0f * float(k % 3);
    s.TapeOn = start || within(n, 1.1f, 1.15f);
    s.TapeHiss = 0.5f;
    s.TapeHissAlways = c.HissAlways;
    s.TapeVhs = c.Vhs;
    s.TapeDropouts = 0.5f;
    s.VinylOn = c.VinylPlace >= 0;
    s.VinylPlace = std::max(c.VinylPlace, 0);
    s.WowPlace = s.FlutterPlace = s.CrushPlace = s.TapePlace = c.Place;
    int32_t bits[3];
    LoFiPlaceBits(s, bits);
    reference->Setup(s);
    chunked->Setup(s);
    const int32_t frames = ChunkLength(k);
    float l[16], r[16], refL[16], refR[16];
    for (int32_t i = 0; i < frames; ++i) {
      refL[i] = l[i] = input(n + i, 0);
      refR[i] = r[i] = input(n + i, 1);
      reference->TickModulators();
      for (int place = 0; place < 3; ++place) reference->Process(refL[i], refR[i], bits[place]);
    }
    if (chunked->BeginChunk(bits, frames)) {
      for (int place = 0; place < 3; ++place) chunked->ProcessChunk(l, r, frames, place, bits[place]);
    } else {
      for (int32_t i = 0; i < frames; ++i) {
        chunked->TickModulators();
        for (int place = 0; place < 3; ++place) chunked->Process(l[i], r[i], bits[place]);
      }
    }
    for (int32_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(SameBits(l[i], refL[i])) << "frame " << n + i << ": " << l[i] << " vs " << refL[i];
      ASSERT_TRUE(SameBits(r[i], refR[i])) << "frame " << n + i << ": " << r[i] << " vs " << refR[i];
    }
    ExpectSameStates(*reference, *chunked, n);
    if (::testing::Test::HasFailure()) return;
    n += frames;
  }
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_TRUE(std::memcmp(reference->WowLine[ch].Buffer.data(), chunked->WowLine[ch].Buffer.data(),
                            reference->WowLine[ch].Buffer.size() * sizeof(float)) == 0);
    EXPECT_TRUE(std::memcmp(reference->FlutterLine[ch].Buffer.data(), chunked->FlutterLine[ch].Buffer.data(),
                            reference->FlutterLine[ch].Buffer.size() * sizeof(float)) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoFiOffChunkForm,
    ::testing::Values(PassCase{"AtPost", 48000.0f, 1, -1, false, false, Odd::None},
                      PassCase{"AtPre44kNegativeZeros", 44100.0f, 0, -1, false, false, Odd::NegativeZeros},
                      PassCase{"AtOut96kHuge", 96000.0f, 2, -1, false, false, Odd::Huge},
                      PassCase{"AtPostInfinite", 48000.0f, 1, -1, false, true, Odd::Infinite},
                      PassCase{"AtPostNotANumber", 48000.0f, 1, -1, false, false, Odd::NotANumber},
                      PassCase{"AtPreVinylOut", 48000.0f, 0, 2, false, false, Odd::NegativeZeros},
                      PassCase{"AtPostVinylPostVhs", 44100.0f, 1, 1, true, false, Odd::None},
                      PassCase{"AtOutVinylPreHissAlways96k", 96000.0f, 2, 0, false, true, Odd::Huge}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.Name); });

// Dropouts and crackles are rare draws: a long run with both at their most, so that dropouts
// start, overlap draws that fall while one runs, and end, and crackles start mid-chunk.
TEST(LoFiChunkForm, DropoutsAndCracklesOverLongRuns) {
  for (const float rate : {44100.0f, 96000.0f}) {
    auto reference = std::make_unique<LoFi>();
    auto chunked = std::make_unique<LoFi>();
    reference->Prepare(rate);
    chunked->Prepare(rate);
    LoFiSettings s;
    s.TapeOn = s.VinylOn = s.CrushOn = true;
    s.TapeVhs = true;
    s.TapeDropouts = 1.0f;
    s.VinylCrackle = 1.0f;
    s.WowPlace = s.FlutterPlace = s.CrushPlace = s.TapePlace = kLoFiPost;
    s.VinylPlace = kLoFiPost;
    int32_t bits[3];
    LoFiPlaceBits(s, bits);
    uint32_t seed = 9;
    int64_t n = 0;
    int32_t dropouts = 0, left = 0;
    for (int64_t k = 0; n < int64_t(6.0f * rate); ++k) {
      s.TapeVhs = (n / int64_t(rate)) % 3 != 2;  // dropouts with and without the VHS click
      reference->Setup(s);
      chunked->Setup(s);
      const int32_t frames = ChunkLength(k);
      float l[16], r[16], refL[16], refR[16];
      for (int32_t i = 0; i < frames; ++i) {
        refL[i] = l[i] = 0.3f * NextNoise(seed);
        refR[i] = r[i] = 0.3f * NextNoise(seed);
        reference->TickModulators();
        for (int place = 0; place < 3; ++place) reference->Process(refL[i], refR[i], bits[place]);
      }
      if (k % 5 == 0) {  // a chunk of no frames between them steps nothing
        ASSERT_TRUE(chunked->BeginChunk(bits, 0));
        for (int place = 0; place < 3; ++place) chunked->ProcessChunk(l, r, 0, place, bits[place]);
      }
      ASSERT_TRUE(chunked->BeginChunk(bits, frames));
      for (int place = 0; place < 3; ++place) chunked->ProcessChunk(l, r, frames, place, bits[place]);
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(SameBits(l[i], refL[i])) << rate << " frame " << n + i << ": " << l[i] << " vs " << refL[i];
        ASSERT_TRUE(SameBits(r[i], refR[i])) << rate << " frame " << n + i << ": " << r[i] << " vs " << refR[i];
      }
      ASSERT_EQ(chunked->DropoutLeft, reference->DropoutLeft) << n;
      ASSERT_EQ(chunked->DropoutRandomState, reference->DropoutRandomState) << n;
      dropouts += reference->DropoutLeft > left;  // one started in this chunk
      left = reference->DropoutLeft;
      n += frames;
    }
    EXPECT_GT(dropouts, 0);
  }
}

struct DelayCase {
  const char* Name;
  float Rate;
  bool PingPong, Bbd, Sync;
  float Feedback;
  bool ExpectRest;
};

class DelayChunkForm : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayChunkForm, MatchesTheReferenceBitForBitThroughRests) {
  const DelayCase& c = GetParam();
  auto reference = std::make_unique<Delay>();
  auto chunked = std::make_unique<Delay>();
  reference->Prepare(c.Rate);
  chunked->Prepare(c.Rate);
  // The host's float mode, in which decaying echoes reach exact zeros.
  const test::ScopedHostFloatMode floatMode(true);
  uint32_t seedIn = 11;
  int64_t n = 0;
  int32_t rested = 0;
  // Long enough for the echoes to die into an exact rest in the silent stretches.
  const int64_t total = int64_t(30.0f * c.Rate);
  for (int64_t k = 0; n < total; ++k) {
    DelaySettings s;
    s.PingPong = c.PingPong;
    s.Bbd = c.Bbd && (n / int64_t(6.0f * c.Rate)) % 2 == 0;
    s.Sync = c.Sync;
    s.Time = 0.05f + 0.01f * float((n / int64_t(12.0f * c.Rate)) % 3);
    s.Feedback = c.Feedback + ((n / int64_t(10.0f * c.Rate)) % 2 ? 0.1f : 0.0f);
    s.HiCut = 5000.0f;
    reference->Setup(s, 120.0);
    chunked->Setup(s, 120.0);
    const int32_t frames = ChunkLength(k);
    float inL[16], inR[16], outL[16], outR[16];
    // Mostly silence with short bursts, so the delay comes to rest and leaves it again.
    const bool burst = (n % int64_t(14.0f * c.Rate)) < 2000;
    for (int32_t i = 0; i < frames; ++i) {
      inL[i] = burst ? 0.5f * NextNoise(seedIn) : 0.0f;
      inR[i] = burst ? 0.4f * NextNoise(seedIn) : 0.0f;
    }
    chunked->ProcessChunk(inL, inR, outL, outR, frames);
    rested += chunked->Rest.Active;
    for (int32_t i = 0; i < frames; ++i) {
      float l, r;
      reference->Process(inL[i], inR[i], l, r);
      EXPECT_TRUE(SameBits(l, outL[i])) << "frame " << n + i << ": " << outL[i] << " vs " << l;
      EXPECT_TRUE(SameBits(r, outR[i])) << "frame " << n + i << ": " << outR[i] << " vs " << r;
    }
    if (::testing::Test::HasFailure()) break;
    n += frames;
  }
  // Whether the echoes settle into an exact rest depends on how the last bits round: where the
  // cases here are known to, they must be found.
  if (c.ExpectRest) {
    EXPECT_GT(rested, 0) << "the delay never came to rest";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayChunkForm,
                         ::testing::Values(DelayCase{"PingPong", 48000.0f, true, false, true, 0.4f, false},
                                           DelayCase{"StereoFree44k", 44100.0f, false, false, false, 0.3f, true},
                                           DelayCase{"BbdSwitching96k", 96000.0f, true, true, false, 0.3f, true},
                                           DelayCase{"HighFeedback", 48000.0f, false, false, true, 0.85f, false}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.Name); });

// The delay's settings moving while its echoes sound. Mode, colouring and sync: 0 off, 1 on,
// 2 switching back and forth (each switch glides, the colouring fades out and snaps to 0).
struct DelayMovesCase {
  const char* Name;
  float Rate;
  int PingPong, Bbd, Sync;
  float Feedback;
  float ShortTime;  // seconds: free times cycle through this, three times it and 50 ms (glides)
  int InputKind;    // 0 steady noise with loud bursts, 1 bursts and silences, 2 huge values then inf and NaN
};

DelaySettings MovedDelaySettings(const DelayMovesCase& c, int64_t n, double& tempo) {
  const auto every = [&c, n](float seconds) { return n / int64_t(seconds * c.Rate); };
  DelaySettings s;
  s.PingPong = c.PingPong == 2 ? every(1.3f) % 2 == 0 : c.PingPong == 1;
  s.Bbd = c.Bbd == 2 ? every(0.9f) % 2 == 0 : c.Bbd == 1;
  s.Sync = c.Sync == 2 ? every(1.7f) % 2 == 0 : c.Sync == 1;
  s.Note = int32_t(3 + every(0.6f) % 6);
  tempo = 97.0 + 31.0 * double(every(1.1f) % 3);
  const float times[3] = {c.ShortTime, 3.0f * c.ShortTime, 0.05f};
  s.Time = times[every(0.45f) % 3];
  s.Feedback = c.Feedback;
  s.LoCut = every(2.3f) % 2 ? 400.0f : 120.0f;
  s.HiCut = every(1.9f) % 2 ? 1500.0f : 6000.0f;
  return s;
}

float MovesInput(const DelayMovesCase& c, int64_t n, int64_t total, uint32_t& seed) {
  const float noise = NextNoise(seed);
  const int64_t second = int64_t(c.Rate);
  switch (c.InputKind) {
    case 0:
      return n % (second / 2) < 300 ? 3.0f * noise : 0.5f * noise;
    case 1:
      return n % (2 * second) < 3000 ? 0.6f * noise : 0.0f;
    default:
      // Huge but finite values the loop recovers from, then inf and NaN in the last stretch.
      if (n % second == 500) return 1e30f;
      if (n % second == 900) return -3e35f;
      if (n > total - second / 4 && n % 997 == 0) return (n / 997) % 2 ? std::numeric_limits<float>::infinity()
                                                                         : std::numeric_limits<float>::quiet_NaN();
      return 0.4f * noise;
  }
}

class DelayChunkMoves : public ::testing::TestWithParam<DelayMovesCase> {};

TEST_P(DelayChunkMoves, MatchesTheReferenceBitForBit) {
  const DelayMovesCase& c = GetParam();
  auto reference = std::make_unique<Delay>();
  auto chunked = std::make_unique<Delay>();
  reference->Prepare(c.Rate);
  chunked->Prepare(c.Rate);
  const test::ScopedHostFloatMode floatMode(true);
  uint32_t seedL = 5, seedR = 9;
  const int64_t total = int64_t(8.0f * c.Rate);
  int64_t n = 0;
  bool nanSeen = false;
  for (int64_t k = 0; n < total; ++k) {
    double tempo = 120.0;
    const DelaySettings s = MovedDelaySettings(c, n, tempo);
    reference->Setup(s, tempo);
    chunked->Setup(s, tempo);
    // Now and then a run longer than a chunk, which the chunk form takes in pieces.
    const int32_t frames = k % 97 == 50 ? 45 : ChunkLength(k);
    float inL[64], inR[64], outL[64], outR[64];
    for (int32_t i = 0; i < frames; ++i) {
      inL[i] = MovesInput(c, n + i, total, seedL);
      inR[i] = c.InputKind == 1 ? -0.7f * inL[i] : MovesInput(c, n + i, total, seedR);
    }
    chunked->ProcessChunk(inL, inR, outL, outR, frames);
    for (int32_t i = 0; i < frames; ++i) {
      float l, r;
      reference->Process(inL[i], inR[i], l, r);
      // A NaN's payload is the compiler's choice of operand order even in the reference form.
      const auto same = [](float a, float b) { return SameBits(a, b) || (std::isnan(a) && std::isnan(b)); };
      ASSERT_TRUE(same(l, outL[i])) << "frame " << n + i << ": " << outL[i] << " vs " << l;
      ASSERT_TRUE(same(r, outR[i])) << "frame " << n + i << ": " << outR[i] << " vs " << r;
    }
    // The count of equal writes a rest waits for, as the reference counts them (until NaNs, whose
    // payloads may differ, are written).
    for (int32_t i = 0; i < frames; ++i) nanSeen = nanSeen || std::isnan(outL[i]) || std::isnan(outR[i]);
    if (nanSeen) {
      n += frames;
      continue;
    }
    ASSERT_EQ(reference->Rest.SameL, chunked->Rest.SameL) << "frame " << n;
    ASSERT_EQ(reference->Rest.SameR, chunked->Rest.SameR) << "frame " << n;
    ASSERT_EQ(reference->Rest.WrittenR, chunked->Rest.WrittenR) << "frame " << n;
    n += frames;
  }
  // Every state the chunk form keeps, as the reference keeps it.
  const auto sameState = [](float a, float b) { return SameBits(a, b) || (std::isnan(a) && std::isnan(b)); };
  EXPECT_TRUE(sameState(reference->Time, chunked->Time));
  EXPECT_TRUE(sameState(reference->Bbd, chunked->Bbd));
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_TRUE(sameState(reference->HiCutState[ch], chunked->HiCutState[ch]));
    EXPECT_TRUE(sameState(reference->LoCutState[ch], chunked->LoCutState[ch]));
    EXPECT_TRUE(sameState(reference->FeedbackValue[ch], chunked->FeedbackValue[ch]));
  }
  EXPECT_TRUE(sameState(reference->BbdL.SmoothedNoise, chunked->BbdL.SmoothedNoise));
  EXPECT_EQ(reference->BbdR.NoiseState, chunked->BbdR.NoiseState);
  EXPECT_EQ(reference->LineL.WriteIndex, chunked->LineL.WriteIndex);
  for (size_t i = 0; i < reference->LineR.Buffer.size(); ++i)
    ASSERT_TRUE(sameState(reference->LineR.Buffer[i], chunked->LineR.Buffer[i])) << "cell " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayChunkMoves,
    ::testing::Values(DelayMovesCase{"EverythingMoves48k", 48000.0f, 2, 2, 2, 0.6f, 0.002f, 0},
                      DelayMovesCase{"PingPongColoured95Feedback44k", 44100.0f, 1, 1, 2, 0.95f, 0.001f, 0},
                      DelayMovesCase{"StereoFreeBursts96k", 96000.0f, 0, 2, 0, 0.95f, 0.003f, 1},
                      // Times shorter than a chunk (reads reaching the chunk's own writes) and
                      // glides across that length.
                      DelayMovesCase{"ShorterThanAChunk", 48000.0f, 2, 2, 0, 0.8f, 0.0001f, 0},
                      DelayMovesCase{"ShorterThanAChunkBursts44k", 44100.0f, 1, 0, 0, 0.4f, 0.00015f, 1},
                      DelayMovesCase{"HugeInfAndNaN", 48000.0f, 2, 2, 2, 0.95f, 0.0001f, 2},
                      DelayMovesCase{"HugeInfAndNaN96k", 96000.0f, 1, 1, 0, 0.5f, 0.002f, 2}),
    [](const ::testing::TestParamInfo<DelayMovesCase>& info) { return std::string(info.param.Name); });

// The set-up runs again only when an input moved; Prepare forgets what it ran with, so the same
// settings at a new rate give the new rate's time.
TEST(DelaySetup, SkipsRepeatsButNotANewRate) {
  Delay delay;
  delay.Prepare(48000.0f);
  DelaySettings s;
  s.Sync = false;
  s.Time = 0.25f;
  delay.Setup(s, 120.0);
  EXPECT_EQ(delay.TimeTarget, 12000.0f);
  EXPECT_EQ(delay.Time, 12000.0f);
  delay.Setup(s, 120.0);
  EXPECT_EQ(delay.TimeTarget, 12000.0f);
  delay.Prepare(96000.0f);
  delay.Setup(s, 120.0);
  EXPECT_EQ(delay.TimeTarget, 24000.0f);
  EXPECT_EQ(delay.Time, 24000.0f);
  // A tempo move reaches a synced time; -0 is an input of its own, not +0.
  s.Sync = true;
  delay.Setup(s, 120.0);
  const float at120 = delay.TimeTarget;
  delay.Setup(s, 60.0);
  EXPECT_EQ(delay.TimeTarget, 2.0f * at120);
  s.Feedback = 0.0f;
  delay.Setup(s, 60.0);
  EXPECT_FALSE(std::signbit(delay.Feedback));
  s.Feedback = -0.0f;
  delay.Setup(s, 60.0);
  EXPECT_TRUE(std::signbit(delay.Feedback));
}

TEST(SlicerChunkForm, GainsMatchTheReferenceOnOffAndAcrossRestarts) {
  Slicer reference, chunked;
  reference.Prepare(48000.0f);
  chunked.Prepare(48000.0f);
  SlicerSettings s;
  int64_t n = 0;
  for (int64_t k = 0; n < 100000; ++k) {
    s.On = (n / 20000) % 2 == 1;
    s.Length = 1 + int32_t(k % 16);
    s.RateChoice = int32_t((n / 7000) % 6);
    // Patterns, depths and gates that make the look-ahead to a quieter step heard.
    const float* pattern = kSlicerPatterns[(n / 9000) % kSlicerPatternCount];
    std::copy(pattern, pattern + kSlicerSteps, s.Levels);
    s.Gate = (n / 30000) % 2 ? 1.0f : 0.6f;
    s.Depth = (n / 11000) % 3 == 2 ? 0.5f : 1.0f;
    reference.Setup(s, 97.0 + double(k % 3));
    chunked.Setup(s, 97.0 + double(k % 3));
    if (k % 900 == 450) {
      reference.Restart();
      chunked.Restart();
    }
    // Now and then an empty chunk, and one longer than the form's own pieces.
    const int32_t frames = k % 97 == 5 ? 100 : k % 89 == 7 ? 0 : ChunkLength(k);
    float gains[100];
    chunked.NextGains(gains, frames);
    for (int32_t i = 0; i < frames; ++i) ASSERT_TRUE(SameBits(gains[i], reference.NextGain())) << "frame " << n + i;
    ASSERT_EQ(chunked.Position, reference.Position);
    n += frames;
  }
}

// As the delay's: the same settings after Prepare at a new rate give the new rate's step.
TEST(SlicerSetup, SkipsRepeatsButNotANewRate) {
  Slicer slicer;
  slicer.Prepare(48000.0f);
  SlicerSettings s;
  slicer.Setup(s, 120.0);
  const double at48k = slicer.Rate;
  EXPECT_GT(at48k, 0.0);
  slicer.Setup(s, 120.0);
  EXPECT_EQ(slicer.Rate, at48k);
  slicer.Prepare(96000.0f);
  slicer.Setup(s, 120.0);
  EXPECT_EQ(slicer.Rate, at48k / 2.0);
  slicer.Setup(s, 60.0);
  EXPECT_EQ(slicer.Rate, at48k / 4.0);
}

// A gain settled on its step (where the chunk form keeps it without stepping), then a tempo so
// fast that one chunk runs round the whole one-step pattern, through the gate, and ends on the
// side of the gate it started on: the gains must still follow every frame's target.
TEST(SlicerChunkForm, AChunkThatRunsRoundThePatternIsNotSettled) {
  for (const double fast : {22680.0, 11000.0, 45000.0}) {
    Slicer reference, chunked;
    reference.Prepare(48000.0f);
    chunked.Prepare(48000.0f);
    SlicerSettings s;
    s.On = true;
    s.Length = 1;
    s.RateChoice = 5;
    s.Levels[0] = 1.0f;
    s.Gate = 0.6f;
    // A standing pattern at a tenth of the step, long enough for the gain to settle.
    reference.Setup(s, 0.0);
    chunked.Setup(s, 0.0);
    reference.LockToHost(0.1 / 8.0);
    chunked.LockToHost(0.1 / 8.0);
    int64_t n = 0;
    int32_t settledChunks = 0;
    for (int64_t k = 0; k < 6000; ++k) {
      if (k == 3000) {
        reference.Setup(s, fast);
        chunked.Setup(s, fast);
      }
      float gains[16];
      chunked.NextGains(gains, 16);
      bool same = true;
      for (int32_t i = 0; i < 16; ++i) {
        const float expected = reference.NextGain();
        same = same && SameBits(gains[i], gains[0]);
        ASSERT_TRUE(SameBits(gains[i], expected)) << fast << " frame " << n + i << ": " << gains[i] << " vs " << expected;
      }
      settledChunks += k < 3000 && same;
      ASSERT_EQ(chunked.Position, reference.Position);
      n += 16;
    }
    EXPECT_GT(settledChunks, 1000);
  }
}

}  // namespace
}  // namespace corvanthe
