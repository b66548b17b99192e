// The road of one request: from the HTTP layer's network thread onto the server's executor, into
// the service, and back out through a response writer.
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <cstring>

#include <pion/http/parser.hpp>
#include <pion/http/response_writer.hpp>

#include "HTTPUtilsInternal.h"
#include "core/LogSite.h"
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
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Server Error";
    case 501: return "Not Implemented";
    default: return nullptr;
  }
}

bool StartsWith(const std::string& text, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return text.size() >= length && text.compare(0, length, prefix) == 0;
}

// A multipart upload whose body was sent gzip-compressed reaches the HTTP layer's form parser
// unreadable. When the query dictionary is still empty, the body is inflated (into a temporary
// buffer: the request keeps the bytes as received) and its fields are added to the dictionary.
// A body that does not inflate goes to the service without fields.
void UnpackCompressedForm(const ServerImpl::ParsedRequest& request) {
  const std::string& contentType = request->get_header("Content-Type");
  if (!StartsWith(contentType, "multipart/form-data")) return;
  if (!request->get_queries().empty()) return;
  if (!StartsWith(request->get_header("Content-Encoding"), "gzip")) return;
  boost::shared_ptr<const plinth::utility::RecycledMemory> inflated;
  if (!plinth::utility::DecompressRecycledMemory(
          MakeRecycledMemory(request, request->get_content(), request->get_content_length()),
          plinth::utility::kCompressionFlavorGZip, inflated)) {
    return;
  }
  pion::http::parser::parse_multipart_form_data(
      request->get_queries(), contentType, reinterpret_cast<const char*>(inflated->Buffer()),
      inflated->Size());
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

// Posts the sending of a claimed answer; without an executor that takes it, the connection is
// handed back unanswered.
void PostSend(const boost::weak_ptr<ServerImpl::Executor>& executor,
              const boost::shared_ptr<PendingResponse>& response,
              const ServerImpl::ParsedRequest& request, const ServerImpl::Connection& connection) {
  const boost::shared_ptr<ServerImpl::Executor> strong = executor.lock();
  if (!strong ||
      !strong->ExecuteAsync(boost::bind(&ServerImpl::SendResponse, response, request, connection),
                            0)) {
    connection->finish();
  }
}

// The completion handed to a service; every copy of the callback shares one. When the last copy
// goes without having been called (a service that dropped it), the connection is handed back
// unanswered: Stop and destruction wait for open connections and would otherwise wait for ever.
class Completion {
 public:
  Completion(const boost::weak_ptr<ServerImpl::Executor>& executor,
             const boost::shared_ptr<PendingResponse>& response,
             const ServerImpl::ParsedRequest& request, const ServerImpl::Connection& connection)
      : mExecutor(executor), mResponse(response), mRequest(request), mConnection(connection) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (mResponse->Claim()) mConnection->finish();
  }

  void operator()() const {
    ServerImpl::ResourceFulfilled(mExecutor, mResponse, mRequest, mConnection);
  }

 private:
  const boost::weak_ptr<ServerImpl::Executor> mExecutor;
  const boost::shared_ptr<PendingResponse> mResponse;
  const ServerImpl::ParsedRequest mRequest;
  const ServerImpl::Connection mConnection;
};

}  // namespace

void ServerImpl::FulfillResource(const boost::weak_ptr<Executor>& executor,
                                 const boost::shared_ptr<Service>& service,
                                 const ParsedRequest& request, const Connection& connection) {
  const boost::shared_ptr<Executor> strong = executor.lock();
  if (!strong ||
      !strong->ExecuteAsync(
          boost::bind(&ServerImpl::TryFulfillResource, executor, service, request, connection), 0)) {
    connection->finish();
  }
}

void ServerImpl::TryFulfillResource(const boost::weak_ptr<Executor>& executor,
                                    const boost::shared_ptr<Service>& service,
                                    const ParsedRequest& request, const Connection& connection) {
  const boost::shared_ptr<Request> view(new Request(MakeRequestImpl(request)));
  const boost::shared_ptr<PendingResponse> response = boost::make_shared<PendingResponse>();
  const auto shared = boost::make_shared<Completion>(executor, response, request, connection);
  // The argument is ignored: the answer is always the response made here.
  const ResponseCallback completion = [shared](const boost::shared_ptr<tessel::Response>&) {
    (*shared)();
  };
  try {
    UnpackCompressedForm(request);
    service->FulfillResource(view, response, completion);
  } catch (...) {
    ReportServiceFailure(request->get_resource());
    // A service that completed before it threw has had its answer; it gets no second one.
    if (response->Claim()) {
      response->SetStatus(static_cast<tessel::StatusCode>(500));
      PostSend(executor, response, request, connection);
    }
  }
}

void ServerImpl::ResourceFulfilled(const boost::weak_ptr<Executor>& executor,
                                   const boost::shared_ptr<PendingResponse>& response,
                                   const ParsedRequest& request, const Connection& connection) {
  if (response->Claim()) PostSend(executor, response, request, connection);
}

void ServerImpl::SendResponse(const boost::shared_ptr<PendingResponse>& response,
                              const ParsedRequest& request, const Connection& connection) {
  using namespace boost::placeholders;
  const pion::http::response_writer_ptr writer = pion::http::response_writer::create(
      connection, request, boost::bind(&ServerImpl::ResponseSent, response, connection));
  pion::http::response& answer = writer->get_response();
  for (const auto& header : response->mHeaders) {
    answer.add_header(std::string(header.first.GetText(), header.first.Length()),
                      std::string(header.second.GetText(), header.second.Length()));
  }
  if (response->mStatus != tessel::kStatusCodeNotSet) {
    answer.set_status_code(static_cast<unsigned>(response->mStatus));
    if (const char* phrase = ReasonPhrase(response->mStatus)) answer.set_status_message(phrase);
  }
  if (response->mPayload) writer->write_no_copy(response->mPayload->Buffer(), response->mPayload->Size());
  writer->send();
}

void ServerImpl::ResponseSent(const boost::shared_ptr<PendingResponse>&, const Connection& connection) {
  connection->finish();
}

}  // namespace tessel::http::server
