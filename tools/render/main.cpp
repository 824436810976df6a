#include <iostream>
#include <string>
#include <vector>

#include "platform/AudioDecoding.h"
#include "tools/render/RenderTool.h"

int main(int argc, char** argv) {
  // Bad input gives our one error line; FFmpeg prints nothing beside it.
  corvanthe::platform::QuietFfmpegLog();
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvanthe::RunRenderTool(args, std::cout, std::cerr);
}
