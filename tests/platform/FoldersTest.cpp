/*
 * Tests how the user's data folder and the resources folder are found from the environment and the
 * module path. GetUserDataFolder follows XDG_DATA_HOME and HOME; ResourcesFolderCandidates builds
 * an ordered list, SearchResourcesFolder takes the first that holds web/index.html and records
 * what it tried, and FindResourcesFolder falls back to GetInstalledResourcesFolder when none does.
 * ScopedEnv and ScopedResourcesOverride set state for one scope and restore it, so each case
 * starts from the same environment.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace corvanthe::platform::test {
namespace {

using std::nullopt;
using Env = std::optional<std::string>;

TEST(Folders, UserDataFolderFollowsTheDataHome) {
  const struct {
    Env DataHome;
    Env Home;
    // Empty when no folder can be formed: trailing slashes in either variable are dropped, a
    // relative or empty XDG_DATA_HOME falls back to HOME, and a relative or empty HOME gives
    // nothing.
    std::string Expected;
  } cases[] = {
      {"/data/xdg", "/home/ann", "/data/xdg/Quendal/Corvanthe"},
      {"/data/xdg///", "/home/ann", "/data/xdg/Quendal/Corvanthe"},
      {"relative/xdg", "/home/ann", "/home/ann/.local/share/Quendal/Corvanthe"},
      {"", "/home/ann/", "/home/ann/.local/share/Quendal/Corvanthe"},
      {nullopt, "/home/ann", "/home/ann/.local/share/Quendal/Corvanthe"},
      {nullopt, "/", "/.local/share/Quendal/Corvanthe"},
      {"/", "/home/ann", "/Quendal/Corvanthe"},
      // No usable home: no folder at all, never one at the root or the current folder.
      {nullopt, "", ""},
      {nullopt, nullopt, ""},
      {nullopt, "home/ann", ""},
      {"", "", ""},
  };
  // Each iteration sets both variables and restores them when its ScopedEnv objects go out of
  // scope at the end of the body.
  for (const auto& c : cases) {
    const ScopedEnv dataHome("XDG_DATA_HOME", c.DataHome);
    const ScopedEnv home("HOME", c.Home);
    const std::string what = "XDG_DATA_HOME=" + c.DataHome.value_or("(unset)") + " HOME=" + c.Home.value_or("(unset)");
    EXPECT_EQ(GetUserDataFolder(), c.Expected) << what;
    // With no data folder the subfolders are empty too, never "/Samples" at the root.
    if (c.Expected.empty()) {
      EXPECT_EQ(GetSamplesFolder(), "") << what;
      EXPECT_EQ(GetWavetablesFolder(), "") << what;
    } else {
      EXPECT_EQ(GetSamplesFolder(), c.Expected + "/Samples") << what;
      EXPECT_EQ(GetWavetablesFolder(), c.Expected + "/Wavetables") << what;
    }
  }
}

TEST(Folders, NonAsciiHomesOpenTheSameFolders) {
  TempFolder temp;
  // A home with non-ASCII letters checks that the UTF-8 path is kept byte for byte when folders
  // are created and listed.
  const std::string home = temp / "Zoë Ångström 名前";
  const ScopedEnv dataHome("XDG_DATA_HOME", nullopt);
  const ScopedEnv homeEnv("HOME", home);
  EXPECT_EQ(GetUserDataFolder(), home + "/.local/share/Quendal/Corvanthe");
  ASSERT_FALSE(CreateFolders(GetSamplesFolder()));
  ASSERT_FALSE(CreateFolders(GetWavetablesFolder()));
  EXPECT_TRUE(IsDirectory(home + "/.local/share/Quendal/Corvanthe/Samples"));
  // Written through PathFromUtf8 and read back through PathToUtf8, so the test only passes if both
  // directions agree on the file name.
  std::ofstream(PathFromUtf8(GetSamplesFolder() + "/Piano ü.wav")) << "x";
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(GetSamplesFolder()))) {
    found = found || PathToUtf8(entry.path().filename()) == "Piano ü.wav";
  }
  EXPECT_TRUE(found);
}

TEST(Folders, CreatingFoldersReportsFailures) {
  TempFolder temp;
  // CreateFolders makes every missing level and returns false on success; calling it again on an
  // existing folder also succeeds.
  EXPECT_FALSE(CreateFolders(temp / "a/b/c"));
  EXPECT_TRUE(IsDirectory(temp / "a/b/c"));
  EXPECT_FALSE(CreateFolders(temp / "a/b/c"));  // already there
  const std::string file = temp.Write("plain", "x");
  // A regular file at the path, or above it, is a failure, as is an empty path.
  EXPECT_TRUE(CreateFolders(file));
  EXPECT_TRUE(CreateFolders(file + "/below"));
  EXPECT_TRUE(CreateFolders(""));
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(PathExists(temp / "missing"));
  EXPECT_FALSE(PathExists(""));
}

TEST(Folders, ResourcesAreFoundBesideTheModuleOrOneUp) {
  const std::string installed = GetInstalledResourcesFolder();
  ASSERT_FALSE(installed.empty());
  EXPECT_NE(installed.back(), '/');
  // Nothing from the machine's own data folders takes part.
  TempFolder empty;
  const ScopedEnv dataHome("XDG_DATA_HOME", empty / "data");
  const ScopedEnv dataDirs("XDG_DATA_DIRS", empty / "shared");

  // The bits combine: kBeside puts a page in bin/Resources, kUp one level up, kBesideWithoutPage a
  // Resources folder lacking web/index.html, and kPageIsAFolder a folder named index.html.
  enum Layout { kBeside = 1, kUp = 2, kBesideWithoutPage = 4, kPageIsAFolder = 8 };
  const struct {
    int Layout;
    const char* Expected;  // relative to the temporary folder, or nullptr for the installed folder
  } cases[] = {
      {kBeside | kUp, "bundle/bin/Resources"},
      {kBesideWithoutPage | kUp, "bundle/Resources"},
      {kUp, "bundle/Resources"},
      {kBeside, "bundle/bin/Resources"},
      {kBesideWithoutPage, nullptr},
      {0, nullptr},
      {kPageIsAFolder, "bundle/bin/Resources"},  // anything at that name counts
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const std::string module = temp.Write("bundle/bin/Corvanthe.so", "ELF");
    if (c.Layout & kBeside) temp.Write("bundle/bin/Resources/web/index.html", "<html>");
    if (c.Layout & kBesideWithoutPage) temp.Write("bundle/bin/Resources/manual/index.html", "<html>");
    if (c.Layout & kUp) temp.Write("bundle/Resources/web/index.html", "<html>");
    if (c.Layout & kPageIsAFolder) std::filesystem::create_directories(temp / "bundle/bin/Resources/web/index.html");
    // With nothing usable FindResourcesFolder returns the installed folder, while
    // SearchResourcesFolder reports Found() as false.
    const std::string expected = c.Expected ? temp / c.Expected : installed;
    // For kBesideWithoutPage | kUp, bin/Resources exists but lacks the page, so the search moves
    // on and picks bundle/Resources.
    EXPECT_EQ(FindResourcesFolder(module), expected) << "layout " << c.Layout;
    EXPECT_EQ(SearchResourcesFolder(module).Found(), c.Expected != nullptr) << "layout " << c.Layout;
  }
  // An empty module path also ends at the installed folder.
  EXPECT_EQ(FindResourcesFolder(""), installed);
}

// Beside the module, then the per-user data home, then each shared data folder, then the prefix the
// build was configured with: the first that holds the page wins.
TEST(Folders, ResourcesAreLookedForInTheDataFoldersInOrder) {
  const std::string installed = GetInstalledResourcesFolder();
  enum Holds { kBundle = 1, kDataHome = 2, kFirstShared = 4, kSecondShared = 8 };
  const struct {
    int Holds;
    const char* Expected;  // relative to the temporary folder; nullptr: none found
  } cases[] = {
      {kBundle | kDataHome | kFirstShared | kSecondShared, "plugins/Corvanthe.vst3/Contents/Resources"},
      {kDataHome | kFirstShared | kSecondShared, "home/.local/share/corvanthe"},
      {kFirstShared | kSecondShared, "usr/local/share/corvanthe"},
      {kSecondShared, "usr/share/corvanthe"},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const ScopedEnv dataHome("XDG_DATA_HOME", nullopt);
    const ScopedEnv home("HOME", temp / "home");
    // Relative and empty entries are skipped; a trailing slash changes nothing.
    const ScopedEnv dataDirs("XDG_DATA_DIRS", "relative/share::" + (temp / "usr/local/share/") + ":" + (temp / "usr/share"));
    const std::string module = temp.Write("plugins/Corvanthe.vst3/Contents/x86_64-linux/Corvanthe.so", "ELF");
    if (c.Holds & kBundle) temp.Write("plugins/Corvanthe.vst3/Contents/Resources/web/index.html", "<html>");
    if (c.Holds & kDataHome) temp.Write("home/.local/share/corvanthe/web/index.html", "<html>");
    if (c.Holds & kFirstShared) temp.Write("usr/local/share/corvanthe/web/index.html", "<html>");
    if (c.Holds & kSecondShared) temp.Write("usr/share/corvanthe/web/index.html", "<html>");

    // The module's own folder and its parent with Resources appended, then the home data folder,
    // then each absolute XDG_DATA_DIRS entry with corvanthe appended, and last the installed
    // folder; the relative and empty entries of the variable are absent.
    const std::vector<std::string> tried = {
        temp / "plugins/Corvanthe.vst3/Contents/x86_64-linux/Resources",
        temp / "plugins/Corvanthe.vst3/Contents/Resources",
        temp / "home/.local/share/corvanthe",
        temp / "usr/local/share/corvanthe",
        temp / "usr/share/corvanthe",
        installed,
    };
    EXPECT_EQ(ResourcesFolderCandidates(module), tried);
    const ResourcesSearch search = SearchResourcesFolder(module);
    // With no page anywhere Folder is empty, and only FindResourcesFolder substitutes the
    // installed folder.
    const std::string expected = c.Expected ? temp / c.Expected : "";
    EXPECT_EQ(search.Folder, expected) << "holds " << c.Holds;
    EXPECT_EQ(FindResourcesFolder(module), c.Expected ? expected : installed) << "holds " << c.Holds;
    if (!c.Expected) {
      EXPECT_EQ(search.Tried, tried);
      // The message names every folder that was looked in.
      const std::string message = DescribeMissingResources(search);
      for (const std::string& folder : tried) EXPECT_NE(message.find(folder), std::string::npos) << message;
    }
  }
}

TEST(Folders, DataFoldersFollowTheXdgVariables) {
  const std::string installed = GetInstalledResourcesFolder();
  const struct {
    Env DataHome;
    Env Home;
    Env DataDirs;
    std::vector<std::string> Expected;  // after the two folders of the module
  } cases[] = {
      {"/x/data", "/home/ann", "/a:/b/", {"/x/data/corvanthe", "/a/corvanthe", "/b/corvanthe"}},
      {nullopt, "/home/ann", nullopt,
       {"/home/ann/.local/share/corvanthe", "/usr/local/share/corvanthe", "/usr/share/corvanthe"}},
      {"", "/home/ann", "", {"/home/ann/.local/share/corvanthe", "/usr/local/share/corvanthe", "/usr/share/corvanthe"}},
      // Relative folders would depend on the current folder: skipped, as a missing home is.
      {"data", "home", "share:/s", {"/s/corvanthe"}},
      // A folder named twice is tried once.
      {"/usr/share", "/home/ann", "/usr/share:/usr/share/", {"/usr/share/corvanthe"}},
  };
  for (const auto& c : cases) {
    const ScopedEnv dataHome("XDG_DATA_HOME", c.DataHome);
    const ScopedEnv home("HOME", c.Home);
    const ScopedEnv dataDirs("XDG_DATA_DIRS", c.DataDirs);
    // The module /opt/x/bin/corvanthe always contributes its own folder and its parent, each with
    // Resources appended.
    std::vector<std::string> expected = {"/opt/x/bin/Resources", "/opt/x/Resources"};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    // The installed folder ends the list unless it already appears, in keeping with the rule that
    // a folder named twice is tried once.
    if (std::find(expected.begin(), expected.end(), installed) == expected.end()) expected.push_back(installed);
    EXPECT_EQ(ResourcesFolderCandidates("/opt/x/bin/corvanthe"), expected)
        << "XDG_DATA_HOME=" << c.DataHome.value_or("(unset)") << " XDG_DATA_DIRS=" << c.DataDirs.value_or("(unset)");
  }
}

// Our programs' --resources: taken as it is, page or not, for as long as it is in force.
TEST(Folders, AGivenResourcesFolderOverridesTheSearch) {
  TempFolder temp;
  const std::string found = GetResourcesFolder();
  {
    // The trailing slash is dropped, and the override counts as found, with itself as the only
    // folder tried, whether or not it holds a page.
    const ScopedResourcesOverride given(temp / "samples/");
    EXPECT_EQ(GetResourcesFolder(), temp / "samples");
    EXPECT_TRUE(SearchResources().Found());
    EXPECT_EQ(SearchResources().Tried, std::vector<std::string>{temp / "samples"});
    {
      // An empty override restores the normal search; leaving each scope restores whatever was in
      // force before it.
      const ScopedResourcesOverride none("");
      EXPECT_EQ(GetResourcesFolder(), found);
    }
    EXPECT_EQ(GetResourcesFolder(), temp / "samples");
  }
  EXPECT_EQ(GetResourcesFolder(), found);
}

TEST(Folders, TheModuleOfThisProgramIsItsExecutable) {
  // A static object lives in the test program's image, so its address names this executable.
  static const int anchor = 0;
  const std::string module = GetModuleFilePath(&anchor);
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.front(), '/');
  // equivalent compares the files themselves, so differing spellings of the path still match.
  EXPECT_TRUE(std::filesystem::equivalent(module, "/proc/self/exe"));
  EXPECT_EQ(GetModuleFilePath(nullptr), "");
  // The program holds our code, so its resources are looked for beside it.
  EXPECT_EQ(GetResourcesFolder(), FindResourcesFolder(module));
  // A shared library is named by its own file.
  const std::string libc = GetModuleFilePath(reinterpret_cast<const void*>(&getpid));
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
}

}  // namespace
}  // namespace corvanthe::platform::test
