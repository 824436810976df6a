// The channel between the main object and its editor page: requests in, answers and events out,
// and the flag that says whether anything sent can reach a page. UI thread only.

#include <exception>

#include "bridge/PageMessage.h"
#include "bridge/PageRequests.h"
#include "plugin/Corvanthe.h"

namespace corvanthe {

void Corvanthe::OnMessageFromWebView(const char* jsonText) {
  if (!jsonText) return;
  NotePageTraffic();
  PageMessageReading reading = ReadPageMessage(jsonText);
  switch (reading.Kind) {
    case PageMessageKind::Request:
      // A page that speaks is a page that listens, even before its load was reported.
      PageReady = true;
      HandlePageRequest(reading.Message.Id, reading.Message.Name, reading.Message.ArgsText);
      break;
    case PageMessageKind::Framework:
      iplug::IPlugInstance::OnMessageFromWebView(jsonText);
      break;
    case PageMessageKind::Refused:
      break;
  }
}

void Corvanthe::HandlePageRequest(int32_t id, const std::string& name, const std::string& argsText) {
  const PageRequestHandler handler = FindPageRequestHandler(name);
  if (!handler) {
    SendReply(id, kUnknownRequestAnswer);
    return;
  }
  PageAnswer answer;
  try {
    answer = handler(*this, PageRequest{id, argsText});
  } catch (const std::exception&) {
    // A failure inside a request (a full disk, no memory) must neither end the program from
    // inside the web view's callback nor leave the page waiting for its answer.
    answer = std::string(kUnknownRequestAnswer);
  }
  if (answer) SendReply(id, *answer);
}

void Corvanthe::SendReply(int32_t id, std::string_view answerJson) {
  if (!PageReady) return;
  EvaluateJavaScript(AnswerScript(id, answerJson));
}

void Corvanthe::SendEvent(std::string_view name, std::string_view payloadJson) {
  if (!PageReady) return;
  EvaluateJavaScript(EventScript(name, payloadJson));
}

void Corvanthe::OnUIOpen() { PageReady = true; }

void Corvanthe::OnUIClose() {
  PageReady = false;
  // The next page starts from nothing: everything it shows must be sent again.
  ResetSentCopies();
}

void Corvanthe::ResetSentCopies() {
  SentParamValues.fill(0.0);
  PushParamStores = ~uint64_t{0};
  SentMoves.clear();
  SentNoteMask[0] = SentNoteMask[1] = ~uint64_t{0};
  SentTableNames = {};
  SentSampleNames = {};
  SentModTargets = {};
  SentMacrosText = "{}";
  SentPresetName = std::string(1, '\x01');
  PlayheadsSent = false;
  ScopeSilent = false;
  SpectrumQuiet = false;
  MeterSilent = false;
}

}  // namespace corvanthe
