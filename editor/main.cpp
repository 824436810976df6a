// corvanthe-editor: the editor page for the plug-ins, in a process of its own.
#include <cstdio>
#include <string>
#include <vector>

#include "editor/EditorProcess.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  corvanthe::editor::EditorOptions options;
  std::string error;
  if (!corvanthe::editor::ParseEditorOptions(words, options, error)) {
    std::fprintf(stderr, "corvanthe-editor: %s\n", error.c_str());
    return 2;
  }
  return corvanthe::editor::RunEditor(options);
}
