#pragma once
// What every measurement of factory rows shares: which row it is, the render of a row's notes into
// two channels, and the sweep of many rows over worker threads.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tools/render/RenderTool.h"

namespace corvanthe {

// The row a measurement is of; Error says why nothing was measured.
struct RowIdentity {
  int Row = -1;
  std::string Name;
  std::string Category;
  std::string Error;
};

// Fills in the row's name and category; false (with Error "no such row") when there is no row.
bool IdentifyRow(int row, RowIdentity& identity);

// Renders what the options ask for into left and right. False with one sentence in error when the
// render cannot be prepared; sampleMissing (when given) says whether the preset's sample was absent.
bool RenderChannels(const RenderOptions& options, std::vector<float>& left, std::vector<float>& right,
                    std::string& error, bool* sampleMissing = nullptr);

// measure(row) for every row on up to `threads` threads (0: as many as the machine has), results in
// the rows' order.
template <typename Measurement, typename Measure>
std::vector<Measurement> MeasureRowsOnThreads(const std::vector<int>& rows, int threads, Measure measure) {
  std::vector<Measurement> measured(rows.size());
  if (rows.empty()) return measured;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::max(1, std::min<int>(threads, static_cast<int>(rows.size())));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < rows.size(); k = next++) measured[k] = measure(rows[k]);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return measured;
}

}  // namespace corvanthe
