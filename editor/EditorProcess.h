#pragma once
// The editor process shown inside plug-in hosts: the page in our WebKitGTK view, embedded into the
// host's X11 window, speaking to the plug-in over the socket it was given. It ends when the socket
// closes (the editor was closed, or the host has gone).

#include <cstdint>
#include <string>
#include <vector>

namespace corvanthe::editor {

struct EditorOptions {
  int SocketFd = -1;
  uint64_t ParentWindow = 0;  // 0: a window of its own
  int Width = 1540;
  int Height = 968;
  double Scale = 1.0;
};

// "--socket FD --parent XID --width W --height H --scale S"; false with a reason for anything else
// missing or out of range.
bool ParseEditorOptions(const std::vector<std::string>& words, EditorOptions& options, std::string& error);

// Runs until the socket closes; the exit code.
int RunEditor(const EditorOptions& options);

}  // namespace corvanthe::editor
