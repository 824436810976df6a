#pragma once
// One running application per user: a lock file in the user's runtime folder, and beside it a local
// socket on which the running instance hears a later start and brings its window to the front.

#include <functional>
#include <memory>
#include <string>

namespace corvanthe::app {

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,          // this process holds the lock
    kAlreadyRunning, // another process holds it; it was asked to show its window
    kFailed,         // no runtime folder or lock could be made
  };

  // $XDG_RUNTIME_DIR when it is an absolute path to a folder; else a folder of our own under the
  // temporary folder, made private to this user (refused when someone else owns it or it is a link).
  static std::string FindRuntimeFolder(std::string& error);

  // Takes the lock "Corvanthe.lock" in the folder, or asks the holder to raise its window.
  static Outcome Acquire(const std::string& folder, std::unique_ptr<SingleInstance>& instance, std::string& error);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Called on the GTK main thread whenever a later start asks for the window; needs a GLib main loop.
  void ListenForRaise(std::function<void()> onRaise);

 private:
  SingleInstance(std::string folder, int lockFd);
  static void OnConnection(int fd, SingleInstance& self);

  std::string mFolder;
  int mLockFd = -1;
  int mListenFd = -1;
  unsigned mWatch = 0;
  std::function<void()> mOnRaise;
};

}  // namespace corvanthe::app
