#pragma once
// The eight request operations as a table, with one set of arguments to send through them, so
// that each test covers every operation.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tessel/Constants.h"
#include "tessel/http/RequestProcessor.h"
#include "tessel_test/Text.h"

namespace tessel::testing {

using plinth::utility::Guid;
using plinth::utility::ImmutableString;

// Arguments that differ from every default, so that a lost or swapped argument shows.
struct Arguments {
  Arguments() {
    mRequestId = plinth::utility::Guid::CreateUnique();
    mURL = plinth::utility::ImmutableString::CreateDynamic("http://example.test/resource?q=1");
    mHeaders.emplace(plinth::utility::ImmutableString::CreateStatic("X-TEST"),
                     plinth::utility::ImmutableString::CreateStatic("value"));
    mPayload = tessel_test::Bytes("body");
    mForm.push_back({plinth::utility::ImmutableString::CreateStatic("field"), "text"});
    mConfiguration.mCredentials = boost::make_shared<plinth::UTF8String>("user:password");
    mConfiguration.mSpareFlag = true;
    mConfiguration.mDecompressResponse = false;
    mConfiguration.mFollowRedirects = false;
    mConfiguration.mProxy.mProxyServer = "host-proxy:8080";
    mConfiguration.mProxy.mProxyUser = "host-user";
    mConfiguration.mProxy.mProxyPassword = "host-password";
  }

  plinth::utility::Guid mRequestId;
  plinth::utility::ImmutableString mURL;
  HTTPHeaderMap mHeaders;
  boost::shared_ptr<const plinth::utility::RecycledMemory> mPayload;
  HTTPForm mForm;
  Configuration mConfiguration;
};

struct Operation {
  // The operation called, which is also what the next processor must see.
  std::string mName;
  // The method a held record carries.
  const plinth::utility::ImmutableString* mMethod;
  bool mHasPayload;
  bool mHasForm;
  std::function<bool(http::RequestProcessor&, const Arguments&, const ResponseReceiver&)> mCall;
};

inline const std::vector<Operation>& Operations() {
  using P = http::RequestProcessor;
  using R = ResponseReceiver;
  using A = Arguments;
  static const std::vector<Operation> operations = {
      {"GET", &kMETHOD_GET, false, false,
       [](P& p, const A& a, const R& r) {
         return p.GET(a.mRequestId, r, a.mURL, a.mHeaders, a.mConfiguration);
       }},
      {"HEAD", &kMETHOD_HEAD, false, false,
       [](P& p, const A& a, const R& r) {
         return p.HEAD(a.mRequestId, r, a.mURL, a.mHeaders, a.mConfiguration);
       }},
      {"PUT", &kMETHOD_PUT, true, false,
       [](P& p, const A& a, const R& r) {
         return p.PUT(a.mRequestId, r, a.mURL, a.mPayload, a.mHeaders, a.mConfiguration);
       }},
      {"PUTForm", &kMETHOD_PUT, false, true,
       [](P& p, const A& a, const R& r) {
         return p.PUTForm(a.mRequestId, r, a.mURL, a.mForm, a.mHeaders, a.mConfiguration);
       }},
      {"POST", &kMETHOD_POST, true, false,
       [](P& p, const A& a, const R& r) {
         return p.POST(a.mRequestId, r, a.mURL, a.mPayload, a.mHeaders, a.mConfiguration);
       }},
      {"POSTForm", &kMETHOD_POST, false, true,
       [](P& p, const A& a, const R& r) {
         return p.POSTForm(a.mRequestId, r, a.mURL, a.mForm, a.mHeaders, a.mConfiguration);
       }},
      {"PATCH", &kMETHOD_PATCH, true, false,
       [](P& p, const A& a, const R& r) {
         return p.PATCH(a.mRequestId, r, a.mURL, a.mPayload, a.mHeaders, a.mConfiguration);
       }},
      {"DEL", &kMETHOD_DELETE, false, false,
       [](P& p, const A& a, const R& r) {
         return p.DEL(a.mRequestId, r, a.mURL, a.mHeaders, a.mConfiguration);
       }},
  };
  return operations;
}

inline bool SameForm(const HTTPForm& a, const HTTPForm& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mName != b[i].mName || a[i].mValue != b[i].mValue) return false;
  }
  return true;
}

// Whether a recorded call carries exactly the arguments (the proxy part may be expected to
// differ, so it is compared by the caller).
template <class Call>
void ExpectArgumentsPassedOn(const Call& call, const Operation& operation, const Arguments& a) {
  EXPECT_EQ(operation.mName, call.mOperation);
  EXPECT_EQ(a.mRequestId, call.mRequestId);
  EXPECT_EQ(a.mURL, call.mURL);
  EXPECT_TRUE(a.mHeaders == call.mHeaders);
  if (operation.mHasPayload) {
    EXPECT_EQ(a.mPayload, call.mPayload) << "the body must be shared, not copied";
  } else {
    EXPECT_FALSE(call.mPayload);
  }
  if (operation.mHasForm) {
    EXPECT_TRUE(SameForm(a.mForm, call.mForm));
  } else {
    EXPECT_TRUE(call.mForm.empty());
  }
  EXPECT_EQ(a.mConfiguration.mCredentials, call.mConfiguration.mCredentials);
  EXPECT_EQ(a.mConfiguration.mSpareFlag, call.mConfiguration.mSpareFlag);
  EXPECT_EQ(a.mConfiguration.mDecompressResponse, call.mConfiguration.mDecompressResponse);
  EXPECT_EQ(a.mConfiguration.mFollowRedirects, call.mConfiguration.mFollowRedirects);
}

inline void ExpectProxy(const ProxyInformation& actual, const char* server, const char* user,
                        const char* password) {
  EXPECT_EQ(server, actual.mProxyServer);
  EXPECT_EQ(user, actual.mProxyUser);
  EXPECT_EQ(password, actual.mProxyPassword);
}

inline void ExpectCancelledResponse(const boost::shared_ptr<Response>& response) {
  ASSERT_TRUE(response);
  EXPECT_EQ(kStatusCodeCancelled, response->mStatus);
  EXPECT_TRUE(response->mHeaders.empty());
  EXPECT_FALSE(response->mPayload);
  EXPECT_EQ(0u, response->mUnderlyingLibraryError);
}

}  // namespace tessel::testing
