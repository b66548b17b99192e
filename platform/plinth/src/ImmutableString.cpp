// The interning table behind ImmutableString.
#include <plinth/utility/ImmutableString.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace plinth::utility {

// An interned text. `refs` counts live strings; once it reaches zero the entry is dead: lookups
// skip it and never revive it, and the string that dropped the last reference unlinks and frees
// it under the shard's exclusive lock.
struct ImmutableString::Entry {
  std::atomic<std::size_t> refs{1};
  Entry* next = nullptr;  // chain of the shard's bucket, guarded by the shard lock
  std::size_t hash = 0;
  std::size_t length = 0;
  const char* text = nullptr;  // the literal for static entries, else `storage`
  char storage[1];             // dynamic entries: length bytes + NUL, allocated past the struct
};

const char* const ImmutableString::sNullString = "";

namespace {

using Entry = ImmutableString::Entry;

constexpr std::size_t kShardCount = 64;

std::size_t HashText(const char* text, std::size_t length) noexcept {
  return std::hash<std::string_view>()(std::string_view(text, length));
}

bool TryAcquire(Entry* entry) noexcept {
  std::size_t refs = entry->refs.load(std::memory_order_relaxed);
  while (refs != 0) {
    if (entry->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
      return true;
  }
  return false;
}

// One slice of the table: a chained hash set of entries under a short lock. Threads that ask
// again and again for the same text are served by their reference caches (below), not here.
class alignas(64) Shard {
 public:
  Entry* Intern(const char* text, std::size_t length, std::size_t hash, bool isStatic) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (Entry* found = Find(text, length, hash)) return found;
    Entry* entry = MakeEntry(text, length, hash, isStatic);
    if (mCount + 1 > mBuckets.size()) Grow();
    Entry*& head = mBuckets[hash & (mBuckets.size() - 1)];
    entry->next = head;
    head = entry;
    ++mCount;
    return entry;
  }

  void Remove(Entry* entry) noexcept {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      Entry** link = &mBuckets[entry->hash & (mBuckets.size() - 1)];
      while (*link != entry) link = &(*link)->next;
      *link = entry->next;
      --mCount;
    }
    entry->~Entry();
    std::free(entry);
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }

 private:
  // A live entry with this text, already acquired for the caller; null when there is none.
  Entry* Find(const char* text, std::size_t length, std::size_t hash) const noexcept {
    if (mBuckets.empty()) return nullptr;
    for (Entry* e = mBuckets[hash & (mBuckets.size() - 1)]; e != nullptr; e = e->next) {
      if (e->hash == hash && e->length == length && std::memcmp(e->text, text, length) == 0 &&
          TryAcquire(e))
        return e;
    }
    return nullptr;
  }

  static Entry* MakeEntry(const char* text, std::size_t length, std::size_t hash, bool isStatic) {
    const std::size_t size = isStatic ? sizeof(Entry) : sizeof(Entry) + length;
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    Entry* entry = new (memory) Entry;
    entry->hash = hash;
    entry->length = length;
    if (isStatic) {
      entry->text = text;
    } else {
      std::memcpy(entry->storage, text, length);
      entry->storage[length] = '\0';
      entry->text = entry->storage;
    }
    return entry;
  }

  void Grow() {
    std::vector<Entry*> buckets(mBuckets.empty() ? 16 : mBuckets.size() * 2, nullptr);
    for (Entry* head : mBuckets) {
      while (head != nullptr) {
        Entry* next = head->next;
        Entry*& slot = buckets[head->hash & (buckets.size() - 1)];
        head->next = slot;
        slot = head;
        head = next;
      }
    }
    mBuckets.swap(buckets);
  }

  std::mutex mMutex;
  std::vector<Entry*> mBuckets;
  std::size_t mCount = 0;
};

// Never destroyed: strings held by other static objects may be released after this file's
// statics would have gone.
Shard* Shards() {
  static Shard* shards = new Shard[kShardCount];
  return shards;
}

Shard& ShardOf(std::size_t hash) noexcept { return Shards()[(hash >> 58) % kShardCount]; }

Entry* InternInTable(const char* text, std::size_t length, std::size_t hash, bool isStatic) {
  return ShardOf(hash).Intern(text, length, hash, isStatic);
}

