#include "editor/EditorProcess.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include "framework/EditorWire.h"
#include "platform/gtk/FileChooser.h"
#include "platform/ProcessTree.h"
#include "platform/gtk/GtkWebView.h"

namespace corvanthe::editor {

namespace {

using iplug::EditorMessage;

// Tests only: when set, every file dialog is answered by itself with the next of these
// newline-separated paths once the dialog is up (none left, or an empty line: Cancel), through the
// dialog as a user would fill it in.
constexpr char kScriptedChoicesVariable[] = "CORVANTHE_TEST_FILE_CHOICES";
constexpr guint kScriptedAnswerIntervalMilliseconds = 50;
constexpr int kScriptedAnswerTries = 60;

// How long the web engine's processes get to end when asked before they are killed: short, as the
// host waits for the editor to end.
constexpr std::chrono::milliseconds kWebProcessGrace{100};

// Ends the editor now, with the web engine's processes: left alone they would outlive it, and a web
// process busy with a backlog of scripts goes on running them until the engine's own watchdog
// kills it. There is nothing to save.
[[noreturn]] void EndEditor() {
  platform::EndDescendants(kWebProcessGrace);
  _exit(0);
}

// Watches the socket for the plug-in's end closing, from the first moment and whatever the main
// loop is busy with (starting the display, the web view, a long script), and ends the editor then.
// It only waits for the hang-up and never reads, so the main loop still gets every byte.
void WatchForClosedSocket(int fd) {
  std::thread([fd] {
    pollfd p = {fd, POLLRDHUP, 0};
    while (true) {
      const int ready = poll(&p, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
    EndEditor();
  }).detach();
}

// The top-level window that holds an X11 window (the host's editor window lives inside one); 0
// when there is none or the window has gone.
Window TopLevelOf(Window window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  gdk_x11_display_error_trap_push(display);
  Window found = 0;
  for (int depth = 0; depth < 64 && window; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) {
      found = window;
      break;
    }
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

bool ReadNumber(const std::string& text, double low, double high, double& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) return false;
  value = v;
  return true;
}

class Editor : public iplug::IWebViewListener {
 public:
  Editor(const EditorOptions& options, GMainLoop* loop) : mOptions(options), mLoop(loop) {
    if (const char* choices = std::getenv(kScriptedChoicesVariable)) {
      mScripted = true;
      std::string all = choices;
      for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find('\n', start), all.size());
        mScriptedChoices.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
  }
  ~Editor() override {
    while (!mDialogs.empty()) Answer(*mDialogs.front(), {});
    if (mWatch) g_source_remove(mWatch);
    mView.reset();
    if (mWindow) gtk_widget_destroy(mWindow);
  }

  void Open() {
    mWindow = mOptions.ParentWindow ? gtk_plug_new(static_cast<Window>(mOptions.ParentWindow))
                                    : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(mWindow), "Corvanthe");
    g_signal_connect(mWindow, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Editor*>(data);
                       // The host's window went away (or the window was closed): the view goes
                       // before the widgets it lives in.
                       self->mView.reset();
                       self->mWindow = nullptr;
                       g_main_loop_quit(self->mLoop);
                     }),
                     this);
    mView = std::make_unique<platform::GtkWebView>();
    mView->FocusOnClick();
    gtk_container_add(GTK_CONTAINER(mWindow), mView->GetWidget());
    ApplyBounds(0, 0, static_cast<float>(mOptions.Width), static_cast<float>(mOptions.Height),
                static_cast<float>(mOptions.Scale));
    mView->SetListener(this);
    mWatch = g_unix_fd_add(mOptions.SocketFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           +[](int, GIOCondition, gpointer data) -> gboolean {
                             auto* self = static_cast<Editor*>(data);
                             if (self->ReadSocket()) return G_SOURCE_CONTINUE;
                             self->mWatch = 0;
                             g_main_loop_quit(self->mLoop);
                             return G_SOURCE_REMOVE;
                           },
                           this);
    gtk_widget_show_all(mWindow);
    // Hosts do not speak the embedding protocol that would map us: show the window ourselves.
    if (mOptions.ParentWindow) {
      if (GdkWindow* window = gtk_widget_get_window(mWindow)) gdk_window_show(window);
    }
  }

  bool HasView() const { return mView != nullptr; }

  void OnWebViewReady() override { Send(EditorMessage::kReady, {}); }
  void OnWebContentLoaded() override { Send(EditorMessage::kLoaded, {}); }
  void OnMessageFromWebView(const char* jsonText) override { Send(EditorMessage::kPageMessage, jsonText); }

