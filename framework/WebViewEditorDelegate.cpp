/*
 * Connects the editor delegate to a web page in both directions. Outgoing values and messages
 * become script calls to the page's functions. JSON that the page posts is parsed, checked field
 * by field and turned into delegate calls. AttachWebView installs the key-listener script and
 * becomes the view's listener. The view then reports that it is ready, where the init function
 * usually loads the page, and that content has loaded, where the parameter list goes out before
 * OnUIOpen. CloseWindow and the destructor detach the listener before the view goes, so no
 * callback reaches a half-destroyed delegate.
 */
#include "framework/WebViewEditorDelegate.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Base64.h"

namespace iplug {

namespace {

using Json = nlohmann::json;

// "%f": six decimals, always with a full stop.
std::string FixedSix(double value) {
  // 400 characters hold any finite double in fixed notation: up to 309 integer digits, a sign, the
  // point and six decimals. std::to_chars ignores the locale, so no comma appears.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

// A number as it reads back after being printed with six decimals.
double RoundTripSixDecimals(double value) {
  // Example: 0.1234567 prints as "0.123457" and parses back as 0.123457, so the list carries
  // values exactly as six-decimal text would give them.
  const std::string text = FixedSix(value);
  double parsed = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  return parsed;
}

bool ReadInt(const Json& object, const char* key, int& value) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  // Both integer kinds narrow to int and refuse anything outside its range, so 3000000000 fails
  // instead of wrapping to a negative index.
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT_MAX)) return false;
    value = static_cast<int>(v);
    return true;
  }
  return false;
}

bool ReadNumber(const Json& object, const char* key, double& value) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return false;
  value = it->get<double>();
  return true;
}

// Missing boolean fields take the fallback; a field of another type makes the message invalid.
bool ReadOptionalBool(const Json& object, const char* key, bool& value) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  value = it->get<bool>();
  return true;
}

bool ReadByte(const Json& object, const char* key, uint8_t& value) {
  int v = 0;
  // Example: 256 or -1 fail, so a byte from the page always fits uint8_t.
  if (!ReadInt(object, key, v) || v < 0 || v > 255) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

const char* TypeName(IParam::EParamType type) {
  switch (type) {
    case IParam::kTypeBool: return "bool";
    case IParam::kTypeEnum: return "enum";
    case IParam::kTypeInt: return "int";
    default: return "float";
  }
}

// AttachWebView installs this as a user script. It forwards key-down and key-up as "SKPFUI"
// messages unless a text input has focus, so typing in a field stays in the page.
constexpr char kKeyListenerScript[] =
    "(function() {\n"
    "  function iplugSendKey(e, isUp) {\n"
    "    var focused = document.activeElement;\n"
    "    if (focused && focused.type == \"text\") return;\n"
    "    IPlugSendMsg({\"msg\": \"SKPFUI\", \"keyCode\": e.keyCode, \"utf8\": e.key, \"S\": e.shiftKey,\n"
    "                  \"C\": e.ctrlKey, \"A\": e.altKey, \"isUp\": isUp});\n"
    "  }\n"
    "  document.addEventListener(\"keydown\", function(e) { iplugSendKey(e, false); });\n"
    "  document.addEventListener(\"keyup\", function(e) { iplugSendKey(e, true); });\n"
    "})();\n";

}  // namespace

WebViewEditorDelegate::WebViewEditorDelegate(int nParams) : IEditorDelegate(nParams) {}

WebViewEditorDelegate::~WebViewEditorDelegate() {
  // No OnUIClose here: the derived plug-in is already gone.
  if (mWebView) mWebView->SetListener(nullptr);
}

void WebViewEditorDelegate::AttachWebView(std::unique_ptr<IWebView> view) {
  // Closing first runs OnUIClose for the old page, so the plug-in sees the close before the new
  // view opens.
  if (mWebView) CloseWindow();
  mWebView = std::move(view);
  if (!mWebView) return;
  mWebView->SetListener(this);
  mWebView->AddUserScript(kKeyListenerScript);
  // Bounds are applied now if the editor already has a size; otherwise the first resize applies
  // them.
  UpdateWebViewBounds();
}

void WebViewEditorDelegate::CloseWindow() {
  if (!mWebView) return;
  // Detaching before reset keeps the dying view from calling back into this delegate.
  mWebView->SetListener(nullptr);
  mWebView.reset();
  // The page is gone: whatever is sent from now on would be lost until a new page has loaded.
  OnUIClose();
}

void WebViewEditorDelegate::OnParentWindowResize(int width, int height) {
  SetEditorSize(width, height);
  UpdateWebViewBounds();
}

void WebViewEditorDelegate::SetEditorScale(float scale) {
  // The check rejects zero, negative and NaN scales (NaN fails scale > 0) and infinite ones. An
  // unchanged scale is also skipped, so the view is not laid out again for nothing.
  if (!(scale > 0.0f) || !std::isfinite(scale) || scale == mEditorScale) return;
  mEditorScale = scale;
  UpdateWebViewBounds();
}

