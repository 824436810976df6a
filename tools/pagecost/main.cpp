// Measures the CPU time of the application's process and of its WebKit processes while the page
// is shown: first idle (nothing playing, no input), then while a held chord plays with the meter
// and scope running, each over the same span. The audio blocks run on a thread of their own at
// the pace a device would ask for them; their own time is reported apart.
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "platform/gtk/GtkWebView.h"

namespace {

using Clock = std::chrono::steady_clock;

// utime + stime of a /proc stat file, in clock ticks; -1 when it cannot be read.
long long Ticks(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// The WebKit processes started by this one (the web and network processes).
std::vector<int> WebKitProcesses() {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const int self = getpid();
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == self && name.rfind("WebKit", 0) == 0) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Runs the main loop as the application does (blocking until something is due), for a while.
void RunLoopFor(std::chrono::milliseconds span) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(static_cast<guint>(span.count()), +[](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// Per thread of this process: its name and ticks.
std::vector<std::pair<std::string, long long>> ThreadTicks() {
  std::vector<std::pair<std::string, long long>> out;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return out;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    out.push_back({name + ":" + entry->d_name, Ticks(base + "/stat")});
  }
  closedir(tasks);
  return out;
}

bool RunLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Evaluate(corvanthe::platform::GtkWebView& view, const std::string& script) {
  std::string result;
  bool done = false;
  view.EvaluateJavaScript(script, [&](const std::string& r) {
    result = r;
    done = true;
  });
  RunLoopUntil([&] { return done; }, std::chrono::milliseconds(5000));
  return result;
}

struct Sample {
  long long app = 0, audio = 0, webkit = 0;
};

Sample Take(const std::vector<int>& webkit, const std::atomic<long>& audioTid) {
  Sample s;
  s.app = Ticks("/proc/self/stat");
  const long tid = audioTid.load();
  s.audio = tid > 0 ? Ticks("/proc/self/task/" + std::to_string(tid) + "/stat") : 0;
  for (int pid : webkit) s.webkit += std::max(0LL, Ticks("/proc/" + std::to_string(pid) + "/stat"));
  return s;
}

void Report(const char* phase, const Sample& a, const Sample& b, double seconds) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto percent = [&](long long ticks) { return 100.0 * static_cast<double>(ticks) / tick / seconds; };
  const double app = percent(b.app - a.app), audio = percent(b.audio - a.audio), webkit = percent(b.webkit - a.webkit);
  std::printf("%-8s app %5.2f %% (audio thread %5.2f %%, the rest %5.2f %%), WebKit %5.2f %%, page cost %5.2f %% of a core\n",
              phase, app, audio, app - audio, webkit, app - audio + webkit);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // The web engine keeps working for a while after a load (collections, caches): a longer settle
  // measures a page that has been open for a while.
  const int settle = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvanthe-page-cost: no display (scripts/page-cost runs it on a virtual one)\n");
    return 2;
  }
  corvanthe::app::Application app(std::vector<std::string>{"--no-io"});
  app.OpenMainWindow([] {});
  corvanthe::platform::GtkWebView* view = app.GetMainWindow()->GetWebView();
  if (!view || !RunLoopUntil([&] { return Evaluate(*view, "window.corvPage ? corvPage.schemaReceived : false") == "true"; },
                             std::chrono::milliseconds(20000))) {
    std::fprintf(stderr, "corvanthe-page-cost: the page did not load\n");
    return 1;
  }
  // Settle: the first pushes, the lists the page asks for and the web engine's own work after a load.
  RunLoopFor(std::chrono::seconds(settle));
  const std::vector<int> webkit = WebKitProcesses();
  std::printf("%d seconds per phase after %d seconds of settling; WebKit processes:", seconds, settle);
  for (int pid : webkit) std::printf(" %d", pid);
  std::printf("\n");

  std::atomic<long> audioTid{0};
  const auto threadsBefore = ThreadTicks();
  Sample a = Take(webkit, audioTid);
  RunLoopFor(std::chrono::seconds(seconds));
  Sample b = Take(webkit, audioTid);
  Report("idle", a, b, seconds);
  if (std::getenv("CORVANTHE_PAGE_COST_THREADS")) {
    for (const auto& [name, ticks] : ThreadTicks())
      for (const auto& [before, old] : threadsBefore)
        if (before == name && ticks > old) std::printf("  thread %s: %lld ticks\n", name.c_str(), ticks - old);
  }
  std::printf("page events so far: %s\n", Evaluate(*view, "JSON.stringify(Corv.channel.counts)").c_str());

  // Audio blocks at the device's pace, and a chord held from the page.
  std::atomic<bool> playing{true};
  corvanthe::app::AppHost* host = app.GetHost();
  const double rate = host->SampleRate() > 0 ? host->SampleRate() : 48000.0;
  std::thread audio([&] {
    audioTid = static_cast<long>(syscall(SYS_gettid));
    const auto block = std::chrono::duration<double>(corvanthe::app::kHostBlockSize / rate);
    auto next = Clock::now();
    double left[corvanthe::app::kHostBlockSize], right[corvanthe::app::kHostBlockSize];
    while (playing) {
      host->ProcessHostBlock(left, right);
      next += std::chrono::duration_cast<Clock::duration>(block);
      std::this_thread::sleep_until(next);
    }
  });
  RunLoopUntil([&] { return audioTid.load() > 0; }, std::chrono::milliseconds(1000));
  Evaluate(*view, "corvPage.request('noteOn', [48]); corvPage.request('noteOn', [60]); corvPage.request('noteOn', [64]);"
                  " corvPage.request('noteOn', [67]); true");
  RunLoopFor(std::chrono::milliseconds(1000));
  a = Take(webkit, audioTid);
  RunLoopFor(std::chrono::seconds(seconds));
  b = Take(webkit, audioTid);
  Report("playing", a, b, seconds);
  std::printf("page events so far: %s\n", Evaluate(*view, "JSON.stringify(Corv.channel.counts)").c_str());
  std::printf("notes held on the page: %s\n", Evaluate(*view, "JSON.stringify(corvPage.notesHeld)").c_str());
  playing = false;
  audio.join();
  return 0;
}
