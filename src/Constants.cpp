// The exported HTTP vocabulary and the library's own header names. Every constant is interned
// once, from its literal, while the library loads; the literals live for the process, so
// CreateStatic keeps pointers to them instead of copying.
#include "tessel/Constants.h"

#include "InternalConstants.h"
#include "StaticInitOrder.h"

namespace tessel {

using plinth::utility::ImmutableString;

// Header names.
const ImmutableString kHEADER_ACCEPT_CHARSET TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("ACCEPT-CHARSET");
const ImmutableString kHEADER_AUTHORIZATION TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("AUTHORIZATION");
const ImmutableString kHEADER_CACHECONTROL TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("CACHE-CONTROL");
const ImmutableString kHEADER_CONTENT_ENCODING TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("CONTENT-ENCODING");
const ImmutableString kHEADER_CONTENT_LENGTH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("CONTENT-LENGTH");
const ImmutableString kHEADER_CONTENT_TYPE TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("CONTENT-TYPE");
const ImmutableString kHEADER_COOKIE TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("COOKIE");
const ImmutableString kHEADER_ETAG TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("ETAG");
const ImmutableString kHEADER_EXPECT TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("EXPECT");
const ImmutableString kHEADER_IF_MATCH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("IF-MATCH");
const ImmutableString kHEADER_IF_NONE_MATCH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("IF-NONE-MATCH");
const ImmutableString kHEADER_LOCATION TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("LOCATION");
const ImmutableString kHEADER_RETRYAFTER TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("RETRY-AFTER");
const ImmutableString kHEADER_SET_COOKIE TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("SET-COOKIE");
const ImmutableString kHEADER_USER_AGENT TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("USER-AGENT");
const ImmutableString kHEADER_XEXECUTION_TIME TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("X-EXECUTION-TIME");
const ImmutableString kHEADER_XREQUEST_ID TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("X-REQUEST-ID");
const ImmutableString kHEADER_XTESSEL_REQUEST_DURATION TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("X-TESSEL-REQUEST-DURATION");

// Content types.
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_JSON TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/json");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_JSON_UTF_8 TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/json; charset=UTF-8");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_OCTET_STREAM TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/octet-stream");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/x-www-form-urlencoded");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_XML TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/xml");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_XML_UTF_8 TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("application/xml; charset=UTF-8");
const ImmutableString kHEADER_CONTENT_TYPE_IMAGE_JPEG TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("image/jpeg");
const ImmutableString kHEADER_CONTENT_TYPE_IMAGE_PNG TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("image/png");
const ImmutableString kHEADER_CONTENT_TYPE_TEXT_PLAIN TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("text/plain");

// Header values.
const ImmutableString kHEADERVALUE_102_PROCESSING TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("102-processing");
const ImmutableString kHEADERVALUE_DEFLATE TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("deflate");
const ImmutableString kHEADERVALUE_GZIP TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("gzip");
const ImmutableString kHEADERVALUE_NOCACHE TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("no-cache");

// Method names.
const ImmutableString kMETHOD_DELETE TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("DELETE");
const ImmutableString kMETHOD_GET TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("GET");
const ImmutableString kMETHOD_HEAD TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("HEAD");
const ImmutableString kMETHOD_PATCH TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("PATCH");
const ImmutableString kMETHOD_POST TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("POST");
const ImmutableString kMETHOD_PUT TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("PUT");

// URI scheme parts.
const ImmutableString kURI_SCHEME_HTTP TESSEL_CONSTANT_INIT = ImmutableString::CreateStatic("http");
const ImmutableString kURI_SCHEME_HTTPS TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("https");
const ImmutableString kURI_SCHEME_SEPARATOR TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("://");

// Unexported: body-size hints the WinHTTP back end reads before CONTENT-LENGTH.
const ImmutableString kHEADER_NTCOENT_LENGTH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("NTCOENT-LENGTH");
const ImmutableString kHEADER_UNCOMPRESSED_CONTENT_LENGTH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("UNCOMPRESSED-CONTENT-LENGTH");
const ImmutableString kHEADER_XUNCOMPRESSED_CONTENT_LENGTH TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("X-UNCOMPRESSED-CONTENT-LENGTH");

}  // namespace tessel
