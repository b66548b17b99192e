#include "tessel/http/server/MutableResponse.h"

namespace tessel::http::server {

namespace {

// tessel::Response takes its header map and payload over from lvalues; a temporary lives until
// the end of the constructor call that swaps it empty.
template <class T>
T& AsLvalue(T&& value) {
  return value;
}

}  // namespace

MutableResponse::MutableResponse()
    : tessel::Response(tessel::kStatusCodeNotSet, AsLvalue(tessel::HTTPHeaderMap()),
                       AsLvalue(boost::shared_ptr<const plinth::utility::RecycledMemory>()), 0) {}

MutableResponse::MutableResponse(const MutableResponse& other) = default;

MutableResponse& MutableResponse::operator=(const MutableResponse& other) = default;

MutableResponse::~MutableResponse() = default;

void MutableResponse::AddHeader(const plinth::utility::ImmutableString& name,
                                const plinth::utility::ImmutableString& value) {
  if (name.IsEmpty() || value.IsEmpty()) return;
  mHeaders.emplace(name, value);
}

void MutableResponse::SetPayload(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload) {
  mPayload = payload;
}

void MutableResponse::SetStatus(tessel::StatusCode status) { mStatus = status; }

}  // namespace tessel::http::server