void WebViewEditorDelegate::UpdateWebViewBounds() {
  // A zero-sized editor is not pushed to the view; the bounds are in editor pixels, with the scale
  // passed beside them.
  if (mWebView && GetEditorWidth() > 0 && GetEditorHeight() > 0) {
    mWebView->SetWebViewBounds(0.0f, 0.0f, static_cast<float>(GetEditorWidth()),
                               static_cast<float>(GetEditorHeight()), mEditorScale);
  }
}

void WebViewEditorDelegate::LoadFile(const std::string& path) {
  if (mWebView) mWebView->LoadFile(path);
}

void WebViewEditorDelegate::LoadURL(const std::string& url) {
  if (mWebView) mWebView->LoadURL(url);
}

void WebViewEditorDelegate::EvaluateJavaScript(const std::string& script) {
  // The count rises even without a view, so PageTrafficCount reflects every script sent.
  ++mPageTraffic;
  if (mWebView) mWebView->EvaluateJavaScript(script);
}

void WebViewEditorDelegate::OnWebViewReady() {
  // With no init function set, the view stays empty until LoadFile or LoadURL is called.
  if (mEditorInitFunc) mEditorInitFunc();
}

void WebViewEditorDelegate::OnWebContentLoaded() {
  const std::string list = BuildParameterList();
  // The list travels as an arbitrary message with tag kParameterListMsgTag (-1), reaching the page
  // through SAMFD. It is sent before OnUIOpen, so the page knows the parameters before anything
  // the open triggers arrives.
  SendArbitraryMsgFromDelegate(kParameterListMsgTag, static_cast<int>(list.size()), list.data());
  OnUIOpen();
}

void WebViewEditorDelegate::OnMessageFromWebView(const char* jsonText) {
  if (!jsonText) return;
  // Parsing here throws no exceptions: malformed text yields a discarded value that is not an
  // object. Such text is therefore dropped like any non-object message.
  const Json message = Json::parse(jsonText, nullptr, false);
  if (!message.is_object()) return;
  const auto msgIt = message.find("msg");
  if (msgIt == message.end() || !msgIt->is_string()) return;
  const std::string& kind = msgIt->get_ref<const std::string&>();

  if (kind == "SPVFUI") {
    int paramIdx = 0;
    double value = 0.0;
    // All three checks must pass: an index with no parameter, such as NParams itself, is dropped
    // instead of reaching the host.
    if (ReadInt(message, "paramIdx", paramIdx) && ReadNumber(message, "value", value) && GetParam(paramIdx)) {
      SendParameterValueFromUI(paramIdx, value);
    }
  } else if (kind == "BPCFUI" || kind == "EPCFUI") {
    int paramIdx = 0;
    if (!ReadInt(message, "paramIdx", paramIdx) || !GetParam(paramIdx)) return;
    if (kind == "BPCFUI") {
      BeginInformHostOfParamChangeFromUI(paramIdx);
    } else {
      EndInformHostOfParamChangeFromUI(paramIdx);
    }
  } else if (kind == "SAMFUI") {
    int msgTag = 0;
    int ctrlTag = 0;
    if (!ReadInt(message, "msgTag", msgTag) || !ReadInt(message, "ctrlTag", ctrlTag)) return;
    std::vector<uint8_t> data;
    const auto dataIt = message.find("data");
    if (dataIt != message.end()) {
      // "data" may be absent, which gives an empty payload. If present, it must be a string that
      // decodes as base64, or the whole message is dropped.
      if (!dataIt->is_string() || !Base64Decode(dataIt->get_ref<const std::string&>(), data)) return;
    }
    SendArbitraryMsgFromUI(msgTag, ctrlTag, static_cast<int>(data.size()), data.empty() ? nullptr : data.data());
  } else if (kind == "SMMFUI") {
    IMidiMsg msg;
    // Each of the three bytes must be present and within 0..255; any other field of msg keeps its
    // constructed value.
    if (ReadByte(message, "statusByte", msg.mStatus) && ReadByte(message, "dataByte1", msg.mData1) &&
        ReadByte(message, "dataByte2", msg.mData2)) {
      SendMidiMsgFromUI(msg);
    }
  } else if (kind == "SKPFUI") {
    int keyCode = 0;
    if (!ReadInt(message, "keyCode", keyCode)) return;
    std::string text;
    const auto textIt = message.find("utf8");
    if (textIt != message.end()) {
      if (!textIt->is_string()) return;
      text = textIt->get<std::string>();
    }
    bool shift = false, control = false, alt = false, isUp = false;
    // Missing modifier or isUp fields stay false, but a present field of another type, e.g. "S":
    // 1, drops the key.
    if (!ReadOptionalBool(message, "S", shift) || !ReadOptionalBool(message, "C", control) ||
        !ReadOptionalBool(message, "A", alt) || !ReadOptionalBool(message, "isUp", isUp)) {
      return;
    }
    const IKeyPress key(text, MapPageKeyCode(keyCode), shift, control, alt);
    if (isUp) {
      OnKeyUp(key);
    } else {
      OnKeyDown(key);
    }
  }
}

