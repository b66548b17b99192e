// The host's client name and version.
#include <plinth/config/Client.h>

#include <atomic>
#include <mutex>

namespace plinth::config {
namespace {

// Keeps one name and version for the whole process, which setters overwrite and getters return as
// copies under a shared mutex. Whether a name was set is tracked in an atomic flag, so that query
// takes no lock.
struct ClientIdentity {
  std::mutex mutex;
  UTF16String name;
  UTF16String version;
  std::atomic<bool> nameSet{false};
};

ClientIdentity& Identity() {
  static ClientIdentity* identity = new ClientIdentity;  // read until the end of the process
  return *identity;
}

}  // namespace

void SetClientName(const UTF16String& name) {
  ClientIdentity& id = Identity();
  std::lock_guard<std::mutex> lock(id.mutex);
  id.name = name;
  // Stays true from here on, even for an empty name; pairs with the acquire load in
  // IsClientNameInitialized.
  id.nameSet.store(true, std::memory_order_release);
}

void SetClientVersion(const UTF16String& version) {
  ClientIdentity& id = Identity();
  std::lock_guard<std::mutex> lock(id.mutex);
  id.version = version;
}

UTF16String GetClientName() {
  ClientIdentity& id = Identity();
  std::lock_guard<std::mutex> lock(id.mutex);
  return id.name;
}

UTF16String GetClientVersion() {
  ClientIdentity& id = Identity();
  std::lock_guard<std::mutex> lock(id.mutex);
  return id.version;
}

bool IsClientNameInitialized() noexcept {
  return Identity().nameSet.load(std::memory_order_acquire);
}

}  // namespace plinth::config
