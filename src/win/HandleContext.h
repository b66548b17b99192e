#pragma once
// The per-request record that the status callback works with.
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <plinth/Strings.h>
#include <plinth/utility/Guid.h>
#include <winhttp/Types.h>

namespace tessel::win {

class WinHTTPProcessor;
class WinRequest;

// A plain function that hands received data to a request; returns the bytes it took.
using WinRequestDataCallback = std::size_t (*)(const char* data, std::size_t size,
                                               std::size_t count, WinRequest* request);

// What the status callback knows of one sent request. Only the notifications of that request
// touch it, one at a time (WinHTTP never has two operations of a request outstanding), so it
// needs no lock.
struct HandleContext {
  ~HandleContext();

  // The receive buffer, grown with realloc in steps of 8192 bytes; the byte after the body is
  // kept 0.
  char* mBuffer = nullptr;
  std::uint32_t mCapacity = 0;
  std::uint32_t mLength = 0;
  // The most body bytes the request takes.
  std::size_t mMaxBodySize = 0;
  // The status code last queried; 0xFFFFFFFF until one was read.
  std::uint32_t mStatus = 0xFFFFFFFFu;
  boost::weak_ptr<WinHTTPProcessor> mProcessor;
  plinth::utility::Guid mRequestID;
  // The request object this context was made for. The processor's table is keyed by identifier,
  // and a later request with the same identifier replaces an earlier one there: comparing the
  // object keeps the earlier request's transfer from reaching its successor.
  boost::weak_ptr<WinRequest> mRequest;
  WinRequestDataCallback mReceiveHeader = nullptr;
  WinRequestDataCallback mReceivePayload = nullptr;
  plinth::UTF16String mProxyServer;
  plinth::UTF16String mProxyUser;
  plinth::UTF16String mProxyPassword;
};

// Contexts reach WinHTTP as keys into this process-wide registry rather than as pointers. A
// notification finds its context by key and holds a share of it while it runs, so a context can
// be released at any moment (request finished, cancelled, handle callback removed) without racing
// a notification that is still under way on a worker thread; a notification that comes after the
// release finds nothing and is ignored. Keys are never reused. The registry is sharded so that
// requests on different threads rarely meet on one lock, and it is never destroyed, so that a
// notification during process exit still finds a valid registry.
namespace HandleContextRegistry {

DWORD_PTR Register(const boost::shared_ptr<HandleContext>& context);
boost::shared_ptr<HandleContext> Find(DWORD_PTR key);
// Drops the registry's share; nothing happens for an unknown key or 0.
void Remove(DWORD_PTR key);

}  // namespace HandleContextRegistry
}  // namespace tessel::win
