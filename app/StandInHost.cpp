/*
 * Creates the plug-in as an app instance and registers this object for its callbacks.
 * InitStandaloneHost resets parameters and processor at 44100 Hz and activates the plug-in; only
 * then should ProcessHostBlock run blocks.
 */
#include "app/StandInHost.h"

namespace corvanthe::app {

namespace {

iplug::InstanceInfo AppInstanceInfo() {
  iplug::InstanceInfo info;
  info.API = iplug::kAPIAPP;
  return info;
}

}  // namespace

StandInHost::StandInHost() : mPlug(MakePlug(AppInstanceInfo())) { mPlug->SetHostCallbacks(this); }

// Unregisters before mPlug is destroyed, so the plug-in keeps no pointer to this host.
StandInHost::~StandInHost() { mPlug->SetHostCallbacks(nullptr); }

bool StandInHost::InitStandaloneHost() {
  mPlug->SetHost("standalone", mPlug->GetPluginVersion());
  mPlug->OnParamReset(iplug::kReset);
  mPlug->ResetProcessor(44100.0, kHostBlockSize);
  mPlug->OnActivate(true);
  return true;
}

void StandInHost::ProcessHostBlock(iplug::sample* left, iplug::sample* right) {
  iplug::sample* outputs[2] = {left, right};
  // Null inputs: the block carries no input audio.
  mPlug->ProcessBuffers(nullptr, outputs, kHostBlockSize);
}

}  // namespace corvanthe::app
