#include "core/DebugDatabaseReaders.h"

#include <plinth/debug/DebugDatabase.h>

namespace plinth::debug {

bool GetDebugDatabaseBool(const UTF8String& key, const bool& defaultValue) {
  return DebugDatabase::Instance().GetEntry(key, defaultValue ? "true" : "false") == "true";
}

UTF8String GetDebugDatabaseString(const UTF8String& key, const UTF8String& defaultValue) {
  return DebugDatabase::Instance().GetEntry(key, defaultValue);
}

}  // namespace plinth::debug
