// The road of one request: from the HTTP layer's network thread onto the server's executor, into
// the service, and back out through a response writer.
#include <boost/algorithm/string/predicate.hpp>

#include <pion/http/parser.hpp>
#include <pion/http/response_writer.hpp>

#include "core/LogSite.h"
#include "core/SmallBlockShared.h"
#include "server/FormInflater.h"
#include "server/RequestImpl.h"
#include "server/ServerImpl.h"
#include "tessel/http/server/Request.h"

namespace tessel::http::server {

namespace {

constexpr char kCategory[] = "tessel::Server";
constexpr char kFulfillFailed[] = "Caught an exception while fulfilling a resource";

// The reason phrases the server sets; every other status keeps the writer's "OK".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Server Error";
    case 501:
      return "Not Implemented";
    default:
      return nullptr;
  }
}

// A multipart upload whose body was sent gzip-compressed reaches the HTTP layer's form parser
// unreadable. When the query dictionary is still empty, the body is inflated (into a temporary
// buffer: the request keeps the bytes as received) and its fields are added to the dictionary;
// their bytes stay charged to the server's budget for as long as the exchange lives. A body that
// does not inflate, would inflate beyond the per-form cap or the server's budget, or holds more
// fields than the HTTP layer takes, goes to the service without fields.
void UnpackCompressedForm(Exchange& exchange) {
  const ServerImpl::ParsedRequest& request = exchange.mRequest;
  const std::string& contentType = request->get_header("Content-Type");
  if (!boost::algorithm::starts_with(contentType, "multipart/form-data")) return;
  pion::ihash_multimap& fields = request->get_queries();
  if (!fields.empty()) return;
  if (!boost::algorithm::starts_with(request->get_header("Content-Encoding"), "gzip")) return;
  InflatedForm inflated(*exchange.mBudget);
  if (!inflated.Inflate(reinterpret_cast<const std::uint8_t*>(request->get_content()),
                        request->get_content_length(), kMaxInflatedForm)) {
    return;
  }
  bool full = false;
  pion::http::parser::parse_multipart_form_data(fields, contentType, inflated.Data(),
                                                inflated.Size(), &full);
  if (full) {
    fields.clear();
    return;
  }
  inflated.HandOver(exchange.mBudget, exchange.mFormCharge);
}

// The record, the trace line and the error dialog of a service that threw, in that order.
void ReportServiceFailure(const std::string& resource) {
  static core::DialogSwitch dialog;
  const core::SiteLocation where =
      TESSEL_SITE_LOCATION("tessel::http::server::ServerImpl::TryFulfillResource");
  core::WriteLogRecord(plinth::logging::kLogLevelError, kCategory, kFulfillFailed,
                       {{"resource", resource}}, where);
  TESSEL_TRACE(kCategory, 3, kFulfillFailed << ", resource: " << resource);
  core::RaiseLoggedErrorDialog(dialog, plinth::logging::kLogLevelError, kFulfillFailed, where);
}

// The view of a request that a service gets, made with its reference count in one allocation.
struct ServedRequest final : Request {
  explicit ServedRequest(const boost::shared_ptr<RequestImpl>& impl) : Request(impl) {}
};

// Posts the sending of a claimed answer; without an executor that takes it, the connection is
// handed back unanswered.
void PostSend(const boost::shared_ptr<Exchange>& exchange) {
  const boost::shared_ptr<ServerImpl::Executor> executor = exchange->mExecutor.lock();
  if (!executor || !executor->ExecuteAsync([exchange] { ServerImpl::SendResponse(exchange); }, 0)) {
    exchange->mConnection->finish();
  }
}

// The completion handed to a service; every copy of the callback shares one. When the last copy
// goes without having been called (a service that dropped it), the connection is handed back
// unanswered: Stop and destruction wait for open connections and would otherwise wait for ever.
class Completion {
 public:
  explicit Completion(const boost::shared_ptr<Exchange>& exchange) : mExchange(exchange) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (mExchange->Claim()) mExchange->mConnection->finish();
  }

  void operator()() const { ServerImpl::ResourceFulfilled(mExchange); }

 private:
  const boost::shared_ptr<Exchange> mExchange;
};

}  // namespace

void ServerImpl::FulfillResource(const boost::weak_ptr<Executor>& executor,
                                 const boost::shared_ptr<InflationBudget>& budget,
                                 const boost::shared_ptr<Service>& service,
                                 const ParsedRequest& request, const Connection& connection) {
  const boost::shared_ptr<Executor> strong = executor.lock();
  if (strong) {
    auto exchange =
        core::MakeSmallBlockShared<Exchange>(executor, budget, service, request, connection);
    if (strong->ExecuteAsync([exchange] { TryFulfillResource(exchange); }, 0)) return;
  }
  connection->finish();
}

void ServerImpl::TryFulfillResource(const boost::shared_ptr<Exchange>& exchange) {
  const ParsedRequest& request = exchange->mRequest;
  const boost::shared_ptr<Request> view =
      core::MakeSmallBlockShared<ServedRequest>(MakeRequestImpl(request));
  // The response lives in the exchange; the service's pointer shares the exchange's ownership.
  const boost::shared_ptr<MutableResponse> response(exchange, &exchange->mResponse);
  const auto shared = core::MakeSmallBlockShared<Completion>(exchange);
  // The argument is ignored: the answer is always the response made here.
  const ResponseCallback completion = [shared](const boost::shared_ptr<tessel::Response>&) {
    (*shared)();
  };
  try {
    UnpackCompressedForm(*exchange);
    exchange->mService->FulfillResource(view, response, completion);
  } catch (...) {
    ReportServiceFailure(request->get_resource());
    // A service that completed before it threw has had its answer; it gets no second one.
    if (exchange->Claim()) {
      response->SetStatus(static_cast<tessel::StatusCode>(500));
      PostSend(exchange);
    }
  }
}

void ServerImpl::ResourceFulfilled(const boost::shared_ptr<Exchange>& exchange) {
  if (exchange->Claim()) PostSend(exchange);
}

void ServerImpl::SendResponse(const boost::shared_ptr<Exchange>& exchange) {
  const MutableResponse& response = exchange->mResponse;
  const pion::http::response_writer_ptr writer = pion::http::response_writer::create(
      exchange->mConnection, exchange->mRequest,
      [exchange](const boost::system::error_code&) { ResponseSent(exchange); });
  pion::http::response& answer = writer->get_response();
  for (const auto& header : response.mHeaders) {
    answer.add_header(std::string(header.first.GetText(), header.first.Length()),
                      std::string(header.second.GetText(), header.second.Length()));
  }
  if (response.mStatus != tessel::kStatusCodeNotSet) {
    answer.set_status_code(static_cast<unsigned>(response.mStatus));
    if (const char* phrase = ReasonPhrase(response.mStatus)) answer.set_status_message(phrase);
  }
  if (response.mPayload)
    writer->write_no_copy(response.mPayload->Buffer(), response.mPayload->Size());
  writer->send();
}

void ServerImpl::ResponseSent(const boost::shared_ptr<Exchange>& exchange) {
  exchange->mConnection->finish();
}

}  // namespace tessel::http::server
