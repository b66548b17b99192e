#pragma once
// The trace settings: which categories trace up to which level.
#include <atomic>
#include <map>
#include <shared_mutex>
#include <string>

namespace plinth::debug {

class TraceSettings {
 public:
  // The process's settings; PLINTH_TRACE is applied when they are first used.
  static TraceSettings& Instance();

  bool Enabled(const char* category, int level, bool inherit) const;
  void Set(const char* category, int maxLevel);
  void Clear();
  int ChangeCount() const noexcept { return mChangeCount.load(std::memory_order_acquire); }

  // Applies "category:level,category:level"; malformed items are skipped.
  void Parse(const std::string& text);

 private:
  TraceSettings();

  mutable std::shared_mutex mMutex;
  std::map<std::string, int, std::less<>> mLevels;
  std::atomic<int> mChangeCount{0};
};

}  // namespace plinth::debug
