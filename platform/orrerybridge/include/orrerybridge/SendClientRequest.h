#pragma once
// Sending a request to whichever service answers its message name.
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "orrerybridge/Export.h"
#include "orrerybridge/IOrreryClient.h"

namespace orrerybridge {

// How the payload travels to the service. The in-process broker knows one way: every property
// value is copied, so sender and service never share a value they might change.
enum OrrerySerializationFlavor : std::int32_t {
  kOrrerySerializationFlavorDefault = 0,
};

// What the request identifier is keyed by when the reply is routed back. One kind: the GUID the
// request was sent with.
enum OrreryRequestIDKeyType : std::int32_t {
  kOrreryRequestIDKeyTypeGuid = 0,
};

// Sends `payload` under `requestName` to the service registered for that name. True means the
// request went out and `client` will later get exactly one ReceiveClientResponse call with
// `responseName` and `requestId` (a reply or an error text), unless it has gone by then. False
// means nothing was sent and nothing will come: no service is registered for the name, the client
// has already gone (or was never owned by a shared pointer), or a flavour or key type is unknown.
// Never calls the client on this thread.
ORRERYBRIDGE_EXPORT bool SendClientRequest(const boost::weak_ptr<IOrreryClient>& client,
                                           const plinth::utility::ImmutableString& requestName,
                                           const plinth::utility::ImmutableString& responseName,
                                           const plinth::utility::Guid& requestId,
                                           const plinth::serialization::VariantObject& payload,
                                           OrrerySerializationFlavor flavor,
                                           OrreryRequestIDKeyType keyType);

}  // namespace orrerybridge
