/*
 * Owns one plug-in's parameters and gives the editor-facing hooks their base behaviour. Values
 * from the framework and from the editor both end in OnParamChangeUI, tagged with their source.
 * Every parameter counts its stores in this object's counter, which ParamStoreCount reads.
 */
#include "framework/IEditorDelegate.h"

#include <algorithm>

namespace iplug {

IEditorDelegate::IEditorDelegate(int nParams) {
  // A negative count gives no parameters.
  const int count = std::max(nParams, 0);
  mParams.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    mParams.push_back(std::make_unique<IParam>());
    // The parameters die with the delegate, so this pointer to its counter never outlives what it
    // points at.
    mParams.back()->CountStoresIn(&mParamStores);
  }
}

IEditorDelegate::~IEditorDelegate() = default;

IParam* IEditorDelegate::GetParam(int paramIdx) {
  return (paramIdx >= 0 && paramIdx < NParams()) ? mParams[static_cast<size_t>(paramIdx)].get() : nullptr;
}

const IParam* IEditorDelegate::GetParam(int paramIdx) const {
  return (paramIdx >= 0 && paramIdx < NParams()) ? mParams[static_cast<size_t>(paramIdx)].get() : nullptr;
}

void IEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double /*value*/, bool /*normalized*/) {
  // The base ignores value and normalized and only notifies the hook; an out-of-range index is
  // dropped.
  if (GetParam(paramIdx)) OnParamChangeUI(paramIdx, kDelegate);
}

void IEditorDelegate::SendParameterValuesFromDelegate(const std::vector<ParamTuple>& changes) {
  // Each change goes through the virtual single-value sender, so an editor that overrides only
  // that sender still sees batches.
  for (const ParamTuple& change : changes) SendParameterValueFromDelegate(change.idx, change.value, true);
}

void IEditorDelegate::SendCurrentParamValuesFromDelegate() {
  std::vector<ParamTuple> values;
  values.reserve(mParams.size());
  for (int i = 0; i < NParams(); ++i) values.push_back({i, mParams[static_cast<size_t>(i)]->GetNormalized()});
  SendParameterValuesFromDelegate(values);
}

void IEditorDelegate::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  IParam* param = GetParam(paramIdx);
  if (!param) return;
  // Stores first, so the hook reads the new value; an index out of range does neither.
  param->SetNormalized(normalizedValue);
  OnParamChangeUI(paramIdx, kUI);
}

bool IEditorDelegate::EditorResizeFromUI(int width, int height, bool /*needsPlatformResize*/) {
  SetEditorSize(width, height);
  return true;
}

void IEditorDelegate::SetEditorSize(int width, int height) {
  mEditorWidth = std::max(width, 0);
  mEditorHeight = std::max(height, 0);
}

}  // namespace iplug
