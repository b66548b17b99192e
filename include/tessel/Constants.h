#pragma once
// The HTTP vocabulary that the library and its host share.
//
// Each constant is an interned string made once while the library loads, before any exported
// function can run. Because equal texts share one identity, a constant is the same header-map key
// as every string with exactly its bytes, however that string was made; comparing with a constant
// costs one pointer comparison. Header names are upper case because the client upper-cases the
// names of received headers, so these constants find them whatever case the server used.
#include <plinth/utility/ImmutableString.h>
#include "tessel/Export.h"

namespace tessel {

// Header names.
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_ACCEPT_CHARSET;  // "ACCEPT-CHARSET"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_AUTHORIZATION;  // "AUTHORIZATION"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CACHECONTROL;  // "CACHE-CONTROL"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_ENCODING;  // "CONTENT-ENCODING"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_LENGTH;  // "CONTENT-LENGTH"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_CONTENT_TYPE;  // "CONTENT-TYPE"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_COOKIE;        // "COOKIE"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_ETAG;          // "ETAG"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_EXPECT;        // "EXPECT"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_IF_MATCH;      // "IF-MATCH"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_IF_NONE_MATCH;                                                       // "IF-NONE-MATCH"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_LOCATION;    // "LOCATION"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_RETRYAFTER;  // "RETRY-AFTER"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_SET_COOKIE;  // "SET-COOKIE"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_USER_AGENT;  // "USER-AGENT"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_XEXECUTION_TIME;  // "X-EXECUTION-TIME"
// Sent with every client request and compared with the one on its response.
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADER_XREQUEST_ID;  // "X-REQUEST-ID"
// Added by the client to every response it delivers: the request's duration in milliseconds.
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_XTESSEL_REQUEST_DURATION;  // "X-TESSEL-REQUEST-DURATION"

// Content types (values of a Content-Type header; they keep their case).
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_JSON;  // "application/json"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_JSON_UTF_8;  // "application/json; charset=UTF-8"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_OCTET_STREAM;  // "application/octet-stream"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED;  // "application/x-www-form-urlencoded"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_XML;  // "application/xml"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_APPLICATION_XML_UTF_8;  // "application/xml; charset=UTF-8"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_IMAGE_JPEG;  // "image/jpeg"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_IMAGE_PNG;  // "image/png"
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADER_CONTENT_TYPE_TEXT_PLAIN;  // "text/plain"

// Header values (lower case; received values are never case-folded, so only these exact bytes
// match).
TESSEL_EXPORT extern const plinth::utility::ImmutableString
    kHEADERVALUE_102_PROCESSING;  // "102-processing"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADERVALUE_DEFLATE;  // "deflate"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADERVALUE_GZIP;     // "gzip"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kHEADERVALUE_NOCACHE;  // "no-cache"

// Method names.
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_DELETE;  // "DELETE"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_GET;     // "GET"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_HEAD;    // "HEAD"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_PATCH;   // "PATCH"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_POST;    // "POST"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kMETHOD_PUT;     // "PUT"

// The parts of an absolute URL's scheme.
TESSEL_EXPORT extern const plinth::utility::ImmutableString kURI_SCHEME_HTTP;       // "http"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kURI_SCHEME_HTTPS;      // "https"
TESSEL_EXPORT extern const plinth::utility::ImmutableString kURI_SCHEME_SEPARATOR;  // "://"

}  // namespace tessel
