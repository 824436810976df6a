// The page's parameter requests: values set in parameter units from a normalised position, and the
// gestures around a drag. An id that no parameter has is answered true and changes nothing.

#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "engine/params/ParamTable.h"
#include "plugin/Corvanthe.h"

namespace corvanthe {

namespace {

int ParamIndexArg(const PageArgs& args) { return FindParam(args.ArgString(0).c_str()); }

}  // namespace

PageAnswer HandleSetParam(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  const int index = ParamIndexArg(args);
  if (index < 0) return "true";
  const float position = static_cast<float>(args.ArgNumber(1, 0.0));
  const double value = FromNormalized(kParamSpecs[index], position);
  iplug::IParam& param = *plug.GetParam(index);
  plug.SendParameterValueFromUI(index, param.ToNormalized(value));
  // What the page set is what it shows: the next push must not echo it back.
  plug.SentParamValues[static_cast<size_t>(index)] = param.GetNormalized();
  return "true";
}

PageAnswer HandleGestureBegin(Corvanthe& plug, const PageRequest& request) {
  const int index = ParamIndexArg(PageArgs(request.ArgsText));
  if (index >= 0) plug.BeginInformHostOfParamChangeFromUI(index);
  return "true";
}

PageAnswer HandleGestureEnd(Corvanthe& plug, const PageRequest& request) {
  const int index = ParamIndexArg(PageArgs(request.ArgsText));
  if (index >= 0) plug.EndInformHostOfParamChangeFromUI(index);
  return "true";
}

}  // namespace corvanthe
