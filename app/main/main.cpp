// The standalone application.
#include "app/Application.h"
#include "platform/AudioDecoding.h"

int main(int argc, char** argv) {
  // Our own process: a refused sample shows our one message, not FFmpeg's lines beside it.
  corvanthe::platform::QuietFfmpegLog();
  return corvanthe::app::RunApplication(argc, argv);
}
