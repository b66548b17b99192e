#include "server/DefaultNotFoundService.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "HTTPUtilsInternal.h"
#include "tessel/http/server/MutableResponse.h"
#include "tessel/http/server/Request.h"

namespace tessel::http::server {

namespace {

constexpr char kPageStart[] =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The URL ";
constexpr char kPageEnd[] = " was not found on this server.</p></body></html>";

// The character entity that stands for `c` in HTML text, or null when `c` stands for itself.
const char* HTMLEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

void Append(std::vector<char>& page, const char* text, std::size_t length) {
  page.insert(page.end(), text, text + length);
}

}  // namespace

void DefaultNotFoundService::FulfillResource(const boost::shared_ptr<Request>& request,
                                             const boost::shared_ptr<MutableResponse>& response,
                                             const ResponseCallback& callback) {
  const plinth::utility::ImmutableString resource = request->GetResource();
  auto page = boost::make_shared<std::vector<char>>();
  page->reserve(sizeof kPageStart - 1 + resource.Length() + sizeof kPageEnd - 1);
  Append(*page, kPageStart, sizeof kPageStart - 1);
  for (std::size_t i = 0; i < resource.Length(); ++i) {
    const char c = resource.GetText()[i];
    if (const char* entity = HTMLEntity(c)) {
      Append(*page, entity, std::strlen(entity));
    } else {
      page->push_back(c);
    }
  }
  Append(*page, kPageEnd, sizeof kPageEnd - 1);
  response->SetPayload(MakeRecycledMemory(page));
  response->SetStatus(static_cast<tessel::StatusCode>(404));
  callback(response);
}

}  // namespace tessel::http::server
