// The debug database: named settings, loaded from PLINTH_DEBUG_DATABASE on first use.
#include <plinth/debug/DebugDatabase.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <fstream>

namespace plinth::debug {
namespace {

std::string Trimmed(const std::string& text) {
  return boost::algorithm::trim_copy(text, Locale::Default());
}

}  // namespace

DebugDatabase& DebugDatabase::Instance() {
  static DebugDatabase* database = new DebugDatabase;  // read until the end of the process
  return *database;
}

// When Instance() runs this, the language lets one thread initialise the static while others wait,
// so mEntries is filled without taking mMutex.
DebugDatabase::DebugDatabase() {
  const char* path = std::getenv("PLINTH_DEBUG_DATABASE");
  // An unset or empty variable leaves the database empty, and so does a file that cannot be
  // opened, because the first getline then fails.
  if (path == nullptr || *path == '\0') return;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::string item = Trimmed(line);
    if (item.empty() || item[0] == '#') continue;
    // The first '=' splits the item, so "a = b=c" stores "b=c" under "a". "a=" stores an empty
    // value, and a repeated key keeps its last line.
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(item.substr(0, equals));
    if (!key.empty()) mEntries[key] = Trimmed(item.substr(equals + 1));
  }
}

UTF8String DebugDatabase::GetEntry(const UTF8String& key, const UTF8String& defaultValue) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mEntries.find(key);
  // The returned string is built before the lock is released.
  return found == mEntries.end() ? defaultValue : found->second;
}

void DebugDatabase::SetEntry(const UTF8String& key, const UTF8String& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries[key] = value;
}

void DebugDatabase::RemoveEntry(const UTF8String& key) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries.erase(key);
}

}  // namespace plinth::debug