bool WebViewEditorDelegate::OnKeyDown(const IKeyPress& key) {
  if (key.VK != kVK_SPACE) return false;
  // Space is forwarded as a key-down to the window holding the view; without a view it is still
  // reported as handled.
  if (mWebView) mWebView->PostKeyToParentWindow(kVK_SPACE, false);
  return true;
}

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  const IParam* param = GetParam(paramIdx);
  if (!param) return;
  // The page always receives a normalised value; a plain one is converted by the parameter's own
  // mapping.
  const double normalizedValue = normalized ? value : param->ToNormalized(value);
  EvaluateJavaScript("SPVFD(" + std::to_string(paramIdx) + ", " + FixedSix(normalizedValue) + ")");
  IEditorDelegate::SendParameterValueFromDelegate(paramIdx, value, normalized);
}

void WebViewEditorDelegate::SendParameterValuesFromDelegate(const std::vector<ParamTuple>& changes) {
  std::string script;
  for (const ParamTuple& change : changes) {
    if (!GetParam(change.idx)) continue;
    // Example: changes for 2 and 5 give "SPVFD(2, 0.250000);SPVFD(5, 1.000000)", one evaluation
    // instead of two.
    if (!script.empty()) script += ';';
    script += "SPVFD(" + std::to_string(change.idx) + ", " + FixedSix(change.value) + ")";
  }
  if (!script.empty()) EvaluateJavaScript(script);
  for (const ParamTuple& change : changes) IEditorDelegate::SendParameterValueFromDelegate(change.idx, change.value, true);
}

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double normalizedValue) {
  EvaluateJavaScript("SCVFD(" + std::to_string(ctrlTag) + ", " + FixedSix(normalizedValue) + ")");
}

void WebViewEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData) {
  // A null pointer or non-positive size sends an empty string with size 0, so the page never gets
  // a size without data.
  const std::string data = (pData && dataSize > 0) ? Base64Encode(pData, static_cast<size_t>(dataSize)) : "";
  EvaluateJavaScript("SCMFD(" + std::to_string(ctrlTag) + ", " + std::to_string(msgTag) + ", " +
                     std::to_string(data.empty() ? 0 : dataSize) + ", '" + data + "')");
}

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) {
  const std::string data = (pData && dataSize > 0) ? Base64Encode(pData, static_cast<size_t>(dataSize)) : "";
  // The page gets the base64 length plus one, or 0 for no data; e.g. a 4-character text is
  // announced as 5.
  const size_t length = data.empty() ? 0 : data.size() + 1;
  EvaluateJavaScript("SAMFD(" + std::to_string(msgTag) + ", " + std::to_string(length) + ", '" + data + "')");
}

void WebViewEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg) {
  EvaluateJavaScript("SMMFD(" + std::to_string(msg.mStatus) + ", " + std::to_string(msg.mData1) + ", " +
                     std::to_string(msg.mData2) + ")");
  IEditorDelegate::SendMidiMsgFromDelegate(msg);
}

bool WebViewEditorDelegate::EditorResizeFromUI(int width, int height, bool needsPlatformResize) {
  // The base class decides what the host is told; the view's bounds then follow the editor size,
  // and the result is always true.
  IEditorDelegate::EditorResizeFromUI(width, height, needsPlatformResize);
  UpdateWebViewBounds();
  return true;
}

std::string WebViewEditorDelegate::BuildParameterList() const {
  Json params = Json::array();
  for (int i = 0; i < NParams(); ++i) {
    const IParam& param = *GetParam(i);
    Json entry = Json::object();
    entry["id"] = i;
    entry["name"] = param.GetName();
    entry["type"] = TypeName(param.Type());
    // Bounds and default go through the six-decimal round trip, so a minimum of 0.0000004 is
    // listed as 0.
    entry["min"] = RoundTripSixDecimals(param.GetMin());
    entry["max"] = RoundTripSixDecimals(param.GetMax());
    entry["default"] = RoundTripSixDecimals(param.GetDefault());
    entry["display_type"] = static_cast<int>(param.GetDisplayType());
    entry["rate"] = "control";
    params.push_back(std::move(entry));
  }
  Json list = Json::object();
  list["id"] = "params";
  list["params"] = std::move(params);
  // Names are UTF-8 by contract; a broken one must not stop the list.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* WebViewEditorDelegate::GetKeyListenerScript() { return kKeyListenerScript; }

}  // namespace iplug