 private:
  // False once the plug-in's end has closed.
  bool ReadSocket() {
    char buffer[65536];
    while (true) {
      const ssize_t got = recv(mOptions.SocketFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        mReader.Append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return false;
    }
    iplug::EditorFrame frame;
    while (mReader.Next(frame)) Handle(frame);
    return !mReader.IsBroken();
  }

  // A file dialog the plug-in asked for, shown modal to the editor's window while the main loop
  // keeps running (the page goes on drawing, the socket is still read).
  struct OpenDialog {
    Editor* Owner = nullptr;
    uint32_t Id = 0;
    platform::FileChooserRequest Request;
    GtkWidget* Dialog = nullptr;
    std::string ScriptedChoice;
    guint ScriptTimer = 0;
    int ScriptTries = 0;
  };

  void ShowFileDialog(const std::string& payload) {
    uint32_t id = 0;
    iplug::FileDialogRequest wire;
    if (!iplug::DecodeFileDialogRequest(payload, id, wire) || !mWindow) {
      if (id != 0) SendDialogResult(id, {});
      return;
    }
    auto open = std::make_unique<OpenDialog>();
    open->Owner = this;
    open->Id = id;
    open->Request = std::move(wire);
    open->Dialog = platform::NewFileChooser(GTK_WINDOW(mWindow), open->Request);
    gtk_window_set_modal(GTK_WINDOW(open->Dialog), TRUE);
    g_signal_connect(open->Dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                       auto* dialog = static_cast<OpenDialog*>(data);
                       const std::string path = response == GTK_RESPONSE_ACCEPT
                                                    ? platform::AcceptedPath(dialog->Dialog, dialog->Request)
                                                    : std::string();
                       dialog->Owner->Answer(*dialog, path);
                     }),
                     open.get());
    // Our window is embedded: the window manager keeps the dialog above the host's own window.
    gtk_widget_realize(open->Dialog);
    if (mOptions.ParentWindow) {
      if (const Window top = TopLevelOf(static_cast<Window>(mOptions.ParentWindow))) {
        GdkWindow* window = gtk_widget_get_window(open->Dialog);
        if (window && GDK_IS_X11_WINDOW(window))
          XSetTransientForHint(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), top);
      }
    }
    gtk_window_present(GTK_WINDOW(open->Dialog));
    OpenDialog* shown = open.get();
    mDialogs.push_back(std::move(open));
    if (mScripted) {
      if (!mScriptedChoices.empty()) {
        shown->ScriptedChoice = mScriptedChoices.front();
        mScriptedChoices.pop_front();
      }
      shown->ScriptTimer = g_timeout_add(kScriptedAnswerIntervalMilliseconds, &Editor::ScriptedAnswerTick, shown);
    }
  }

  // Fills the dialog in with the scripted choice until it shows it (a chooser may ignore a choice
  // while it still reads its folder), then accepts.
  static gboolean ScriptedAnswerTick(gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    const std::string& path = open->ScriptedChoice;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->Dialog);
    bool ready = false;
    if (!path.empty()) {
      if (open->Request.Save) {
        gchar* folder = g_path_get_dirname(path.c_str());
        gchar* name = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
      } else {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
      if (gchar* shown = gtk_file_chooser_get_filename(chooser)) {
        ready = path == shown;
        g_free(shown);
      }
    }
    if (!path.empty() && !ready && ++open->ScriptTries < kScriptedAnswerTries) return G_SOURCE_CONTINUE;
    open->ScriptTimer = 0;
    gtk_dialog_response(GTK_DIALOG(open->Dialog), path.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }

  // Sends the dialog's answer and closes it.
  void Answer(OpenDialog& open, const std::string& path) {
    SendDialogResult(open.Id, path);
    if (open.ScriptTimer) g_source_remove(open.ScriptTimer);
    open.ScriptTimer = 0;
    GtkWidget* dialog = open.Dialog;
    for (auto it = mDialogs.begin(); it != mDialogs.end(); ++it) {
      if (it->get() == &open) {
        mDialogs.erase(it);
        break;
      }
    }
    gtk_widget_destroy(dialog);
  }

  void SendDialogResult(uint32_t id, const std::string& path) {
    std::string payload;
    iplug::AppendU32(payload, id);
    payload += path;
    Send(EditorMessage::kFileDialogResult, payload);
  }

  void Handle(const iplug::EditorFrame& frame) {
    if (frame.Type == EditorMessage::kShowFileDialog) {
      ShowFileDialog(frame.Payload);
      return;
    }
    if (!mView) return;
    switch (frame.Type) {
      case EditorMessage::kLoadFile: mView->LoadFile(frame.Payload); break;
      case EditorMessage::kLoadURL: mView->LoadURL(frame.Payload); break;
      case EditorMessage::kLoadHTML: mView->LoadHTML(frame.Payload); break;
      case EditorMessage::kAddUserScript: mView->AddUserScript(frame.Payload); break;
      case EditorMessage::kEvaluate: {
        size_t offset = 0;
        uint32_t id = 0;
        if (!iplug::ReadU32(frame.Payload, offset, id)) break;
        const std::string script = frame.Payload.substr(offset);
        if (id == 0) {
          mView->EvaluateJavaScript(script);
        } else {
          mView->EvaluateJavaScript(script, [this, id](const std::string& result) {
            std::string payload;
            iplug::AppendU32(payload, id);
            payload += result;
            Send(EditorMessage::kScriptResult, payload);
          });
        }
        break;
      }
      case EditorMessage::kSetBounds: {
        size_t offset = 0;
        float v[5] = {};
        for (float& f : v)
          if (!iplug::ReadF32(frame.Payload, offset, f)) return;
        ApplyBounds(v[0], v[1], v[2], v[3], v[4]);
        break;
      }
      case EditorMessage::kPostKey: {
        size_t offset = 0;
        uint32_t code = 0;
        if (iplug::ReadU32(frame.Payload, offset, code) && offset < frame.Payload.size())
          mView->PostKeyToParentWindow(static_cast<int>(code), frame.Payload[offset] != 0);
        break;
      }
      default:
        break;
    }
  }

  // The host measures in its display's pixels: the window takes the scaled size and the page is
  // zoomed by the scale.
  void ApplyBounds(float x, float y, float width, float height, float scale) {
    if (!(scale > 0.0f) || !std::isfinite(scale) || !std::isfinite(width) || !std::isfinite(height)) return;
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    gtk_widget_set_size_request(mView->GetWidget(), w, h);
    gtk_window_resize(GTK_WINDOW(mWindow), w, h);
    mView->SetWebViewBounds(x * scale, y * scale, static_cast<float>(w), static_cast<float>(h), 1.0f);
    mView->SetZoom(scale);
  }

  void Send(EditorMessage type, const std::string& payload) {
    if (mBroken) return;
    const std::string frame = iplug::EncodeEditorFrame(type, payload);
    size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t n = send(mOptions.SocketFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // The plug-in has gone; the read side will end the loop.
        mBroken = true;
        return;
      }
    }
  }

  EditorOptions mOptions;
  GMainLoop* mLoop;
  GtkWidget* mWindow = nullptr;
  std::unique_ptr<platform::GtkWebView> mView;
  iplug::EditorFrameReader mReader;
  guint mWatch = 0;
  bool mBroken = false;
  std::vector<std::unique_ptr<OpenDialog>> mDialogs;
  bool mScripted = false;
  std::deque<std::string> mScriptedChoices;
};

}  // namespace

