#pragma once
// The plug-in's identity (configuration, host) and its state: parameter values into and out of a
// byte chunk, and the hooks a plug-in overrides to store more.

#include <string>

#include "framework/Config.h"
#include "framework/IByteChunk.h"
#include "framework/InstanceInfo.h"
#include "framework/WebViewEditorDelegate.h"

namespace iplug {

class IPluginBase : public WebViewEditorDelegate {
 public:
  IPluginBase(const InstanceInfo& info, const Config& config);
  ~IPluginBase() override;

  const Config& GetConfig() const { return mConfig; }
  const char* GetPluginName() const { return mConfig.PluginName.c_str(); }
  const char* GetProductName() const { return mConfig.ProductName.c_str(); }
  const char* GetMfrName() const { return mConfig.MfrName.c_str(); }
  int GetPluginVersion() const { return mConfig.VendorVersion; }
  std::string GetPluginVersionStr() const { return VersionToString(mConfig.VendorVersion); }
  int32_t GetUniqueID() const { return mConfig.UniqueID; }
  int32_t GetMfrID() const { return mConfig.MfrID; }
  bool DoesStateChunks() const { return mConfig.StateChunks; }
  EAPI GetAPI() const { return mInstanceInfo.API; }
  const InstanceInfo& GetInstanceInfo() const { return mInstanceInfo; }

  // The host's name and version, as the adapter learnt them.
  void SetHost(const char* hostName, int version);
  const char* GetHostName() const { return mHostName.c_str(); }
  int GetHostVersion() const { return mHostVersion; }

  // Appends every parameter value as a float64 in index order; false when the chunk cannot grow
  // (what was appended before the failure stays).
  bool SerializeParams(IByteChunk& chunk) const;
  // Reads NParams() float64 values from startPos; answers the position after them, or -1 with nothing
  // changed when the chunk is too short. Each value goes through its parameter's constrain step, then
  // OnParamChange(kPresetRecall) is raised for every parameter.
  int UnserializeParams(const IByteChunk& chunk, int startPos);

  // Host state; by default the parameter values alone.
  virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
  virtual int UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }
  // The answer UnserializeState would give for the same chunk, without changing anything: lets an
  // adapter check what follows the state (the VST3 bypass field) before any of it is applied.
  virtual int CheckState(const IByteChunk& chunk, int startPos) const;

  // A parameter changed (any thread but the audio thread unless the source is kHost from processing).
  virtual void OnParamChange(int /*paramIdx*/, EParamSource /*source*/, int /*sampleOffset*/ = -1) {}
  // OnParamChange for every parameter.
  void OnParamReset(EParamSource source);
  // After a host restored the state: every value goes to the editor.
  virtual void OnRestoreState() { SendCurrentParamValuesFromDelegate(); }

 private:
  Config mConfig;
  InstanceInfo mInstanceInfo;
  std::string mHostName;
  int mHostVersion = 0;
};

}  // namespace iplug
