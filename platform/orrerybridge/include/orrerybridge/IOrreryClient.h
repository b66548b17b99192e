#pragma once
// The interface through which the messaging library hands a client its replies and messages.
#include <boost/enable_shared_from_this.hpp>

#include "orrerybridge/Export.h"
#include <plinth/Strings.h>
#include <plinth/serialization/VariantObject.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>

namespace orrerybridge {

// A party that sends requests and receives their replies. The messaging library only ever holds
// a client through a weak reference: a client that has gone receives nothing, and outstanding
// requests never extend its life. Clients are therefore owned by boost::shared_ptr, which the
// enable_shared_from_this base lets a client hand out references to itself.
//
// Every call below is made on a thread of the messaging library, never on the thread that sent
// the request or subscribed; the library holds a strong reference to the client for the duration
// of the call.
class ORRERYBRIDGE_EXPORT IOrreryClient : public boost::enable_shared_from_this<IOrreryClient> {
 public:
  virtual ~IOrreryClient();

  // The reply to a request sent with SendClientRequest: `responseName` is the response message
  // name the request was sent with, `requestId` its identifier. `error` is empty for a reply;
  // otherwise it says why no reply came and `reply` is empty. Called at most once per request.
  virtual void ReceiveClientResponse(const plinth::utility::ImmutableString& responseName,
                                     const plinth::utility::Guid& requestId,
                                     const plinth::serialization::VariantObject& reply,
                                     const plinth::UTF8String& error) = 0;

  // A message published under a name this client subscribed to. Clients that subscribe to
  // nothing need not override it; the default ignores the message.
  virtual void ReceiveSubscribedMessage(const plinth::utility::ImmutableString& messageName,
                                        const plinth::serialization::VariantObject& message);

 protected:
  IOrreryClient() = default;
  IOrreryClient(const IOrreryClient&) = default;
  IOrreryClient& operator=(const IOrreryClient&) = default;
};

}  // namespace orrerybridge