void ReleaseRefs(Entry* entry, std::size_t n) noexcept {
  if (entry->refs.fetch_sub(n, std::memory_order_acq_rel) == n) ShardOf(entry->hash).Remove(entry);
}

// Per-thread reference cache. A text that a thread interns again and again (header names, the
// same value on every request) would otherwise make every thread write the entry's shared count
// twice per string. A cache slot holds a batch of references to one entry that the thread hands
// out and takes back without touching shared memory; it refills or returns a batch at a time.
// Only a text asked for twice in a row (per slot) while another string of it is alive gets
// cached, so a text made once (a request identifier) or only ever held briefly is never kept.
// An entry no longer held by anything but the slot is let go by a sweep on the slow path, and
// every slot is emptied when the thread ends; at most kSlots entries per thread are kept.
class ThreadCache {
 public:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kBatch = 32;

  // Takes a reference of the cached entry for this text; null when it is not cached.
  Entry* Take(const char* text, std::size_t length, std::size_t hash) noexcept {
    Slot& slot = mSlots[hash % kSlots];
    Entry* entry = slot.entry;
    if (entry == nullptr || entry->hash != hash || entry->length != length ||
        std::memcmp(entry->text, text, length) != 0)
      return nullptr;
    TakeFrom(slot);
    return entry;
  }

  // Takes a reference of `entry` (for a copy) when it is cached here; false otherwise.
  bool Take(Entry* entry) noexcept {
    Slot& slot = mSlots[entry->hash % kSlots];
    if (slot.entry != entry) return false;
    TakeFrom(slot);
    return true;
  }

  // Called with an entry just taken from the table (one reference held for the caller).
  void Offer(Entry* entry) noexcept {
    Sweep();
    Slot& slot = mSlots[entry->hash % kSlots];
    if (slot.candidate != entry->hash) {
      slot.candidate = entry->hash;
      return;
    }
    if (entry->refs.load(std::memory_order_relaxed) < 2) return;  // nobody else holds it
    Entry* old = slot.entry;
    const std::size_t oldReserved = slot.reserved;
    entry->refs.fetch_add(kBatch, std::memory_order_relaxed);
    slot.entry = entry;
    slot.reserved = kBatch;
    slot.candidate = 0;
    if (old != nullptr) ReleaseRefs(old, oldReserved);
  }

  // Takes back a reference of a cached entry; false when the entry is not cached here.
  bool Give(Entry* entry) noexcept {
    Slot& slot = mSlots[entry->hash % kSlots];
    if (slot.entry != entry) return false;
    if (++slot.reserved > 2 * kBatch) {
      slot.reserved -= kBatch;
      entry->refs.fetch_sub(kBatch, std::memory_order_release);  // the slot keeps others
    }
    return true;
  }

  // Lets go of one slot's entry (in turn) when the slot's references are the only ones left.
  void Sweep() noexcept { SweepSlot(mSlots[mSweep++ % kSlots]); }

  // The same for every slot.
  void SweepAll() noexcept {
    for (Slot& slot : mSlots) SweepSlot(slot);
  }

  // Returns every reference; the cache is then empty.
  void Flush() noexcept {
    for (Slot& slot : mSlots) {
      if (slot.entry != nullptr) ReleaseRefs(slot.entry, slot.reserved);
      slot = Slot();
    }
  }

 private:
  struct Slot;

  static void TakeFrom(Slot& slot) noexcept {
    if (slot.reserved == 1) {  // keep one reference for the slot itself
      slot.entry->refs.fetch_add(kBatch, std::memory_order_relaxed);
      slot.reserved += kBatch;
    }
    --slot.reserved;
  }

  static void SweepSlot(Slot& slot) noexcept {
    if (slot.entry != nullptr &&
        slot.entry->refs.load(std::memory_order_acquire) == slot.reserved) {
      Entry* entry = slot.entry;
      const std::size_t reserved = slot.reserved;
      slot = Slot();
      ReleaseRefs(entry, reserved);
    }
  }

  struct Slot {
    Entry* entry = nullptr;
    std::size_t reserved = 0;   // references of `entry` owned by the slot; >= 1 while cached
    std::size_t candidate = 0;  // hash of the last uncached text seen for this slot
  };
  Slot mSlots[kSlots];
  std::size_t mSweep = 0;
};

