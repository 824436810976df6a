#pragma once
// Faults a test can plant in this layer's file writes, to show that callers answer failures and lose
// nothing. Nothing outside tests sets them; without a plan every check passes at the cost of a lock.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace corvanthe::platform {

struct FileFaultPlan {
  // Folders in which nothing can be created, renamed or removed, as on a read-only mount. Compared
  // with the folder part of each path this layer writes, after lexical normalisation.
  std::vector<std::string> ReadOnlyFolders;
  // When 0 or more: the next file write stops after this many bytes with "no space left on device".
  int64_t FailNextWriteAfterBytes = -1;
};

// Installs a plan for its lifetime (one at a time; the previous plan comes back afterwards).
class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(FileFaultPlan plan);
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

 private:
  FileFaultPlan mPrevious;
};

namespace faults {
// Read-only error when the folder is planted as read-only, else success.
std::error_code CheckFolderWritable(const std::string& folder);
// How many bytes the next write may put down before failing; -1 for no limit. Takes the fault.
int64_t TakeWriteBudget();
}  // namespace faults

}  // namespace corvanthe::platform
