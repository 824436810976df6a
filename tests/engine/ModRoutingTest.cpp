/*
 * Checks how modulation is routed through a PlayingHarness: matrix slots, macro links, per-voice
 * targets and the report of moved values. Each test sets base values with Set, routes slots with
 * SetModSlotTarget (matrix row r sits at slot 6 + r) and macro links with SetMacroLink, then runs
 * a tick and reads LiveValues, BaseValues, ModulatedFlags, the voices' VoiceMods or MovedValues.
 * The expectations fix these rules: offsets sum in normalised space and are clamped, base values
 * are left alone, and nothing accumulates from tick to tick. Voice targets become per-voice
 * offsets and leave the live values untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/engine/PlayingHarness.h"

namespace corvanthe {
namespace {

using test::PlayingHarness;

// Fed in as a source reading and as a link amount, to show that both are neutralised.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Matrix row `row` reads the velocity (1 without a voice) times `amount` into `target`.
void VelocitySlot(PlayingHarness& h, int row, int target, float amount) {
  h.Set(param::MatrixSourceParam(row), 0.0f);
  h.Set(param::MatrixAmountParam(row), amount);
  // Matrix rows follow the six fixed slots, so row 0 is slot 6; the SourceValues test exercises
  // slots 0, 4 and 5.
  h->SetModSlotTarget(6 + row, target);
}

// Worked case: a signed slot pair and a half macro on a link of -0.1 give 0.5 - 0.2 + 0.1 + 0.5 x
// -0.1 = 0.35. Choice and pitch targets round the summed value to whole steps, and a toggle
// switches only past 0.5.
TEST(ModRouting, SlotsAndLinksSumInNormalisedSpace) {
  struct Case {
    const char* name;
    int target;
    float base;
    std::vector<float> slots;  // matrix amounts with velocity 1
    float macro;
    float link;
    float expected;
  };
  const Case cases[] = {
      {"slots and a link clamp at the top", param::kFxMix, 0.5f, {0.4f, 0.4f}, 1.0f, 0.3f, 1.0f},
      {"one slot", param::kFxMix, 0.5f, {0.2f}, 0.0f, 0.0f, 0.7f},
      {"signed slots and a half macro", param::kFxMix, 0.5f, {-0.2f, 0.1f}, 0.5f, -0.1f, 0.35f},
      {"a macro at 0 adds nothing", param::kFxMix, 0.5f, {}, 0.0f, -1.0f, 0.5f},
      {"clamped at the bottom", param::kFxMix, 0.1f, {-0.5f}, 0.0f, 0.0f, 0.0f},
      // 2.675 s sits at 0.5 on the skew-3 curve; a quarter more lands at 0.75^3 of the range.
      {"along the skew curve", param::kReverbDecay, 2.675f, {0.25f}, 0.0f, 0.0f,
       0.2f + 19.8f * 0.421875f},
      {"a link moves a choice in whole steps", param::kChordType, 2.0f, {}, 1.0f, 0.5f, 5.0f},
      {"a small link leaves a choice where it is", param::kChordType, 2.0f, {}, 1.0f, 0.05f, 2.0f},
      {"a stepped pitch rounds to the semitone", param::SourceParam(0, param::src::kPitch), 0.0f,
       {}, 1.0f, 0.02f, 1.0f},
      {"a toggle switches past the middle", param::kDelayOn, 0.0f, {}, 1.0f, 0.6f, 1.0f},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h->LastVelocity = 1.0f;
    h.Set(c.target, c.base);
    for (size_t i = 0; i < c.slots.size(); ++i)
      VelocitySlot(h, static_cast<int>(i), c.target, c.slots[i]);
    h.Set(param::kMacro1, c.macro);
    h->SetMacroLink(0, 0, c.target, c.link);
    h.Tick();
    EXPECT_NEAR(h->LiveValues[c.target], c.expected, 1e-4f) << c.name;
    // The tick writes only LiveValues; the value set by the host must survive modulation.
    EXPECT_EQ(h->BaseValues[c.target], c.base) << c.name;
    // A link with the macro at 0 does not mark the target, but a macro above 0 does, even when
    // rounding leaves the value unchanged.
    const bool touched = !c.slots.empty() || c.macro > 0.0f;
    EXPECT_EQ(h->ModulatedFlags[c.target], touched ? 1 : 0) << c.name;
  }
}

// A matrix slot can target a macro. The macro's modulated value, clamped to 0..1, is what scales
// its links: 0.5 + 1 x 1 acts as 1, so FxMix gets 0.5 + 0.2 = 0.7.
TEST(ModRouting, MacroValueIncludesSlotModulation) {
  struct Case {
    const char* name;
    float macroBase;
    float slotAmount;  // Aftertouch source
    float aftertouch;
    float expectedFxMix;
  };
  const Case cases[] = {
      {"a slot pushes the macro above 1: it acts as 1", 0.5f, 1.0f, 1.0f, 0.7f},
      {"a slot pulls the macro to 0: nothing", 0.5f, -1.0f, 1.0f, 0.5f},
      {"a NaN source makes the macro contribute nothing", 0.5f, 1.0f, kNaN, 0.5f},
      {"a macro halfway", 0.5f, 0.0f, 0.0f, 0.6f},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h.Set(param::kFxMix, 0.5f);
    h.Set(param::kMacro1, c.macroBase);
    h.Set(param::MatrixSourceParam(0), 1.0f);  // Aftertouch
    h.Set(param::MatrixAmountParam(0), c.slotAmount);
    h->SetModSlotTarget(6, param::kMacro1);
    h->AftertouchLevel = c.aftertouch;
    // Link 3 of macro 0; any link index works the same.
    h->SetMacroLink(0, 3, param::kFxMix, 0.2f);
    h.Tick();
    EXPECT_NEAR(h->LiveValues[param::kFxMix], c.expectedFxMix, 1e-6f) << c.name;
    EXPECT_GE(h->LiveValues[param::kMacro1], 0.0f) << c.name;
    EXPECT_LE(h->LiveValues[param::kMacro1], 1.0f) << c.name;
  }
}

// Each tick recomputes from the base, so ten ticks still give 0.5 + 0.1 and not 0.5 + 1.0.
TEST(ModRouting, LiveValuesReturnToBaseAndNeverAccumulate) {
  PlayingHarness h;
  h->LastVelocity = 1.0f;
  h.Set(param::kFxMix, 0.5f);
  VelocitySlot(h, 0, param::kFxMix, 0.1f);
  for (int i = 0; i < 10; ++i) h.Tick();
  EXPECT_NEAR(h->LiveValues[param::kFxMix], 0.6f, 1e-6f);
  // A new base value while modulated waits for the tick, which starts from it.
  h->SetParamValue(param::kFxMix, 0.2f);
  EXPECT_NEAR(h->LiveValues[param::kFxMix], 0.6f, 1e-6f);
  h.Tick();
  EXPECT_NEAR(h->LiveValues[param::kFxMix], 0.3f, 1e-6f);
  // Clearing the only slot must restore the base value bit for bit and leave no target counted as
  // touched.
  h->SetModSlotTarget(6, -1);
  h.Tick();
  EXPECT_EQ(h->LiveValues[param::kFxMix], 0.2f);
  EXPECT_EQ(h->ModulatedFlags[param::kFxMix], 0);
  EXPECT_EQ(h->TouchedCount, 0);
}

// A rejected index clears the slot to -1 and does not keep the earlier kVolume. Slots take only
// continuous targets, macros included. Links take choices and toggles but no macros.
TEST(ModRouting, TargetsAreValidatedAndOutOfRangeIndicesIgnored) {
  PlayingHarness h;
  struct SlotCase {
    int slot, index, stored;
  };
  for (const SlotCase& c : {SlotCase{0, param::kFxMix, param::kFxMix},
                            SlotCase{13, param::kMacro8, param::kMacro8},  // continuous
                            SlotCase{1, param::kChordType, -1},            // choice
                            SlotCase{2, param::kFxOn, -1},                 // toggle
                            SlotCase{3, -1, -1}, SlotCase{4, -1000, -1},
                            SlotCase{5, kParamCount, -1}}) {
    h->SetModSlotTarget(c.slot, param::kVolume);
    h->SetModSlotTarget(c.slot, c.index);
    EXPECT_EQ(h->ModSlotTargets[c.slot].load(), c.stored) << c.slot << " " << c.index;
  }
  // Slots run from 0 to 13, so these writes must change nothing; the loop above has already filled
  // every valid slot it tests.
  for (int slot : {-1, 14, 1000}) h->SetModSlotTarget(slot, param::kFxMix);  // ignored

  struct LinkCase {
    int index;
    float amount;
    int storedIndex;
    float storedAmount;
  };
  // Link amounts are clamped to -1..1 and NaN becomes 0; a rejected target still stores the
  // clamped amount.
  for (const LinkCase& c :
       {LinkCase{param::kChordType, 0.5f, param::kChordType, 0.5f},
        LinkCase{param::kFxOn, -2.0f, param::kFxOn, -1.0f},
        LinkCase{param::kMacro1, 0.5f, -1, 0.5f}, LinkCase{param::kMacro8, 0.5f, -1, 0.5f},
        LinkCase{param::kMacro1 - 1, 3.0f, param::kMacro1 - 1, 1.0f},
        LinkCase{-1, 0.5f, -1, 0.5f}, LinkCase{kParamCount, 0.5f, -1, 0.5f},
        LinkCase{param::kFxMix, kNaN, param::kFxMix, 0.0f}}) {
    h->SetMacroLink(7, 15, c.index, c.amount);
    EXPECT_EQ(h->MacroLinkTargets[7][15].load(), c.storedIndex) << c.index;
    EXPECT_EQ(h->MacroLinkAmounts[7][15].load(), c.storedAmount) << c.index;
  }
  // Out-of-range macros and links are ignored. The loop below confirms that nothing leaked into
  // macros 0..6, which were never written.
  for (int macro : {-1, 8}) h->SetMacroLink(macro, 0, param::kFxMix, 1.0f);
  for (int link : {-1, 16}) h->SetMacroLink(0, link, param::kFxMix, 1.0f);
  for (int m = 0; m < 7; ++m) {
    for (int l = 0; l < 16; ++l) EXPECT_EQ(h->MacroLinkTargets[m][l].load(), -1);
  }
  h.Render(64);  // the tick copes with what was stored
}

// Fixes the exact number of per-voice targets, so adding or reclassifying a parameter shows up
// here. Waveform, sub, filter type and envelope times, tune, routing and glide stay global.
TEST(ModRouting, VoiceTargetsAreClassifiedByLayout) {
  int count = 0;
  for (int i = 0; i < kParamCount; ++i) count += IsVoiceTarget(i) ? 1 : 0;
  EXPECT_EQ(count, 104);
  for (int i : {param::SourceParam(0, param::src::kPos), param::SourceParam(7, param::src::kPan),
                param::SourceFilterParam(3, 1, param::filt::kEnv),
                param::SumFilterParam(0, param::filt::kCutoff),
                param::SumFilterParam(1, param::filt::kRes)}) {
    EXPECT_TRUE(IsVoiceTarget(i)) << i;
  }
  for (int i : {-1, 0, param::SourceParam(0, param::src::kWave),
                param::SourceParam(0, param::src::kSub),
                param::SourceFilterParam(0, 0, param::filt::kType),
                param::SourceFilterParam(0, 0, param::filt::kAttack), param::kTune,
                param::kFilterRouting, param::kGlide, kParamCount}) {
    EXPECT_FALSE(IsVoiceTarget(i)) << i;
  }
}

// Velocity 1 times 0.5 on the pitch slot and velocity 0.25 give voice offsets of 24 and 6. With
// the 0.25 link raising the live value to 12, the loud voice's offset falls to 12, because the
// summed pitch stays in range. The quiet voice keeps 6.
TEST(ModRouting, PerVoicePitchRidesOnTheLiveValue) {
  struct Case {
    float link;          // macro link on the same parameter, for all voices
    float live;          // expected live osc1Pitch
    float offsetLoud;    // velocity 1
    float offsetQuiet;   // velocity 0.25
  };
  for (const Case& c : {Case{0.0f, 0.0f, 24.0f, 6.0f}, Case{0.25f, 12.0f, 12.0f, 6.0f}}) {
    PlayingHarness h;
    const int pitch = param::SourceParam(0, param::src::kPitch);
    VelocitySlot(h, 0, pitch, 0.5f);
    h.Set(param::kMacro1, 1.0f);
    h->SetMacroLink(0, 0, pitch, c.link);
    h.Down(60, 1.0f);
    h.Down(64, 0.25f);
    h.Tick();
    EXPECT_EQ(h->VoiceModsActive, 1);
    // The global link moves the live value; velocity goes only into each voice's PitchOffset.
    EXPECT_EQ(h->LiveValues[pitch], c.live);
    const SourceMods& loud = h->Voices[0].VoiceMods.Sources[0];
    const SourceMods& quiet = h->Voices[1].VoiceMods.Sources[0];
    EXPECT_EQ(loud.Mask, source_mod_bit::kPitch);
    EXPECT_EQ(quiet.Mask, source_mod_bit::kPitch);
    EXPECT_EQ(loud.PitchOffset, c.offsetLoud) << c.link;
    EXPECT_EQ(quiet.PitchOffset, c.offsetQuiet) << c.link;
  }
}

// Sum filter 0's cutoff starts at the top, 1 in normalised space. The slot takes it to 0.5, and
// the skew curve maps that to 20 + 19980 x 0.5^4.
TEST(ModRouting, PerVoiceFilterAndDisabledSourceTargets) {
  PlayingHarness h;
  h->LastVelocity = 1.0f;
  VelocitySlot(h, 0, param::SumFilterParam(0, param::filt::kCutoff), -0.5f);
  VelocitySlot(h, 1, param::SourceFilterParam(1, 1, param::filt::kRes), 0.25f);
  VelocitySlot(h, 2, param::SourceParam(2, param::src::kPitch), 0.5f);  // source 3 is off
  h.Down(60, 1.0f);
  h.Tick();
  const VoiceMods& m = h->Voices[0].VoiceMods;
  EXPECT_EQ(m.SumFilters[0].Mask, filter_mod_bit::kCutoff);
  EXPECT_NEAR(m.SumFilters[0].Cutoff, 20.0f + 19980.0f * 0.0625f, 1e-2f);  // 1 - 0.5 = 0.5
  EXPECT_EQ(m.SumFilters[1].Mask, 0);
  EXPECT_EQ(m.SourceFilters[1][1].Mask, filter_mod_bit::kRes);
  EXPECT_FLOAT_EQ(m.SourceFilters[1][1].Res, 0.25f);
  // Source 3 is not playing, so its pitch route sets no mask on any source.
  for (const SourceMods& s : m.Sources) EXPECT_EQ(s.Mask, 0);
  // Live values of voice targets are not touched.
  EXPECT_EQ(h->ModulatedFlags[param::SumFilterParam(0, param::filt::kCutoff)], 0);
  EXPECT_EQ(h->TouchedCount, 0);
}

// JumpLevelPan tells the renderer to jump to the new level and pan instead of gliding. It is set
// on the first modulated tick and again on the first tick after an unmodulated one.
TEST(ModRouting, LevelAndPanModulationFlags) {
  PlayingHarness h;
  h.Down(60, 1.0f);
  h.Tick();
  Voice& v = h->Voices[0];
  v.JumpLevelPan = 0;  // as the renderer leaves it
  VelocitySlot(h, 0, param::SourceParam(0, param::src::kLevel), -0.5f);
  h->ControlTick();  // the tick alone: rendering the chunk consumes the jump
  EXPECT_EQ(v.LevelPanModulated, 1);
  EXPECT_EQ(v.JumpLevelPan, 1);  // the first modulated tick jumps
  // A level of 1 pulled down by 0.5 x velocity 1.
  EXPECT_FLOAT_EQ(v.VoiceMods.Sources[0].Level, 0.5f);
  v.JumpLevelPan = 0;
  h.Tick();
  EXPECT_EQ(v.JumpLevelPan, 0);  // then the renderer glides
  h->SetModSlotTarget(6, -1);
  h.Tick();
  EXPECT_EQ(v.LevelPanModulated, 0);
  EXPECT_EQ(v.JumpLevelPan, 0);
  h.Tick();
  EXPECT_EQ(v.JumpLevelPan, 1);  // a tick after one without
}

// Slot 4 reads envelope 1 of the newest voice, scaled by kEnv1Amount. Each tick uses the level the
// envelope had before that tick advanced it.
TEST(ModRouting, EnvelopeSlotOnAGlobalTargetFollowsTheNewestVoice) {
  PlayingHarness h;
  h.Set(param::kFxMix, 0.2f);
  h.Set(param::kEnv1Amount, 0.5f);
  h.Set(param::kEnv1Attack, 0.05f);
  h->SetModSlotTarget(4, param::kFxMix);
  h.Render(160);
  // With no voice the envelope reads 0, so only the base remains.
  EXPECT_EQ(h->LiveValues[param::kFxMix], 0.2f);  // no voice: 0
  h.Down(60);
  h.Render(800);
  h.Down(62);  // the newest voice, its envelope just starting
  for (int i = 0; i < 20; ++i) {
    const float before = h->Voices[1].Env1.Level;  // as of the previous tick
    h.Tick();
    EXPECT_NEAR(h->LiveValues[param::kFxMix], 0.2f + 0.5f * before, 1e-6f) << i;
  }
  h.Up(60);
  // A released voice is still the newest and keeps driving the value.
  h.Up(62);  // released voices still count
  const float before = h->Voices[1].Env1.Level;
  h.Tick();
  EXPECT_NEAR(h->LiveValues[param::kFxMix], 0.2f + 0.5f * before, 1e-6f);
}

// Calls ModSourceValue directly with an amount of 1. Slot 0 is LFO 1 times its depth, and slots 4
// and 5 are envelopes 1 and 2. Matrix slots pick their source by number: 0 velocity, 1 aftertouch,
// 2 key, 3 smoothed wheel, 5 LFO 2, 8 and 9 the unscaled envelopes. Unknown numbers fall back to
// velocity.
TEST(ModRouting, SourceValues) {
  struct Case {
    const char* name;
    int slot;
    float source;  // matrix source choice (slots 6..13)
    bool withVoice;
    float expected;
  };
  const Case cases[] = {
      {"LFO 1 times its depth", 0, 0, false, 0.5f * 0.25f},
      {"envelope 2 without a voice", 5, 0, false, 0.0f},
      {"envelope 1 times its amount", 4, 0, true, 0.8f * 0.5f},
      {"velocity of the voice", 6, 0, true, 0.9f},
      {"last velocity without a voice", 6, 0, false, 0.3f},
      {"aftertouch", 7, 1, false, 0.4f},
      {"key of note 120 clamps at 1", 8, 2, true, 1.0f},
      {"key of the last note", 8, 2, false, -1.0f},
      {"smoothed mod wheel", 9, 3, false, 0.6f},
      {"LFO 2 unscaled", 10, 5, false, -0.7f},
      {"envelope 2 unscaled", 11, 9, true, 0.2f},
      {"envelope 1 without a voice", 11, 8, false, 0.0f},
      {"an unknown source reads velocity", 12, 12, false, 0.3f},
      {"a negative source reads velocity", 13, -3, false, 0.3f},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h->LfoOutputs[0] = 0.5f;
    h->LfoOutputs[1] = -0.7f;
    h.Set(param::kLfo1Depth, 0.25f);
    h.Set(param::kEnv1Amount, 0.5f);
    h->LastVelocity = 0.3f;
    h->LastNote = 12;
    h->AftertouchLevel = 0.4f;
    h->SmoothedModWheel = 0.6f;
    Voice v;
    v.Note = 120;
    v.Velocity = 0.9f;
    v.Env1.Level = 0.8f;
    v.Env2.Level = 0.2f;
    // The source choice is read from LiveValues, so writing it there is enough without a tick.
    if (c.slot >= 6) {
      h->LiveValues[param::MatrixSourceParam(c.slot - 6)] = c.source;
      h->LiveValues[param::MatrixAmountParam(c.slot - 6)] = 1.0f;
    }
    // Without a voice, velocity falls back to LastVelocity and key to LastNote (note 12 reads -1),
    // while the envelopes read 0.
    EXPECT_FLOAT_EQ(h->ModSourceValue(c.withVoice ? &v : nullptr, c.slot), c.expected) << c.name;
  }
}

// With MovesEnabled, each tick reports the values moved for the newest voice. Unmoved parameters
// read -1, and MovedCount counts the parameters that moved.
TEST(ModRouting, MovedValuesReportAndReturn) {
  PlayingHarness h;
  h->LastVelocity = 1.0f;
  const int pitch = param::SourceParam(0, param::src::kPitch);
  h.Set(param::kFxMix, 0.5f);
  VelocitySlot(h, 0, param::kFxMix, 0.25f);
  VelocitySlot(h, 1, pitch, 0.5f);
  h.Down(60, 0.5f);
  h.Down(64, 1.0f);  // newest: its values are shown
  h->MovesEnabled = 1;
  h.Tick();
  EXPECT_EQ(h->MovesVoice, 1);
  EXPECT_EQ(h->MovedCount, 2);
  // The newest voice has velocity 1, so the slot adds its full 0.25.
  EXPECT_FLOAT_EQ(h->MovedValues[param::kFxMix].load(), 0.75f);  // 0.5 + 0.25 x velocity 1
  EXPECT_FLOAT_EQ(h->MovedValues[pitch].load(), 1.0f);
  EXPECT_EQ(h->MovedValues[param::kVolume].load(), -1.0f);

  // Removing the FxMix route drops that entry back to -1 while the pitch entry stays.
  h->SetModSlotTarget(6, -1);
  h.Tick();
  EXPECT_EQ(h->MovedValues[param::kFxMix].load(), -1.0f);
  EXPECT_EQ(h->MovedCount, 1);

  // Switching the report off resets everything: no voice, every value -1 and every mark cleared.
  h->MovesEnabled = 0;
  h.Tick();
  EXPECT_EQ(h->MovesVoice, -1);
  EXPECT_EQ(h->MovedValues[pitch].load(), -1.0f);
  EXPECT_EQ(h->MovedCount, 0);
  for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(h->MovedValues[i].load(), -1.0f);
  for (int i = 0; i < kParamCount; ++i) ASSERT_EQ(h->MovedMark[i], 0);
}

}  // namespace
}  // namespace corvanthe
