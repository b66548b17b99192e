#include "orrerybridge/SendClientRequest.h"

#include "orrerybridge/Broker.h"

namespace orrerybridge {

bool SendClientRequest(const boost::weak_ptr<IOrreryClient>& client,
                       const plinth::utility::ImmutableString& requestName,
                       const plinth::utility::ImmutableString& responseName,
                       const plinth::utility::Guid& requestId,
                       const plinth::serialization::VariantObject& payload,
                       OrrerySerializationFlavor flavor, OrreryRequestIDKeyType keyType) {
  if (flavor != kOrrerySerializationFlavorDefault || keyType != kOrreryRequestIDKeyTypeGuid) {
    return false;
  }
  return Broker::Instance().Send(client, requestName, responseName, requestId, payload);
}

}  // namespace orrerybridge
