#pragma once
// Typed readers of the core library's debug database.
#include <plinth/Strings.h>

namespace plinth::debug {

// True only when the stored text is exactly "true"; "True" or "1" read as false, so that a
// setting is switched on only deliberately. An absent key gives `defaultValue`.
bool GetDebugDatabaseBool(const UTF8String& key, const bool& defaultValue);
// The stored text unchanged, or `defaultValue` when the key is absent.
UTF8String GetDebugDatabaseString(const UTF8String& key, const UTF8String& defaultValue);

}  // namespace plinth::debug
