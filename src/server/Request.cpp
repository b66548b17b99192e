/*
 * Presents the HTTP layer's parsed request to services in the library's own string, header and
 * form types. The getters read through ParsedRequest on every call and cache nothing, so mImpl
 * must not be null. Named lookups share FindField, and each caller decides how an absent field
 * looks to the service.
 */
#include "tessel/http/server/Request.h"

#include <cstring>

#include "HTTPUtilsInternal.h"
#include "server/RequestImpl.h"
#include "tessel/Constants.h"

namespace tessel::http::server {

using plinth::utility::ImmutableString;

namespace {

// Texts of the dictionaries as interned strings; an empty value is the null string.
ImmutableString InternOrNull(const std::string& text) {
  return text.empty() ? ImmutableString() : ImmutableString::CreateDynamic(text);
}

// The first field of that name; null when absent or when the name is empty.
const std::string* FindField(const pion::ihash_multimap& fields, const ImmutableString& name) {
  if (name.IsEmpty()) return nullptr;
  // The HTTP layer's dictionaries compare names without regard to case, so "content-type" finds
  // "Content-Type".
  const auto found = fields.find(name.ToString());
  return found == fields.end() ? nullptr : &found->second;
}

}  // namespace

Request::Request(const boost::shared_ptr<RequestImpl>& impl)
    : mRequestID(plinth::utility::Guid::CreateUnique()), mImpl(impl) {}

// A copy keeps the request ID and shares the parsed request instead of duplicating it.
Request::Request(const Request& other) = default;
Request& Request::operator=(const Request& other) = default;
Request::~Request() = default;

ImmutableString Request::GetMethod() const {
  const std::string& method = ParsedRequest(mImpl).get_method();
  static const struct {
    const char* text;
    const ImmutableString& constant;
  } kKnown[] = {{"DELETE", kMETHOD_DELETE},
                {"GET", kMETHOD_GET},
                {"HEAD", kMETHOD_HEAD},
                {"POST", kMETHOD_POST},
                {"PUT", kMETHOD_PUT}};
  for (const auto& known : kKnown) {
    // The comparison is case-sensitive: "GET" yields the shared constant, while "get" or "PATCH"
    // falls through to a string made from the text.
    if (method == known.text) return known.constant;
  }
  return ImmutableString::CreateDynamic(method);
}

ImmutableString Request::GetResource() const {
  return ImmutableString::CreateDynamic(ParsedRequest(mImpl).get_resource());
}

ImmutableString Request::GetHeaderValue(const ImmutableString& name) const {
  const std::string* value = FindField(ParsedRequest(mImpl).get_headers(), name);
  // A header that is present but empty gives the same null string as an absent one.
  return value ? InternOrNull(*value) : ImmutableString();
}

tessel::HTTPHeaderMap Request::GetHeaders() const {
  tessel::HTTPHeaderMap headers;
  for (const auto& header : ParsedRequest(mImpl).get_headers()) {
    headers.emplace(ImmutableString::CreateDynamic(header.first),
                    ImmutableString::CreateDynamic(header.second));
  }
  return headers;
}

// An absent field and an empty one both come back as an empty string; the overload below tells
// them apart.
plinth::UTF8String Request::GetFormValue(const ImmutableString& name) const {
  const std::string* value = FindField(ParsedRequest(mImpl).get_queries(), name);
  return value ? *value : plinth::UTF8String();
}

bool Request::GetFormValue(const ImmutableString& name, plinth::UTF8String& value) const {
  const std::string* found = FindField(ParsedRequest(mImpl).get_queries(), name);
  // The caller's value stays untouched when the field is absent.
  if (!found) return false;
  value = *found;
  return true;
}

// Repeated names each keep their own entry, in the hash table's iteration order, which need not be
// the order sent.
tessel::HTTPForm Request::GetFormW() const {
  const pion::ihash_multimap& fields = ParsedRequest(mImpl).get_queries();
  tessel::HTTPForm form;
  form.reserve(fields.size());
  for (const auto& field : fields) {
    form.push_back(
        tessel::HTTPFormField{ImmutableString::CreateDynamic(field.first), field.second});
  }
  return form;
}

boost::shared_ptr<const plinth::utility::RecycledMemory> Request::GetPayload() const {
  const pion::http::request& request = ParsedRequest(mImpl);
  if (request.get_content_length() == 0) return {};
  // The bytes belong to the parsed request, so its owner is passed along with the pointer.
  return MakeRecycledMemory(mImpl, request.get_content(), request.get_content_length());
}

// RegexService::FulfillResource sets this before it calls the matching service.
boost::optional<Request::RegexMatch> Request::GetRegexMatch() const { return mRegexMatch; }

}  // namespace tessel::http::server
