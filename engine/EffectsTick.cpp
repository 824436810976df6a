// The effect units' control-tick set-ups (slicer, delay, reverb, ensemble and chorus, phaser; the
// lo-fi's comes earlier in the tick). Their settings are read from the live values only when
// those may have moved; a tick on the same settings and tempo runs only what moves on by itself
// (the reverb's wobble, the oscillators' pull back onto their circles, the phaser's sweep), which
// is all a full set-up would change.

#include <cstring>

#include "engine/EffectSettings.h"
#include "engine/Engine.h"

namespace corvanthe {

void Engine::TickEffects(bool liveStill) {
  const float tempo = EffectiveTempo();
  const bool still = liveStill && std::memcmp(&tempo, &TickSettings.Tempo, sizeof tempo) == 0;
  TickSettings.Tempo = tempo;
  if (still) {
    Slicer.SetupStill();
    Reverb.AdvanceStill(TickSettings.Reverb, BusResting);
    // Ensemble.AdvanceStill and Chorus.AdvanceStill, side by side.
    RenormaliseTogether(Ensemble.LfoSlow, Ensemble.LfoFast, Chorus.Lfo);
  } else {
    RestingPlan = {};  // the delay's targets follow the tempo
    if (!liveStill) {
      TickSettings.Slicer = ReadSlicerSettings(LiveValues);
      TickSettings.Delay = ReadDelaySettings(LiveValues);
      TickSettings.Reverb = ReadReverbSettings(LiveValues);
      TickSettings.Ensemble = ReadEnsembleSettings(LiveValues);
      TickSettings.Phaser = ReadPhaserSettings(LiveValues);
    }
    Slicer.Setup(TickSettings.Slicer, tempo);
    Delay.Setup(TickSettings.Delay, tempo);  // runs again only when an input moved
    Reverb.Setup(TickSettings.Reverb);
    Ensemble.Setup(TickSettings.Ensemble);
    Chorus.Setup(TickSettings.Ensemble);
  }
  // A resting phaser's sweep moves on; its coefficients wait for it to wake.
  if (BusResting) {
    Phaser.AdvanceSweep(TickSettings.Phaser);
  } else {
    Phaser.Setup(TickSettings.Phaser);
  }
}

}  // namespace corvanthe
