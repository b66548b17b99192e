// The exported vocabulary: exact texts, and identity with strings made at run time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InternalConstants.h"
#include "tessel/Constants.h"
#include "tessel/HTTPTypes.h"

namespace {

using plinth::utility::ImmutableString;

// Checks the exported string constants against one table that pairs each with its expected text.
// AllConstants supplies the table to the tests that loop over it: one compares texts and identity
// with strings created at run time, the other checks that the entries differ from each other. The
// last test uses the constants as header map keys, where letter case matters.
struct Named {
  // A reference, so the checks reach the exported object itself and not a copy made for the table.
  const ImmutableString& constant;
  const char* text;
};

const std::vector<Named>& AllConstants() {
  // Built on the first call, which comes from a test body, and then reused. A constant that is
  // missing from this list is not covered by the loops below.
  static const std::vector<Named> all = {
      {tessel::kHEADER_ACCEPT_CHARSET, "ACCEPT-CHARSET"},
      {tessel::kHEADER_AUTHORIZATION, "AUTHORIZATION"},
      {tessel::kHEADER_CACHECONTROL, "CACHE-CONTROL"},
      {tessel::kHEADER_CONTENT_ENCODING, "CONTENT-ENCODING"},
      {tessel::kHEADER_CONTENT_LENGTH, "CONTENT-LENGTH"},
      {tessel::kHEADER_CONTENT_TYPE, "CONTENT-TYPE"},
      {tessel::kHEADER_COOKIE, "COOKIE"},
      {tessel::kHEADER_ETAG, "ETAG"},
      {tessel::kHEADER_EXPECT, "EXPECT"},
      {tessel::kHEADER_IF_MATCH, "IF-MATCH"},
      {tessel::kHEADER_IF_NONE_MATCH, "IF-NONE-MATCH"},
      {tessel::kHEADER_LOCATION, "LOCATION"},
      {tessel::kHEADER_RETRYAFTER, "RETRY-AFTER"},
      {tessel::kHEADER_SET_COOKIE, "SET-COOKIE"},
      {tessel::kHEADER_USER_AGENT, "USER-AGENT"},
      {tessel::kHEADER_XEXECUTION_TIME, "X-EXECUTION-TIME"},
      {tessel::kHEADER_XREQUEST_ID, "X-REQUEST-ID"},
      {tessel::kHEADER_XTESSEL_REQUEST_DURATION, "X-TESSEL-REQUEST-DURATION"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_JSON, "application/json"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_JSON_UTF_8, "application/json; charset=UTF-8"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_OCTET_STREAM, "application/octet-stream"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED,
       "application/x-www-form-urlencoded"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_XML, "application/xml"},
      {tessel::kHEADER_CONTENT_TYPE_APPLICATION_XML_UTF_8, "application/xml; charset=UTF-8"},
      {tessel::kHEADER_CONTENT_TYPE_IMAGE_JPEG, "image/jpeg"},
      {tessel::kHEADER_CONTENT_TYPE_IMAGE_PNG, "image/png"},
      {tessel::kHEADER_CONTENT_TYPE_TEXT_PLAIN, "text/plain"},
      {tessel::kHEADERVALUE_102_PROCESSING, "102-processing"},
      {tessel::kHEADERVALUE_DEFLATE, "deflate"},
      {tessel::kHEADERVALUE_GZIP, "gzip"},
      {tessel::kHEADERVALUE_NOCACHE, "no-cache"},
      {tessel::kMETHOD_DELETE, "DELETE"},
      {tessel::kMETHOD_GET, "GET"},
      {tessel::kMETHOD_HEAD, "HEAD"},
      {tessel::kMETHOD_PATCH, "PATCH"},
      {tessel::kMETHOD_POST, "POST"},
      {tessel::kMETHOD_PUT, "PUT"},
      {tessel::kURI_SCHEME_HTTP, "http"},
      {tessel::kURI_SCHEME_HTTPS, "https"},
      {tessel::kURI_SCHEME_SEPARATOR, "://"},
      {tessel::kHEADER_NTCOENT_LENGTH, "NTCOENT-LENGTH"},
      {tessel::kHEADER_UNCOMPRESSED_CONTENT_LENGTH, "UNCOMPRESSED-CONTENT-LENGTH"},
      {tessel::kHEADER_XUNCOMPRESSED_CONTENT_LENGTH, "X-UNCOMPRESSED-CONTENT-LENGTH"},
  };
  return all;
}

// Made while the library loaded, with exactly the table's bytes, and the same identity as any
// string of those bytes made now.
TEST(Constants, HoldTheirTextsAndShareIdentityWithRunTimeStrings) {
  for (const Named& named : AllConstants()) {
    SCOPED_TRACE(named.text);
    // Fatal, because the next check reads the text through the constant's pointer.
    ASSERT_FALSE(named.constant.IsNull());
    // Building the string from pointer and length also catches a wrong length, which reading up to
    // the terminator would hide.
    EXPECT_EQ(std::string(named.constant.GetText(), named.constant.Length()), named.text);
    EXPECT_EQ(named.constant, ImmutableString::CreateDynamic(std::string(named.text)));
  }
}

TEST(Constants, AreDistinctFromEachOther) {
  const std::vector<Named>& all = AllConstants();
  // Starting j at i + 1 compares each pair once and no entry with itself: three entries would give
  // (0,1), (0,2) and (1,2).
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      EXPECT_NE(all[i].constant, all[j].constant) << all[i].text << " / " << all[j].text;
}

TEST(Constants, CaseMakesADifferentKey) {
  // The second argument is the byte count: "X-REQUEST-ID" has 12 characters.
  EXPECT_EQ(tessel::kHEADER_XREQUEST_ID, ImmutableString::CreateDynamic("X-REQUEST-ID", 12));
  EXPECT_NE(tessel::kHEADER_XREQUEST_ID, ImmutableString::CreateDynamic("X-Request-ID", 12));

  // A name the host inserts in mixed case is not found under the constant, and the other way
  // round a received name upper-cased by the client is.
  tessel::HTTPHeaderMap headers;
  // The mapped value is irrelevant here; only the key's spelling decides whether the lookups
  // succeed.
  headers.emplace(ImmutableString::CreateDynamic("Content-Type"), tessel::kHEADERVALUE_GZIP);
  EXPECT_EQ(headers.count(tessel::kHEADER_CONTENT_TYPE), 0u);
  headers.emplace(ImmutableString::CreateDynamic("CONTENT-TYPE"), tessel::kHEADERVALUE_GZIP);
  // The map now holds two entries, but the mixed-case one is a different key, so the count is 1
  // and not 2.
  EXPECT_EQ(headers.count(tessel::kHEADER_CONTENT_TYPE), 1u);
  // Values follow the same rule as names: an upper-case "GZIP" does not equal the lower-case
  // constant.
  EXPECT_NE(ImmutableString::CreateDynamic("GZIP"), tessel::kHEADERVALUE_GZIP);
}

}  // namespace