// The cache is plain thread storage (usable until the thread's very end); a separate object
// with a destructor returns its references when the thread ends, after which the thread goes
// straight to the table.
thread_local ThreadCache tCache;
thread_local bool tCacheOpen = false;
thread_local bool tCacheClosed = false;

struct CacheCloser {
  ~CacheCloser() {
    tCacheClosed = true;
    tCacheOpen = false;
    tCache.Flush();
  }
};

ThreadCache* OpenCache() noexcept {
  if (tCacheOpen) return &tCache;
  if (tCacheClosed) return nullptr;
  try {
    thread_local CacheCloser closer;
  } catch (...) {
    return nullptr;
  }
  tCacheOpen = true;
  return &tCache;
}

Entry* Intern(const char* text, std::size_t length, bool isStatic) {
  if (text == nullptr) {
    text = ImmutableString::sNullString;
    length = 0;
  }
  const std::size_t hash = HashText(text, length);
  ThreadCache* cache = OpenCache();
  if (cache != nullptr) {
    if (Entry* cached = cache->Take(text, length, hash)) return cached;
  }
  Entry* entry = InternInTable(text, length, hash, isStatic);
  if (cache != nullptr) cache->Offer(entry);
  return entry;
}

void Release(Entry* entry) noexcept {
  if (entry == nullptr) return;
  if (tCacheOpen && tCache.Give(entry)) return;
  ReleaseRefs(entry, 1);
}

}  // namespace

ImmutableString::ImmutableString(Entry* entry) noexcept
    : mEntry(entry), mText(entry->text), mLength(entry->length) {}

ImmutableString ImmutableString::CreateStatic(const char* literal) {
  return CreateStatic(literal, literal == nullptr ? 0 : std::strlen(literal));
}

ImmutableString ImmutableString::CreateStatic(const char* literal, std::size_t length) {
  // The entry refers to the literal itself, which must then end with a NUL at `length`.
  const bool keepLiteral = literal != nullptr && literal[length] == '\0';
  return ImmutableString(Intern(literal, length, keepLiteral));
}

ImmutableString ImmutableString::CreateDynamic(const char* text) {
  return CreateDynamic(text, text == nullptr ? 0 : std::strlen(text));
}

ImmutableString ImmutableString::CreateDynamic(const char* text, std::size_t length) {
  return ImmutableString(Intern(text, length, false));
}

ImmutableString ImmutableString::CreateDynamic(const UTF8String& text) {
  return CreateDynamic(text.data(), text.size());
}

ImmutableString::ImmutableString(const ImmutableString& other) noexcept
    : mEntry(other.mEntry), mText(other.mText), mLength(other.mLength) {
  if (mEntry != nullptr && !(tCacheOpen && tCache.Take(mEntry)))
    mEntry->refs.fetch_add(1, std::memory_order_relaxed);
}

ImmutableString::ImmutableString(ImmutableString&& other) noexcept
    : mEntry(other.mEntry), mText(other.mText), mLength(other.mLength) {
  other.mEntry = nullptr;
  other.mText = sNullString;
  other.mLength = 0;
}

ImmutableString& ImmutableString::operator=(const ImmutableString& other) noexcept {
  ImmutableString copy(other);
  swap(copy);
  return *this;
}

ImmutableString& ImmutableString::operator=(ImmutableString&& other) noexcept {
  ImmutableString moved(std::move(other));
  swap(moved);
  return *this;
}

ImmutableString::~ImmutableString() { Release(mEntry); }

void ImmutableString::swap(ImmutableString& other) noexcept {
  std::swap(mEntry, other.mEntry);
  std::swap(mText, other.mText);
  std::swap(mLength, other.mLength);
}

int ImmutableString::Compare(const char* text, std::size_t length) const noexcept {
  const std::size_t common = mLength < length ? mLength : length;
  if (common != 0) {
    const int order = std::memcmp(mText, text, common);
    if (order != 0) return order;
  }
  if (mLength == length) return 0;
  return mLength < length ? -1 : 1;
}

std::size_t ImmutableString::InternedCount() {
  // Entries that only the calling thread's cache still holds are not counted: they go now.
  if (tCacheOpen) tCache.SweepAll();
  std::size_t total = 0;
  for (std::size_t i = 0; i < kShardCount; ++i) total += Shards()[i].Count();
  return total;
}

}  // namespace plinth::utility
