// Trace settings and the hand-off of trace lines.
#include <plinth/debug/Trace.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "MasterTraceHandler.h"
#include "TraceSettings.h"

namespace plinth::debug {

// Keeps the process-wide map from category to highest traced level, and hands trace lines to the
// master handler or, when there is none, to standard error. The free functions work on one shared
// settings object, made on first use and filled from the environment. Lookups hold the mutex
// shared, changes hold it exclusively, and each change raises a counter by which callers can tell
// that an earlier answer may be stale.
TraceSettings& TraceSettings::Instance() {
  static TraceSettings* settings = new TraceSettings;  // used until the very end of the process
  return *settings;
}

TraceSettings::TraceSettings() {
  if (const char* text = std::getenv("PLINTH_TRACE")) {
    Parse(text);
    mChangeCount.store(0, std::memory_order_relaxed);  // the start-up state is not a change
  }
}

void TraceSettings::Parse(const std::string& text) {
  std::size_t start = 0;
  // A trailing comma leaves `start` equal to the size; that last empty item is skipped and the
  // loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item =
        boost::algorithm::trim_copy(text.substr(start, end - start), Locale::Default());
    start = end + 1;
    if (item.empty()) continue;
    // "category:level"; the category itself may contain "::".
    const std::size_t colon = item.rfind(':');
    // "A::B:3" splits at its last colon into "A::B" and 3. In "A::B" that colon belongs to the
    // "::", which the check of the character before it detects, so an item without a level is
    // skipped.
    if (colon == std::string::npos || colon == 0 || colon + 1 == item.size() ||
        item[colon - 1] == ':')
      continue;
    const std::string category =
        boost::algorithm::trim_right_copy(item.substr(0, colon), Locale::Default());
    char* rest = nullptr;
    const long level = std::strtol(item.c_str() + colon + 1, &rest, 10);
    // "net:3x" stops the number at "x" and is dropped whole rather than read as 3.
    if (*rest == '\0' && !category.empty()) Set(category.c_str(), static_cast<int>(level));
  }
}

bool TraceSettings::Enabled(const char* category, int level, bool inherit) const {
  if (category == nullptr) return false;
  std::string_view name(category);
  std::shared_lock<std::shared_mutex> lock(mMutex);
  if (mLevels.empty()) return false;
  for (;;) {
    const auto found = mLevels.find(name);
    // The nearest category that is set decides: with "A" at 5 and "A::B" at 1, "A::B::C" at level
    // 3 is off.
    if (found != mLevels.end()) return level <= found->second;
    if (!inherit) return false;
    const std::size_t parent = name.rfind("::");
    if (parent == std::string_view::npos) return false;
    name = name.substr(0, parent);
  }
}

void TraceSettings::Set(const char* category, int maxLevel) {
  if (category == nullptr) return;
  {
    std::unique_lock<std::shared_mutex> lock(mMutex);
    mLevels[category] = maxLevel;
  }
  // Raised only after the map has changed, so whoever sees the new count also finds the new level.
  mChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

void TraceSettings::Clear() {
  {
    std::unique_lock<std::shared_mutex> lock(mMutex);
    mLevels.clear();
  }
  mChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

void Trace(const char* line) {
  if (line == nullptr) return;
  // A handler that throws still counts as delivery, so its line does not go to standard error as
  // well.
  if (!MasterTraceHandler::Deliver(line)) {
    std::fputs(line, stderr);
  }
}

bool TraceEnabled(const char* category, int level, bool inherit) {
  return TraceSettings::Instance().Enabled(category, level, inherit);
}

int TraceChangeCount() noexcept { return TraceSettings::Instance().ChangeCount(); }

void SetTraceEnabled(const char* category, int maxLevel) {
  TraceSettings::Instance().Set(category, maxLevel);
}

void ClearTraceSettings() { TraceSettings::Instance().Clear(); }

}  // namespace plinth::debug
