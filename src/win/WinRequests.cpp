// The six request classes, one per method: the verb, and which of them follow redirects.
#include <plinth/Strings.h>
#include <winhttp/Constants.h>

#include "win/WinRequest.h"

namespace tessel::win {
namespace {

// Every method but GET receives a redirect response as its response.
void InitRequest(WinRequest& request, plinth::UTF16String& verb, const char* method,
                 bool followsRedirects, const boost::shared_ptr<WinHTTPProcessor>& processor,
                 const plinth::utility::ImmutableString& userAgent) {
  verb = plinth::utility::AsciiToUTF16(method);
  request.WinRequest::Init(processor, userAgent);
  if (!followsRedirects) request.DisableFeature(WINHTTP_DISABLE_REDIRECTS);
}

}  // namespace

#define TESSEL_WIN_REQUEST_CLASS(Class, method, followsRedirects)              \
  void Class::Init(const boost::shared_ptr<WinHTTPProcessor>& processor,       \
                   const plinth::utility::ImmutableString& userAgent) {        \
    InitRequest(*this, mVerb, method, followsRedirects, processor, userAgent); \
  }                                                                            \
  Class::~Class() = default;

TESSEL_WIN_REQUEST_CLASS(GETWinRequest, "GET", true)
TESSEL_WIN_REQUEST_CLASS(HEADWinRequest, "HEAD", false)
TESSEL_WIN_REQUEST_CLASS(DELETEWinRequest, "DELETE", false)
TESSEL_WIN_REQUEST_CLASS(PUTWinRequest, "PUT", false)
TESSEL_WIN_REQUEST_CLASS(POSTWinRequest, "POST", false)
TESSEL_WIN_REQUEST_CLASS(PATCHWinRequest, "PATCH", false)

#undef TESSEL_WIN_REQUEST_CLASS

}  // namespace tessel::win
