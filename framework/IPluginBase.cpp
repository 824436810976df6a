/*
 * Keeps the configuration and host identity, and stores parameter values as consecutive 8-byte
 * doubles in index order. UnserializeParams and CheckState read that layout back after the same
 * length check.
 */
#include "framework/IPluginBase.h"

namespace iplug {

IPluginBase::IPluginBase(const InstanceInfo& info, const Config& config)
    : WebViewEditorDelegate(config.NParams), mConfig(config), mInstanceInfo(info) {
  SetEditorSize(config.EditorWidth, config.EditorHeight);
}

IPluginBase::~IPluginBase() = default;

void IPluginBase::SetHost(const char* hostName, int version) {
  // A null host name is stored as empty text.
  mHostName = hostName ? hostName : "";
  mHostVersion = version;
}

bool IPluginBase::SerializeParams(IByteChunk& chunk) const {
  for (int i = 0; i < NParams(); ++i) {
    const double value = GetParam(i)->Value();
    if (chunk.Put(&value) < 0) return false;
  }
  return true;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos) {
  // The end is computed in 64 bits so that the sum cannot overflow int. For example, startPos 16
  // with 10 parameters needs a chunk of at least 96 bytes.
  const int64_t end = static_cast<int64_t>(startPos) + static_cast<int64_t>(NParams()) * 8;
  if (startPos < 0 || end > chunk.Size()) return -1;
  int pos = startPos;
  for (int i = 0; i < NParams(); ++i) {
    double value = 0.0;
    pos = chunk.Get(&value, pos);
    GetParam(i)->Set(value);
  }
  // Raised only after every value is set, so each handler sees the whole restored state.
  OnParamReset(kPresetRecall);
  return pos;
}

int IPluginBase::CheckState(const IByteChunk& chunk, int startPos) const {
  const int64_t end = static_cast<int64_t>(startPos) + static_cast<int64_t>(NParams()) * 8;
  return startPos < 0 || end > chunk.Size() ? -1 : static_cast<int>(end);
}

void IPluginBase::OnParamReset(EParamSource source) {
  for (int i = 0; i < NParams(); ++i) OnParamChange(i, source, -1);
}

}  // namespace iplug
