// Addresses and folders the page asks to open on the desktop. Only web addresses over https and
// mail addresses are handed to the opener; everything else from the page is refused, so a page can
// never make the desktop run a file or open a folder it named.

#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "plugin/Corvanthe.h"

namespace corvanthe {

namespace {

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Creates one of the user's own folders and opens it; nothing when there is no user data folder.
PageAnswer RevealFolder(const std::string& folder) {
  if (!folder.empty() && !platform::CreateFolders(folder)) platform::OpenWithShell(folder);
  return "true";
}

}  // namespace

bool IsOpenableAddress(const std::string& address) {
  // Case-sensitive on purpose: the page writes its addresses in lower case.
  if (!StartsWith(address, "https://") && !StartsWith(address, "mailto:")) return false;
  // A NUL would cut the text short on its way to the opener; control characters have no place in
  // an address either.
  for (const char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return address.size() > 8;
}

PageAnswer HandleOpenUrl(Corvanthe&, const PageRequest& request) {
  const std::string address = PageArgs(request.ArgsText).ArgString(0);
  if (IsOpenableAddress(address)) platform::OpenWithShell(address);
  return "true";
}

PageAnswer HandleOpenManual(Corvanthe&, const PageRequest&) {
  const std::string resources = platform::GetResourcesFolder();
  const std::string manual = resources.empty() ? std::string() : resources + "/manual/index.html";
  platform::OpenWithShell(!manual.empty() && platform::PathExists(manual) ? manual : std::string(kOnlineManualUrl));
  return "true";
}

PageAnswer HandleRevealWavetables(Corvanthe&, const PageRequest&) { return RevealFolder(platform::GetWavetablesFolder()); }

PageAnswer HandleRevealSamples(Corvanthe&, const PageRequest&) { return RevealFolder(platform::GetSamplesFolder()); }

}  // namespace corvanthe