bool ParseEditorOptions(const std::vector<std::string>& words, EditorOptions& options, std::string& error) {
  bool haveSocket = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& key = words[i];
    if (i + 1 >= words.size()) {
      error = "no value after " + key;
      return false;
    }
    const std::string& text = words[++i];
    double value = 0;
    if (key == "--socket" && ReadNumber(text, 0, 65535, value) && value == std::floor(value)) {
      options.SocketFd = static_cast<int>(value);
      haveSocket = true;
    } else if (key == "--parent" && ReadNumber(text, 0, 4294967295.0, value) && value == std::floor(value)) {
      options.ParentWindow = static_cast<uint64_t>(value);
    } else if (key == "--width" && ReadNumber(text, 1, 16384, value)) {
      options.Width = static_cast<int>(value);
    } else if (key == "--height" && ReadNumber(text, 1, 16384, value)) {
      options.Height = static_cast<int>(value);
    } else if (key == "--scale" && ReadNumber(text, 0.25, 8, value)) {
      options.Scale = value;
    } else {
      error = "bad option " + key + " " + text;
      return false;
    }
  }
  if (!haveSocket) error = "no --socket given";
  return haveSocket;
}

int RunEditor(const EditorOptions& options) {
  WatchForClosedSocket(options.SocketFd);
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvanthe-editor: cannot open the display\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Editor editor(options, loop);
  editor.Open();
  g_main_loop_run(loop);
  // The plug-in waits for this process to end before the host can go on: end at once.
  std::fflush(nullptr);
  EndEditor();
}

}  // namespace corvanthe::editor
