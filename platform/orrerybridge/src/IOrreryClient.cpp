#include "orrerybridge/IOrreryClient.h"

namespace orrerybridge {

IOrreryClient::~IOrreryClient() = default;

void IOrreryClient::ReceiveSubscribedMessage(const plinth::utility::ImmutableString&,
                                             const plinth::serialization::VariantObject&) {}

}  // namespace orrerybridge
