/*
 * Tests the editor's live feeds (level meter, oscilloscope and spectrum) by filling the plug-in's
 * rings and meter accumulators directly, then calling the send methods or OnIdle and parsing the
 * __corvEvent scripts they emit. FeedPage plays the part of block processing: each Feed call
 * pushes frames into the scope ring and a mono mix into the spectrum ring, and adds one peak and
 * sum-of-squares entry per channel, so a later SendMeter, SendScope or SendSpectrum sees exactly
 * that signal. SpectrumAnalyzer is also driven alone, for its transform, band placement, per-call
 * fall and bands above Nyquist. Events are checked for content and for going out once after
 * silence and not again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/BandAnalyzer.h"
#include "tests/bridge/BridgeHarness.h"

namespace corvanthe {
namespace {

using Json = nlohmann::json;
using test::EditorHarness;

// The payloads of one event kind among the scripts.
std::vector<Json> Payloads(const std::vector<std::string>& scripts, const std::string& name) {
  std::vector<Json> payloads;
  // A script counts only when it starts with this head (rfind at position 0 is a prefix test); the
  // payload is what lies between the head and the last character, taken as the closing
  // parenthesis, so __corvEvent('meter',{...}) yields {...}.
  const std::string head = "__corvEvent('" + name + "',";
  for (const std::string& script : scripts)
    if (script.rfind(head, 0) == 0) payloads.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
  return payloads;
}

struct FeedPage : EditorHarness {
  explicit FeedPage(double rate = 48000.0) : EditorHarness(iplug::kAPIVST3, rate, 64) {
    // Discarding every script after the first idle tick means each test's TakeScripts sees only
    // what that test caused.
    LoadPage();
    plug->OnIdle();  // the first state goes out
    TakeScripts();
  }
  // Feeds the meter and rings as block processing would with this stereo signal.
  void Feed(const std::vector<float>& left, const std::vector<float>& right) {
    // Peaks are of absolute values and sums are of squares, per channel, over the whole call; the
    // accumulators get a single entry covering all frames, as one block would deliver them.
    float peak[2] = {0, 0}, sum[2] = {0, 0};
    for (size_t i = 0; i < left.size(); ++i) {
      peak[0] = std::max(peak[0], std::abs(left[i]));
      peak[1] = std::max(peak[1], std::abs(right[i]));
      sum[0] += left[i] * left[i];
      sum[1] += right[i] * right[i];
      plug->ScopeRing.Push({left[i], right[i]});
      // The spectrum ring takes the mean of both channels, so equal channels reach it at their own
      // amplitude.
      plug->SpectrumRing.Push(0.5f * (left[i] + right[i]));
    }
    plug->MeterAccumulators.Add(peak[0], sum[0], peak[1], sum[1], int32_t(left.size()));
  }
};

std::vector<float> Sine(double hz, double amplitude, int frames, double rate = 48000.0) {
  std::vector<float> out(static_cast<size_t>(frames));
  // Sample i is amplitude × sin(2π·hz·i/rate), starting at zero phase.
  for (int i = 0; i < frames; ++i) out[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

TEST(PageFeeds, MeterReadsAKnownSineThenSilenceOnce) {
  FeedPage page;
  page.plug->ScopeMode = kScopeOff;
  // 960 frames of 1 kHz at 48 kHz are exactly 20 cycles, so peak and RMS come out exact.
  const std::vector<float> half = Sine(1000.0, 0.5, 960);
  const std::vector<float> full = Sine(1000.0, 1.0, 960);
  page.Feed(half, full);
  page.plug->SendMeter();
  std::vector<Json> meters = Payloads(page.TakeScripts(), "meter");
  ASSERT_EQ(meters.size(), 1u);
  // Levels are in tenths of a decibel: 0.5 is -6.02 dB, rounded to -60, and full scale reads 0.
  EXPECT_EQ(meters[0]["peak"], Json::parse("[-60,0]"));
  // A sine's RMS is its peak over the square root of two: 3 dB below.
  EXPECT_EQ(meters[0]["rms"], Json::parse("[-90,-30]"));

  // Silence after sound: one event at the floor, then none.
  page.Feed(std::vector<float>(960, 0.0f), std::vector<float>(960, 0.0f));
  page.plug->SendMeter();
  page.plug->SendMeter();
  meters = Payloads(page.TakeScripts(), "meter");
  ASSERT_EQ(meters.size(), 1u);
  // -1200 is -120 dB, the floor every silent reading takes.
  EXPECT_EQ(meters[0].dump(), R"({"peak":[-1200,-1200],"rms":[-1200,-1200]})");
  // A tiny non-zero signal, about -120 dB on the left only, again brings exactly one event after
  // the silent stretch.
  page.Feed(std::vector<float>(10, 0.000001f), std::vector<float>(10, 0.0f));
  page.plug->SendMeter();
  EXPECT_EQ(Payloads(page.TakeScripts(), "meter").size(), 1u);
}

TEST(PageFeeds, ScopeSendsTheNewestWindowClampedAndSilenceOnce) {
  FeedPage page;
  // 600 frames against a 512-frame window keep frames 88 to 599; left rises 0.001 a frame, right
  // is -2 throughout to test clamping.
  std::vector<float> left(600), right(600);
  for (int i = 0; i < 600; ++i) {
    left[size_t(i)] = float(i) / 1000.0f;
    right[size_t(i)] = -2.0f;
  }
  left[599] = 1.5f;
  page.Feed(left, right);
  page.plug->SendScope();
  std::vector<Json> scopes = Payloads(page.TakeScripts(), "scope");
  ASSERT_EQ(scopes.size(), 1u);
  ASSERT_EQ(scopes[0]["l"].size(), 512u);
  ASSERT_EQ(scopes[0]["r"].size(), 512u);
  EXPECT_EQ(scopes[0]["l"][0], int(std::round(88 / 1000.0f * 32767.0f)));  // frame 88 is the oldest kept
  // Samples clamp to ±1 before scaling by 32767, so 1.5 reads 32767 and -2 reads -32767, never
  // -32768.
  EXPECT_EQ(scopes[0]["l"][511], 32767);
  EXPECT_EQ(scopes[0]["r"][0], -32767);

  // A short tick shifts the window by what arrived.
  page.Feed({0.5f, -1.0f}, {0.0f, 0.0f});
  page.plug->SendScope();
  scopes = Payloads(page.TakeScripts(), "scope");
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0]["l"][509], 32767);
  // The two new frames land at 510 and 511 and frame 599's 32767 moves back to 509; 0.5 × 32767 =
  // 16383.5 rounds up to 16384.
  EXPECT_EQ(scopes[0]["l"][510], 16384);
  EXPECT_EQ(scopes[0]["l"][511], -32767);

  page.plug->SendScope();  // nothing arrived: no event
  EXPECT_TRUE(Payloads(page.TakeScripts(), "scope").empty());
  // A full window of zeros changes the picture and is sent; the 100 zeros after it leave it silent
  // and send nothing, so only one event is seen.
  page.Feed(std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f));
  page.plug->SendScope();
  page.Feed(std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f));
  page.plug->SendScope();
  scopes = Payloads(page.TakeScripts(), "scope");
  ASSERT_EQ(scopes.size(), 1u);
  for (const Json& v : scopes[0]["l"]) ASSERT_EQ(v, 0);
}

// Fills Real and Imag in place with seeded random values, keeps a double copy, and checks every
// seventh bin of the in-place Transform against the sum of x[n]·e^(−2πikn/2048).
TEST(PageFeeds, TransformMatchesADirectFourierSum) {
  SpectrumAnalyzer analyzer;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::complex<double>> input(2048);
  for (int i = 0; i < 2048; ++i) {
    analyzer.Real[size_t(i)] = uniform(random);
    analyzer.Imag[size_t(i)] = uniform(random);
    input[size_t(i)] = {analyzer.Real[size_t(i)], analyzer.Imag[size_t(i)]};
  }
  analyzer.Transform();
  double worst = 0.0;
  for (int k = 0; k < 2048; k += 7) {
    std::complex<double> sum = 0.0;
    for (int n = 0; n < 2048; ++n) sum += input[size_t(n)] * std::polar(1.0, -2.0 * std::numbers::pi * double(k) * n / 2048.0);
    worst = std::max(worst, std::abs(sum - std::complex<double>(analyzer.Real[size_t(k)], analyzer.Imag[size_t(k)])));
  }
  // Unscaled: bins of random input are about 36 in size; single precision keeps them to 1e-3.
  EXPECT_LT(worst, 2e-3);
}

TEST(PageFeeds, AOneKilohertzSinePeaksInItsBand) {
  SpectrumAnalyzer analyzer;
  const std::vector<float> sine = Sine(1000.0, 1.0, 2048);
  analyzer.Push(sine.data(), 2048);
  // The second argument, 1.5, is the most a band may fall in decibels per Analyze call, as the
  // next test shows.
  analyzer.Analyze(48000.0f, 1.5f);
  const auto& bands = analyzer.Bands();
  const int peak = int(std::max_element(bands.begin(), bands.end()) - bands.begin());
  // Centre 20 * 1000^(b / 159) Hz is nearest 1 kHz at band 90.
  EXPECT_EQ(peak, 90);
  EXPECT_NEAR(bands[90], 0.0f, 1.5f);  // a full-scale sine reads about 0 dB
  // Bands 60 and 130 sit near 271 Hz and 5.7 kHz, far enough from the tone to lie below -40 dB.
  EXPECT_LT(bands[60], -40.0f);
  EXPECT_LT(bands[130], -40.0f);
}

TEST(PageFeeds, BandsFallSlowlyAndHoldWithoutNewSamples) {
  SpectrumAnalyzer analyzer;
  const std::vector<float> sine = Sine(1000.0, 1.0, 2048);
  analyzer.Push(sine.data(), 2048);
  analyzer.Analyze(48000.0f, 1.5f);
  const float loud = analyzer.Bands()[90];
  // Analyze with nothing pushed since the last call leaves the bands as they were.
  analyzer.Analyze(48000.0f, 1.5f);
  EXPECT_EQ(analyzer.Bands()[90], loud);  // nothing new: no fall
  const std::vector<float> silence(2048, 0.0f);
  // Silence lets band 90 fall by exactly the 1.5 dB limit rather than dropping to the floor at
  // once.
  analyzer.Push(silence.data(), 2048);
  analyzer.Analyze(48000.0f, 1.5f);
  EXPECT_FLOAT_EQ(analyzer.Bands()[90], loud - 1.5f);
}

TEST(PageFeeds, HighBandsWithoutBinsSinkToTheFloorAtLowRates) {
  SpectrumAnalyzer analyzer;
  std::vector<float> noise(2048);
  uint32_t x = 1;
  for (float& v : noise) {
    // A linear congruential step seeded at 1; reading the state as signed 32 bits times 2^-31
    // spreads it over [-1, 1).
    x = 1664525u * x + 1013904223u;
    v = float(int32_t(x)) * 0x1p-31f;
  }
  analyzer.Push(noise.data(), 2048);
  // At 22.05 kHz the top bin is 11025 Hz, which the band formula reaches near band 145; band 150
  // is already about 13.5 kHz, so bands 150 to 159 have no bins and read the -120 dB floor.
  analyzer.Analyze(22050.0f, 1.5f);
  // Band 0 at 48 kHz has no bin inside: it reads between bins 0 and 1; here all low bands sound.
  EXPECT_GT(analyzer.Bands()[0], -120.0f);
  EXPECT_GT(analyzer.Bands()[100], -60.0f);
  for (int b = 150; b < 160; ++b) EXPECT_EQ(analyzer.Bands()[size_t(b)], -120.0f) << b;
}

TEST(PageFeeds, SpectrumEverySecondTickWithoutScopeUnlessAsked) {
  FeedPage page;
  Corvanthe& plug = *page.plug;
  // Meter off and spectrum mode without the scope, so only spectrum events can appear.
  plug.MeterOn = false;
  plug.ScopeMode = kScopeSpectrum;
  plug.ScopeInSpectrum = false;
  std::vector<std::string> names;
  for (int tick = 0; tick < 4; ++tick) {
    page.Feed(Sine(440.0, 0.5, 960), Sine(440.0, 0.5, 960));
    plug.OnIdle();
    for (const std::string& s : page.TakeScripts()) names.push_back(s.substr(0, s.find(',')));
  }
  // The first state tick was tick 1: ticks 2 and 4 carry the spectrum.
  EXPECT_EQ(names, (std::vector<std::string>{"__corvEvent('spectrum'", "__corvEvent('spectrum'"}));

  // With the scope shown beside the spectrum, a scope event goes out on every tick that brought
  // samples and a spectrum on every second tick.
  plug.ScopeInSpectrum = true;
  names.clear();
  for (int tick = 0; tick < 2; ++tick) {
    page.Feed(Sine(440.0, 0.5, 960), Sine(440.0, 0.5, 960));
    plug.OnIdle();
    for (const std::string& s : page.TakeScripts()) names.push_back(s.substr(0, s.find(',')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"__corvEvent('scope'", "__corvEvent('spectrum'", "__corvEvent('scope'"}));

  // Wave mode: one scope for the single fed tick and no spectrum, even on a spectrum tick.
  plug.ScopeMode = kScopeWave;
  page.Feed(Sine(440.0, 0.5, 960), Sine(440.0, 0.5, 960));
  plug.OnIdle();
  plug.OnIdle();
  const std::vector<std::string> scripts = page.TakeScripts();
  EXPECT_EQ(Payloads(scripts, "scope").size(), 1u);  // the second tick had nothing new
  EXPECT_TRUE(Payloads(scripts, "spectrum").empty());
}

TEST(PageFeeds, QuietSpectrumIsSentOnceAfterSound) {
  FeedPage page;
  Corvanthe& plug = *page.plug;
  page.Feed(Sine(1000.0, 1.0, 2048), Sine(1000.0, 1.0, 2048));
  plug.SendSpectrum();
  std::vector<Json> spectra = Payloads(page.TakeScripts(), "spectrum");
  ASSERT_EQ(spectra.size(), 1u);
  ASSERT_EQ(spectra[0]["db"].size(), 160u);
  // Spectrum values are tenths of a decibel like the meter's, so above -20 means band 90 reads
  // within 2 dB of full scale.
  EXPECT_GT(spectra[0]["db"][90].get<int>(), -20);
  int events = 0;
  for (int k = 0; k < 120; ++k) {
    page.Feed(std::vector<float>(2048, 0.0f), std::vector<float>(2048, 0.0f));
    plug.SendSpectrum();
    const std::vector<Json> now = Payloads(page.TakeScripts(), "spectrum");
    events += int(now.size());
    if (!now.empty()) spectra = now;
  }
  // Falling 1.5 dB a call from about 0 dB takes about 80 calls; then one quiet event, then none.
  EXPECT_LT(events, 100);
  // -1195 allows rounding just above the -1200 floor, within half a decibel of -120 dB.
  for (const Json& v : spectra[0]["db"]) EXPECT_LE(v.get<int>(), -1195);
  // One more silent call after the quiet event sends nothing.
  page.Feed(std::vector<float>(2048, 0.0f), std::vector<float>(2048, 0.0f));
  plug.SendSpectrum();
  EXPECT_TRUE(Payloads(page.TakeScripts(), "spectrum").empty());
}

}  // namespace
}  // namespace corvanthe
