#include "platform/RemoteWebView.h"

#include "platform/ProcessTree.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvanthe::platform {

namespace {

using iplug::EditorMessage;

// The descriptor number the editor finds its end of the socket under.
constexpr int kEditorSocketFd = 3;

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// The host's environment, with the display scale left to us: the editor draws in the host's
// pixels and applies the scale it is told itself.
std::vector<std::string> EditorEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("GDK_SCALE=", 0) == 0 || entry.rfind("GDK_DPI_SCALE=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.emplace_back("GDK_SCALE=1");
  return env;
}

}  // namespace

std::unique_ptr<RemoteWebView> RemoteWebView::Start(const Launch& launch, std::string& error) {
  if (launch.Program.empty() || access(launch.Program.c_str(), X_OK) != 0) {
    error = "the editor program is missing: " + launch.Program;
    return nullptr;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::string("no socket for the editor: ") + std::strerror(errno);
    return nullptr;
  }
  const std::vector<std::string> args = {launch.Program,
                                         "--socket", std::to_string(kEditorSocketFd),
                                         "--parent", std::to_string(launch.ParentWindow),
                                         "--width", std::to_string(launch.Width),
                                         "--height", std::to_string(launch.Height),
                                         "--scale", Number(launch.Scale)};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = EditorEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec for the copy, so the editor keeps exactly this one descriptor.
  posix_spawn_file_actions_adddup2(&actions, ends[1], kEditorSocketFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The editor must not inherit a host's blocked or ignored signals (SIGTERM, SIGPIPE handling).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, launch.Program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    error = std::string("the editor did not start: ") + std::strerror(spawned);
    return nullptr;
  }
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<RemoteWebView>(new RemoteWebView(ends[0], pid));
}

RemoteWebView::~RemoteWebView() {
  mListener = nullptr;
  EndProcess();
  CancelDialogs();
}

void RemoteWebView::CancelDialogs() {
  // Taken first: a completion may ask for the next dialog, which is then answered at once.
  std::map<uint32_t, CompletionHandler> open;
  open.swap(mPendingDialogs);
  for (auto& [id, completion] : open)
    if (completion) completion({});
}

void RemoteWebView::EndProcess() {
  if (mFd >= 0) {
    close(mFd);
    mFd = -1;
  }
  if (mPid <= 0) return;
  const auto end = std::chrono::steady_clock::now() + kExitLimit;
  while (waitpid(mPid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      // Its web engine's processes would outlive it: they go first.
      KillDescendantsOf(mPid);
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  mPid = -1;
}

void RemoteWebView::MarkGone() {
  if (mGone) return;
  mGone = true;
  mPendingResults.clear();
  // A stuck editor is ended with its web engine's processes; one that has ended already is collected.
  if (mPid > 0) {
    KillDescendantsOf(mPid);
    kill(mPid, SIGKILL);
  }
  EndProcess();
  CancelDialogs();
}

bool RemoteWebView::Pump() {
  if (mGone) return false;
  char buffer[65536];
  while (true) {
    const ssize_t got = recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      mReader.Append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of stream or an error: the editor has gone. What it sent before still counts.
    mGone = true;
    break;
  }
  iplug::EditorFrame frame;
  while (mReader.Next(frame)) {
    switch (frame.Type) {
      case EditorMessage::kReady:
        if (mListener) mListener->OnWebViewReady();
        break;
      case EditorMessage::kLoaded:
        if (mListener) mListener->OnWebContentLoaded();
        break;
      case EditorMessage::kPageMessage:
        if (mListener) mListener->OnMessageFromWebView(frame.Payload.c_str());
        break;
      case EditorMessage::kScriptResult: {
        size_t offset = 0;
        uint32_t id = 0;
        if (!iplug::ReadU32(frame.Payload, offset, id)) break;
        const auto it = mPendingResults.find(id);
        if (it == mPendingResults.end()) break;
        CompletionHandler completion = std::move(it->second);
        mPendingResults.erase(it);
        if (completion) completion(frame.Payload.substr(offset));
        break;
      }
      case EditorMessage::kFileDialogResult: {
        size_t offset = 0;
        uint32_t id = 0;
        if (!iplug::ReadU32(frame.Payload, offset, id)) break;
        const auto it = mPendingDialogs.find(id);
        if (it == mPendingDialogs.end()) break;
        CompletionHandler completion = std::move(it->second);
        mPendingDialogs.erase(it);
        if (completion) completion(frame.Payload.substr(offset));
        break;
      }
      default:
        break;  // unknown messages from a newer editor are skipped
    }
    // A listener may have closed the editor from inside a callback.
    if (mFd < 0) return false;
  }
  if (mReader.IsBroken()) mGone = true;
  if (mGone) {
    mGone = false;
    MarkGone();
    return false;
  }
  return true;
}

void RemoteWebView::Send(EditorMessage type, const std::string& payload) {
  if (mGone || mFd < 0) return;
  const std::string frame = iplug::EncodeEditorFrame(type, payload);
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + kWriteLimit;
  while (sent < frame.size()) {
    const ssize_t n = send(mFd, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p = {mFd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    break;
  }
  // An editor that does not take what it is sent in time is not answering: it is ended.
  if (sent < frame.size()) MarkGone();
}

void RemoteWebView::LoadFile(const std::string& path) { Send(EditorMessage::kLoadFile, path); }
void RemoteWebView::LoadURL(const std::string& url) { Send(EditorMessage::kLoadURL, url); }
void RemoteWebView::LoadHTML(const std::string& html) { Send(EditorMessage::kLoadHTML, html); }
void RemoteWebView::AddUserScript(const std::string& script) { Send(EditorMessage::kAddUserScript, script); }

void RemoteWebView::EvaluateJavaScript(const std::string& script, CompletionHandler completion) {
  uint32_t id = 0;
  if (completion) {
    id = mNextRequestId++;
    if (id == 0) id = mNextRequestId++;
    mPendingResults[id] = std::move(completion);
  }
  std::string payload;
  iplug::AppendU32(payload, id);
  payload += script;
  Send(EditorMessage::kEvaluate, payload);
}

void RemoteWebView::SetWebViewBounds(float x, float y, float width, float height, float scale) {
  std::string payload;
  for (const float v : {x, y, width, height, scale}) iplug::AppendF32(payload, v);
  Send(EditorMessage::kSetBounds, payload);
}

void RemoteWebView::ShowFileDialog(const iplug::FileDialogRequest& request, CompletionHandler completion) {
  if (mGone || mFd < 0) {
    if (completion) completion({});
    return;
  }
  uint32_t id = mNextDialogId++;
  if (id == 0) id = mNextDialogId++;
  mPendingDialogs[id] = std::move(completion);
  // An editor that cannot take the request is ended, which answers the dialog as cancelled.
  Send(EditorMessage::kShowFileDialog, iplug::EncodeFileDialogRequest(id, request));
}

void RemoteWebView::PostKeyToParentWindow(int keyCode, bool isUp) {
  std::string payload;
  iplug::AppendU32(payload, static_cast<uint32_t>(keyCode));
  payload.push_back(isUp ? 1 : 0);
  Send(EditorMessage::kPostKey, payload);
}

}  // namespace corvanthe::platform
