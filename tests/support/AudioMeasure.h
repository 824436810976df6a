#pragma once
// Measurements shared by every test that renders audio.

#include <cstddef>
#include <span>
#include <vector>

namespace corvanthe::test {

double Rms(std::span<const float> x);
double Peak(std::span<const float> x);
double Mean(std::span<const float> x);
// Largest absolute difference between neighbouring samples (clicks show up here).
double MaxStep(std::span<const float> x);
// True when every sample is finite and none is a denormal.
bool AllFiniteNormal(std::span<const float> x);
// Pitch in Hz from the mean spacing of rising zero crossings; 0 when fewer than two.
double ZeroCrossingPitch(std::span<const float> x, double sampleRate);
// Amplitude of the component at hz: a Hann-windowed correlation with that one frequency.
double ToneMagnitude(std::span<const float> x, double sampleRate, double hz);
// The frequency within spanCents of guessHz where ToneMagnitude peaks, found to a small part of
// a cent: for a decaying or inharmonic tone whose fundamental is roughly known.
double PeakFrequencyNear(std::span<const float> x, double sampleRate, double guessHz, double spanCents);
// Index of the first sample whose magnitude exceeds threshold; -1 when none.
long Onset(std::span<const float> x, double threshold);
// Magnitude spectrum (Hann window) of the first power-of-two length samples; size length/2+1.
std::vector<double> MagnitudeSpectrum(std::span<const float> x, size_t length);
double ToDb(double linear);
// Mean power spectrum (Hann windows, half overlapping) over every whole window of x; size length/2+1.
// For noise: an estimate of the power per bin whose shape, not scale, is meant to be compared.
std::vector<double> AveragedPowerSpectrum(std::span<const float> x, size_t length);
// Sum of a power spectrum's bins whose centre frequency lies in [lowHz, highHz).
double BandPower(std::span<const double> power, double sampleRate, double lowHz, double highHz);
// Power of x in 20 Hz..20 kHz, in dB: the share of that band in its spectrum (bins no wider
// than binHz) times the mean square, so renders at different rates and lengths compare.
double AudibleLevelDb(std::span<const float> x, double sampleRate, double binHz);
// The same for the band lowHz..highHz.
double BandLevelDb(std::span<const float> x, double sampleRate, double lowHz, double highHz, double binHz);
// Reverberation time in seconds: the slope of the backward-integrated energy decay between
// fromDb and toDb (both negative), extrapolated to a 60 dB fall. 0 when the decay never
// reaches toDb.
double DecayTime60(std::span<const float> x, double sampleRate, double fromDb = -5.0,
                   double toDb = -25.0);
// DecayTime60 of the part of x in lowHz..highHz: the energy in that band of 20 ms (Hann, half
// overlapping) windows in place of the samples' energy.
double BandDecayTime60(std::span<const float> x, double sampleRate, double lowHz, double highHz,
                       double fromDb = -5.0, double toDb = -25.0);
// Seconds until a swelling tone first comes within belowDb of where it ends: the RMS over 10 ms
// windows against the RMS of the last 100 ms of x. 0 for silence.
double BuildUpTime(std::span<const float> x, double sampleRate, double belowDb = 10.0);

// Fourier-series coefficients of one period (the whole span is one cycle of N samples), found by
// direct correlation: x[t] = cosine[0] + sum over n of sine[n] sin(2 pi n t / N) + cosine[n]
// cos(2 pi n t / N). Harmonics 0..maxHarmonic (at most N / 2 - 1).
struct CycleHarmonics {
  std::vector<double> sine;
  std::vector<double> cosine;
};
CycleHarmonics MeasureHarmonics(std::span<const float> cycle, size_t maxHarmonic);

}  // namespace corvanthe::test
