#pragma once
// Named settings for diagnostics and debugging.
#include <map>
#include <mutex>

#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::debug {

// An in-memory map of named text settings. On first use it loads the file named by the
// environment variable PLINTH_DEBUG_DATABASE (lines of key=value; blank lines and lines starting
// with '#' are skipped). Safe from any thread.
class PLINTH_EXPORT DebugDatabase {
 public:
  static DebugDatabase& Instance();

  // The stored text, or `defaultValue` when the key is absent.
  UTF8String GetEntry(const UTF8String& key, const UTF8String& defaultValue) const;
  void SetEntry(const UTF8String& key, const UTF8String& value);
  void RemoveEntry(const UTF8String& key);

 private:
  DebugDatabase();
  mutable std::mutex mMutex;
  std::map<UTF8String, UTF8String> mEntries;
};

}  // namespace plinth::debug
