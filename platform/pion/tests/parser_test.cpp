/*
 * Checks how pion turns bytes into requests and form fields, without a socket. The first tests
 * call the case-insensitive dictionary, url_decode and the two form parsers directly. The later
 * ones push whole requests through request_framer, by way of frame unless the wish for "100
 * Continue" is read: frame cuts the bytes into pieces and collects the finished requests, a
 * refusal status and what is left over. The inputs come from builders such as form_body, pairs and
 * parts, and the table rows carry a name or text that is printed on failure.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <pion/hash_map.hpp>
#include <pion/http/parser.hpp>

#include "http/http_date.hpp"
#include "http/request_framer.hpp"
#include "sized_requests.hpp"

namespace {

using namespace pion_test;
using pion::ihash_multimap;
using pion::http::parser;

// The marker keeps a missing name apart from a field with an empty value, which also occurs in
// these tests. Of several equal names the caller gets the entry that find returns, and the tests
// expect that to be the one inserted first.
std::string value_of(const ihash_multimap& dict, const std::string& name) {
  auto it = dict.find(name);
  return it == dict.end() ? "<absent>" : it->second;
}

// The three inserts make two names: both spellings of Content-Type share one, so count gives 2,
// and a lookup in a third spelling must give "a", the earlier value.
TEST(IHashMultimap, FindsAnyCaseAndKeepsValuesInOrder) {
  ihash_multimap m;
  m.emplace("Content-Type", "a");
  m.emplace("content-type", "b");
  m.emplace("X", "c");
  EXPECT_EQ(value_of(m, "CONTENT-TYPE"), "a");
  EXPECT_EQ(m.count("Content-type"), 2u);
  EXPECT_EQ(value_of(m, "x"), "c");
  EXPECT_TRUE(pion::iequals("AbC", "aBc"));
  EXPECT_FALSE(pion::iequals("abc", "abd"));
}

// A malformed escape does not end in an empty result: the text comes back as it was and the flag
// turns false, as for "%4", which lacks its second digit. A plus becomes a blank only when the
// third argument asks for it.
TEST(UrlDecode, DecodesEscapesAndPlus) {
  struct Case {
    std::string in;
    bool plus;
    std::string out;
    bool ok;
  } cases[] = {
      {"a%20b", false, "a b", true},  {"a+b", true, "a b", true},
      {"a+b", false, "a+b", true},    {"%41%6a", false, "Aj", true},
      {"%", false, "%", false},       {"%4", false, "%4", false},
      {"%zz1", false, "%zz1", false}, {"%00", false, std::string(1, '\0'), true},
  };
  for (const auto& c : cases) {
    // Starts as true, so a row that expects false shows that the call itself wrote the flag.
    bool ok = true;
    // The length goes in beside the pointer and the result is compared as a std::string, so "%00"
    // must give a string of one zero byte rather than an empty one.
    EXPECT_EQ(pion::http::url_decode(c.in.data(), c.in.size(), c.plus, &ok), c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(ParseUrlEncoded, SplitsPairsAndDecodes) {
  ihash_multimap m;
  // Split at '&' this gives a=1, B=x+y%21, an empty piece, c, =skip and a=2. The empty piece is
  // passed over, c gets an empty value and =skip is dropped, which leaves four fields.
  const std::string text = "a=1&B=x+y%21&&c&=skip&a=2";
  // The false result does not stop the reading: a=2 stands after the nameless pair and is still
  // counted below.
  EXPECT_FALSE(parser::parse_url_encoded(m, text.data(), text.size()));  // "=skip" has no name
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(value_of(m, "A"), "1");
  EXPECT_EQ(m.count("a"), 2u);
  EXPECT_EQ(value_of(m, "b"), "x y!");
  EXPECT_EQ(value_of(m, "c"), "");
}

// The body a client of this library's form writer sends, with one part per field.
std::string form_body(const std::string& boundary,
                      std::initializer_list<std::pair<std::string, std::string>> fields) {
  // Names go between the quotes as they are, so a name with a quote or backslash would have to be
  // escaped by the caller. With no fields the result is just the closing delimiter.
  std::string body;
  for (const auto& [name, value] : fields) {
    // The line end after the value belongs to the delimiter that follows, so the parser must not
    // count it as part of the field.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n" + value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

TEST(ParseMultipart, ReadsEveryNamedPart) {
  const std::string boundary = "----------------tessel-boundary";
  // The count of 10 takes the nine characters written and the zero byte that ends the literal. The
  // value thus has zero bytes inside and at its end, and a line end with two dashes that looks
  // like the start of a delimiter but lacks the boundary.
  const std::string body =
      form_body(boundary, {{"a", "1"}, {"file", std::string("bin\0\r\n--x", 10)}, {"a", ""}});
  ihash_multimap m;
  EXPECT_TRUE(parser::parse_multipart_form_data(m, "multipart/form-data; boundary=" + boundary,
                                                body.data(), body.size()));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(value_of(m, "A"), "1");
  EXPECT_EQ(value_of(m, "file"), std::string("bin\0\r\n--x", 10));
  // The second "a" has an empty value and still counts as a field of its own.
  EXPECT_EQ(m.count("a"), 2u);
}

TEST(ParseMultipart, HandlesQuotingPreambleAndOddParts) {
  // Only the first part gives a field. Its header name is in lower case, and its quoted name has
  // an escaped quote that must be read as a plain one. The next delimiter has blanks behind it,
  // which is allowed, and its part has no headers. The third part is an attachment, not form-data.
  // The closing delimiter comes without a line end.
  const std::string body =
      "preamble\r\n--b\r\n"
      "content-disposition: form-data; name=\"q\\\"n\"; filename=\"f.txt\"\r\n\r\nfile\r\n"
      "--b  \r\n\r\nno headers\r\n"
      "--b\r\nContent-Disposition: attachment; name=\"skip\"\r\n\r\nx\r\n"
      "--b--";
  ihash_multimap m;
  // The boundary stands behind another parameter and in quotes, so it has to be found by its name
  // and unquoted.
  EXPECT_TRUE(parser::parse_multipart_form_data(m, "multipart/form-data; charset=x; boundary=\"b\"",
                                                body.data(), body.size()));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(value_of(m, "q\"n"), "file");
}

TEST(ParseMultipart, RefusesMalformedBodiesAndKeepsWhatWasRead) {
  // The cut at 50 bytes falls in the second header line: the delimiter line takes 5 bytes, the
  // disposition with its line end 42, and 3 letters of Content-Type follow. That part has not
  // ended, so no field is expected. The row cut after a part has one complete field before the
  // break, and that one stays.
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    std::size_t fields;
  } cases[] = {
      {"no boundary", "multipart/form-data", form_body("b", {{"a", "1"}}), 0},
      {"empty boundary", "multipart/form-data; boundary=", form_body("b", {{"a", "1"}}), 0},
      {"no delimiter", "multipart/form-data; boundary=b", "just text", 0},
      {"cut inside a part", "multipart/form-data; boundary=b",
       form_body("b", {{"a", "1"}}).substr(0, 50), 0},
      {"cut after a part", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\nContent-Disposition: "
       "form-data; name=\"c\"",
       1},
      {"garbage after delimiter", "multipart/form-data; boundary=b", "--bXYZ\r\n\r\n\r\n--b--", 0},
      {"empty body", "multipart/form-data; boundary=b", "", 0},
  };
  for (const auto& c : cases) {
    ihash_multimap m;
    EXPECT_FALSE(parser::parse_multipart_form_data(m, c.content_type, c.body.data(), c.body.size()))
        << c.what;
    // A failed parse does not empty the dictionary, so a caller must look at the result and not at
    // whether fields are there.
    EXPECT_EQ(m.size(), c.fields) << c.what;
  }
}

// `count` url-encoded pairs "f=1&f=1...".
std::string pairs(std::size_t count) {
  // For 3 this gives f=1&f=1&f=1, in general 4 * count - 1 bytes; for 0 it gives an empty text.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "f=1" : "&f=1";
  return text;
}

// A multipart body of `named` parts that name a field and `unnamed` parts that do not.
std::string parts(std::size_t named, std::size_t unnamed) {
  // A named part is 50 bytes long, and the closing delimiter adds 5 without a line end. The field
  // name is unquoted, a form the parser must accept as well.
  std::string body;
  for (std::size_t i = 0; i < named; ++i)
    body += "--b\r\nContent-Disposition: form-data; name=f\r\n\r\n1\r\n";
  // The blank line right after the delimiter is an empty header block, so nothing names the part.
  for (std::size_t i = 0; i < unnamed; ++i) body += "--b\r\n\r\n1\r\n";
  return body + "--b--";
}

// Tiny fields cost a dictionary entry each, many times their bytes: a dictionary takes at most
// MAX_FIELDS, counting what it held before, and says when a text had more.
TEST(FormFields, ADictionaryTakesAtMostMaxFields) {
  constexpr std::size_t kMax = parser::MAX_FIELDS;
  // Pins the number, since the rows with 100000 pairs test an excess only while the limit is below
  // that.
  ASSERT_EQ(kMax, 10000u);
  // ok and full are separate because a parse can also fail for its syntax; full tells that the
  // limit was the reason. With 9999 fields before and two pairs in the text, one pair still fits:
  // the result is 10000 fields, ok false and full true.
  struct Case {
    const char* what;
    std::size_t before;  // fields already in the dictionary
    std::string text;
    bool multipart;
    bool ok;
    bool full;
    std::size_t fields;
  } cases[] = {
      {"pairs up to the limit", 0, pairs(kMax), false, true, false, kMax},
      {"one pair more", 0, pairs(kMax + 1), false, false, true, kMax},
      {"100000 pairs", 0, pairs(100000), false, false, true, kMax},
      {"empty pairs do not count", 0, pairs(kMax) + std::string(1000, '&'), false, true, false,
       kMax},
      {"pairs after a full query", kMax - 1, pairs(2), false, false, true, kMax},
      {"parts up to the limit", 0, parts(kMax, 0), true, true, false, kMax},
      {"one part more", 0, parts(kMax + 1, 0), true, false, true, kMax},
      {"parts without a name do not count", 0, parts(kMax, 100), true, true, false, kMax},
      {"parts after a full query", kMax, parts(1, 0), true, false, true, kMax},
  };
  for (const auto& c : cases) {
    ihash_multimap m;
    // These entries share one name, so the limit must count values and not distinct names.
    for (std::size_t i = 0; i < c.before; ++i) m.emplace("q", "");
    bool full = false;
    const bool ok = c.multipart
                        ? parser::parse_multipart_form_data(m, "multipart/form-data; boundary=b",
                                                            c.text.data(), c.text.size(), &full)
                        : parser::parse_url_encoded(m, c.text.data(), c.text.size(), &full);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(full, c.full) << c.what;
    EXPECT_EQ(m.size(), c.fields) << c.what;
  }
}

// Feeds requests through the server's framer in pieces of the given size, as the connection's
// reads would; returns the requests that completed and the status of a refusal (0: none).
struct framed {
  std::vector<pion::http::request_ptr> requests;
  unsigned refusal = 0;
  std::string rest;  // bytes after the last request
};
// One framer reads one request, so a new one takes over after finish_request. piece must be above
// 0, or i would never advance and the loop would not end.
framed frame(const std::string& bytes, std::size_t piece, std::size_t max_content = 1024) {
  framed out;
  auto framer = std::make_unique<pion::http::detail::request_framer>(max_content, 64 * 1024);
  std::string pending;
  // Goes on after the last piece while bytes are pending, because several requests may have come
  // in one piece. i may run past the end: it is only compared then, and substr cuts the last piece
  // short.
  for (std::size_t i = 0; i < bytes.size() || !pending.empty();) {
    if (i < bytes.size()) {
      pending += bytes.substr(i, piece);
      i += piece;
    }
    // put returns how many bytes it took. The others stay in pending and are offered again in
    // front of the next piece, so nothing is lost or read twice.
    pending.erase(0, framer->put(pending.data(), pending.size()));
    // Looked at before is_done: after a refusal no further request is read from these bytes, and
    // what was not taken ends up in rest.
    if ((out.refusal = framer->refusal_status()) != 0) break;
    if (framer->is_done()) {
      out.requests.push_back(framer->finish_request());
      framer = std::make_unique<pion::http::detail::request_framer>(max_content, 64 * 1024);
    } else if (i >= bytes.size()) {
      break;  // the bytes end inside a request
    }
  }
  out.rest = pending;
  return out;
}

TEST(RequestFramer, FillsRequestFromAnyPieceSize) {
  // The first request has an empty line ahead of it, an absolute-form target, a chunk extension
  // with a quoted semicolon and an escaped quote, blanks around the parts of another extension,
  // and a trailer. Its chunks give 4 and 3 bytes, "z=9&" and "x=2", which make one form body. Two
  // more line ends stand before the second request.
  const std::string bytes =
      "\r\nPOST http://example.com:80/a/b%20c?x=1&y=%41+B HTTP/1.1\r\nHost: h\r\nContent-Type: "
      "application/x-www-form-urlencoded; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;name=\"quoted \\\" ; value\"\r\nz=9&\r\n3 ; a = b ;c\r\nx=2\r\n0\r\nTrailer-Field: "
      "t\r\n\r\n"
      "\r\n\r\nGET /next HTTP/1.0\r\n\r\n";
  // Pieces of 1 cut inside line ends and escapes, pieces of 7 cut at shifting places, and 4096
  // hands over both requests at once.
  for (std::size_t piece : {1u, 7u, 4096u}) {
    const auto f = frame(bytes, piece);
    ASSERT_EQ(f.refusal, 0u) << piece;
    ASSERT_EQ(f.requests.size(), 2u) << piece;
    const auto& req = f.requests[0];
    EXPECT_EQ(req->get_method(), "POST");
    // Scheme, host and port of the target are gone, while %20 stays encoded: the resource is the
    // path as received.
    EXPECT_EQ(req->get_resource(), "/a/b%20c");
    EXPECT_EQ(req->get_query_string(), "x=1&y=%41+B");
    EXPECT_EQ(std::string(req->get_content(), req->get_content_length()), "z=9&x=2");
    EXPECT_EQ(req->get_query("y"), "A B");
    EXPECT_EQ(req->get_query("Z"), "9");
    EXPECT_EQ(req->get_queries().count("x"), 2u);
    EXPECT_EQ(req->get_queries().find("x")->second, "1");  // the query string comes first
    EXPECT_EQ(req->get_header("host"), "h");
    // The trailer has to be read to find the end of the body, but it must not show up among the
    // headers.
    EXPECT_FALSE(req->has_header("Trailer-Field"));
    EXPECT_TRUE(req->get_keep_alive());
    EXPECT_EQ(f.requests[1]->get_resource(), "/next");
    EXPECT_FALSE(f.requests[1]->get_keep_alive());
    EXPECT_EQ(f.rest, "");
  }
}

TEST(RequestFramer, StopsAtTheEndOfItsRequest) {
  // frame offers the left-over GET to a second framer as well. It is still in rest afterwards, so
  // a framer leaves an unfinished request line with its caller.
  const auto f = frame("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET", 4096);
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(std::string(f.requests[0]->get_content(), 3), "abc");
  EXPECT_EQ(f.rest, "GET");
}

TEST(RequestFramer, LeavesEncodedOrUnknownBodiesUnread) {
  const std::string body = "a=1";
  // A body is decoded into fields only if its type is a form type and no content coding covers it.
  // The first row has the right type but is marked gzip, the second is no form; both requests are
  // accepted all the same.
  for (const std::string headers :
       {"Content-Type: application/x-www-form-urlencoded\r\nContent-Encoding: gzip\r\n",
        "Content-Type: text/plain\r\n"}) {
    const auto f =
        frame("POST / HTTP/1.0\r\n" + headers + "Content-Length: 3\r\n\r\n" + body, 4096);
    ASSERT_EQ(f.requests.size(), 1u) << headers;
    EXPECT_TRUE(f.requests[0]->get_queries().empty()) << headers;
    EXPECT_FALSE(f.requests[0]->get_keep_alive());
  }
}

TEST(RequestFramer, AcceptsWellFormedNearCases) {
  // These rows mark the accepted side of rules whose other side is in RefusesBadInput. A head of
  // exactly 65536 bytes passes here and one of 65537 is refused there. "/.a/b../.../c." passes
  // because no segment is exactly one or two dots.
  struct Case {
    const char* what;
    std::string request;
    const char* resource;
  } cases[] = {
      {"origin-form", "GET /a?q HTTP/1.1\r\nHost: h\r\n\r\n", "/a"},
      {"absolute-form", "GET HTTP://h:1/p/q?x HTTP/1.1\r\nHost: other\r\n\r\n", "/p/q"},
      {"absolute-form without path", "GET https://h?x HTTP/1.1\r\nHost: h\r\n\r\n", "/"},
      {"asterisk-form", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "*"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "/"},
      {"IPv6 host", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "/"},
      {"host with port and blanks", "GET / HTTP/1.1\r\nHost:   127.0.0.1:80  \r\n\r\n", "/"},
      {"empty port", "GET / HTTP/1.1\r\nHost: h:\r\n\r\n", "/"},
      {"length with blanks", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:  0 \r\n\r\n", "/"},
      {"chunked in any case",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", "/"},
      {"later minor version", "GET /v HTTP/1.7\r\nHost: h\r\n\r\n", "/v"},
      {"head right at the limit", head_of_size(64 * 1024), "/s"},
      {"expectation list of 100-continue",
       "PUT /e HTTP/1.1\r\nHost: h\r\nExpect: , 100-Continue ,\r\nExpect: 100-continue\r\n"
       "Content-Length: 0\r\n\r\n",
       "/e"},
      {"unknown expectation on HTTP/1.0", "GET /e HTTP/1.0\r\nExpect: x\r\n\r\n", "/e"},
      {"dots that are no dot segment", "GET /.a/b../.../c. HTTP/1.1\r\nHost: h\r\n\r\n",
       "/.a/b../.../c."},
      {"encoded dots that are no dot segment", "GET /%2e%2ex/%2E%2E%2E HTTP/1.1\r\nHost: h\r\n\r\n",
       "/%2e%2ex/%2E%2E%2E"},
      {"dot segment in the query", "GET /a?p=/../b HTTP/1.1\r\nHost: h\r\n\r\n", "/a"},
  };
  for (const auto& c : cases) {
    const auto f = frame(c.request, 4096);
    // ASSERT rather than EXPECT here and on the next line, since requests[0] would be read from an
    // empty vector after a refusal.
    ASSERT_EQ(f.refusal, 0u) << c.what;
    ASSERT_EQ(f.requests.size(), 1u) << c.what;
    EXPECT_EQ(f.requests[0]->get_resource(), c.resource) << c.what;
  }
}

// The query and an url-encoded or multipart body fill one dictionary: a request with more fields
// than it takes is refused (414 when its query alone has more), never served with some missing.
TEST(RequestFramer, RefusesMoreFieldsThanADictionaryTakes) {
  constexpr std::size_t kMax = parser::MAX_FIELDS;
  // The length is taken from the body itself, so a row can be refused for its number of fields but
  // not for its framing.
  const auto post = [](const std::string& target, const std::string& type,
                       const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const std::string multipart = "multipart/form-data; boundary=b";
  // With 10 pairs in the query, 9990 in the body reach 10000 and pass, while 9991 make 10001 and
  // give 413. The query of 10001 pairs is 40003 bytes long, below the head limit of 65536, so its
  // 414 comes from the count and not from the length.
  struct Case {
    const char* what;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"query up to the limit", "GET /?" + pairs(kMax) + " HTTP/1.1\r\nHost: h\r\n\r\n", 0},
      {"query over the limit", "GET /?" + pairs(kMax + 1) + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
      {"query and body up to the limit", post("/?" + pairs(10), urlencoded, pairs(kMax - 10)), 0},
      {"query and body over the limit", post("/?" + pairs(10), urlencoded, pairs(kMax - 9)), 413},
      {"body over the limit", post("/", urlencoded, pairs(100000)), 413},
      {"multipart up to the limit", post("/", multipart, parts(kMax, 0)), 0},
      {"multipart over the limit", post("/", multipart, parts(kMax + 1, 0)), 413},
      {"a body that is not a form", post("/", "text/plain", pairs(100000)), 0},
  };
  for (const auto& c : cases) {
    // The default of 1024 content bytes would refuse these bodies for their size, as 100000 pairs
    // take 399999 bytes; 4 << 20 allows 4194304.
    const auto f = frame(c.bytes, 65536, 4 << 20);
    EXPECT_EQ(f.refusal, c.status) << c.what;
    EXPECT_EQ(f.requests.size(), c.status == 0 ? 1u : 0u) << c.what;
  }
}

// "100 Continue" is for an HTTP/1.1 client that asked for it and has not sent its body yet.
TEST(RequestFramer, ExpectsContinueOnlyFromHttp11ClientsThatWait) {
  // Ends the head with its blank line but holds no body, so a framer given just this still waits
  // for the 2 bytes announced.
  const std::string expect = "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
    bool expects;
  } cases[] = {
      {"HTTP/1.1", "PUT / HTTP/1.1\r\nHost: h\r\n" + expect, true},
      {"HTTP/1.0", "PUT / HTTP/1.0\r\n" + expect, false},
      {"body already sent", "PUT / HTTP/1.1\r\nHost: h\r\n" + expect + "hi", false},
      {"no Expect", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    // The framer is used directly, because frame does not pass on expects_continue.
    pion::http::detail::request_framer framer(1024, 64 * 1024);
    // Head and body bytes must be taken in this one call; otherwise the flag would be read before
    // the framer has seen that "hi" is already there.
    EXPECT_EQ(framer.put(c.bytes.data(), c.bytes.size()), c.bytes.size()) << c.what;
    EXPECT_TRUE(framer.head_done()) << c.what;
    EXPECT_EQ(framer.expects_continue(), c.expects) << c.what;
  }
}

// Every fault of a request's framing, request line or Host, with the status it is answered
// with. The cases are the classes that request-smuggling and conformance probes use.
TEST(RequestFramer, RefusesBadInput) {
  // Has no blank line at its end, so a row can add header fields and has to end the head itself.
  // chunked below does close the head, and what a row adds to that is body.
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // The row one byte over the request line limit counts the line end: 5 bytes up to the slash,
  // 65521 letters, 9 for the version with its blank and 2 for CRLF make 65537, against 65536.
  // Chunk sizes are hexadecimal: 401 is 1025, and 400 followed by 1 adds up to the same, one over
  // the 1024 that frame allows by default.
  struct Case {
    const char* what;
    std::string bytes;
    // Tells which rule was hit: 413 for too much content, 414 for the target, 431 for the head or
    // the trailers, 417 for an expectation, 501 for an overlong method or an unsupported coding,
    // 505 for the major version, and 400 otherwise. A Content-Length too big for 64 bits gives
    // 400, but such a chunk size gives 413.
    unsigned status;
  } cases[] = {
      {"bad method", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      // RFC 3986 section 5.2.4: a proxy or client in front may resolve dot segments that the
      // routing here, by the path as received, would not.
      {"dot-dot segment", "GET /a/../b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"dot segment", "GET /a/./b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"dot-dot at the end", "GET /a/.. HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"dot at the end", "GET /a/. HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"encoded dot-dot", "GET /a/%2e%2E/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"half-encoded dot-dot", "GET /a/.%2e HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"dot-dot before an encoded slash", "GET /a/..%2Fb HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"dot-dot in absolute-form", "GET http://h/a/../b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      // The request line is refused as it comes: a client that speaks no HTTP may never send a
      // line end.
      {"TLS handshake", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
      {"empty method", " / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"method over the limit", std::string(64 * 1024, 'G'), 501},
      {"target over the limit", "GET /" + std::string(64 * 1024, 'a'), 414},
      {"request line one byte over the limit",
       "GET /" + std::string(64 * 1024 - 15, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
      // RFC 9110 section 2.5: HTTP/1 is served; another major version is not.
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"HTTP/2.0 without its head", "PRI * HTTP/2.0\r\n", 505},
      {"HTTP/9.9", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", 505},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 400},
      {"two-digit minor version", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", 400},
      {"lowercase version", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      // RFC 9110 section 10.1.1: 100-continue is the only expectation met.
      {"unknown expectation", post + "Expect: something\r\nContent-Length: 2\r\n\r\nhi", 417},
      {"unknown expectation in a list",
       post + "Expect: 100-continue, x=1\r\nContent-Length: 2\r\n\r\nhi", 417},
      {"unknown expectation in a second field",
       post + "Expect: 100-continue\r\nExpect: x\r\nContent-Length: 2\r\n\r\nhi", 417},
      {"bad header", "GET / HTTP/1.1\r\nHost: h\r\nNo colon\r\n\r\n", 400},
      // RFC 9112 section 2.2: CRLF only; a bare CR or LF is refused, not read as a line end.
      {"bare LF ending a field", "GET / HTTP/1.1\r\nHost: h\nX: 1\r\n\r\n", 400},
      {"bare LF ending the head", "GET / HTTP/1.1\nHost: h\n\n", 400},
      {"bare CR in a field", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400},
      {"bare CR before the request", "\rGET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"bare LF before the request", "\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      // RFC 9112 section 5.2: obsolete line folding.
      {"folded field", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400},
      {"folded with a tab", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n\tb\r\n\r\n", 400},
      {"folded coding", post + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", 400},
      {"blank before the first field", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", 400},
      // RFC 9112 section 3.2: request-target forms.
      {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"no leading slash", "GET echo HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"authority-form", "CONNECT h:443 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"fragment", "GET /a#b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"absolute-form without host", "GET http:///a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"absolute-form with userinfo", "GET http://u@h/a HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      // RFC 9112 section 3.2: exactly one valid Host on HTTP/1.1.
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"two Hosts on HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"Host list", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
      {"Host list without blank", "GET / HTTP/1.1\r\nHost: a,b\r\n\r\n", 400},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
      {"Host with a path", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"Host with a blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"Host with a bad port", "GET / HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400},
      {"Host with userinfo", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", 400},
      {"unclosed IP literal", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      // Content-Length: one field, digits only (RFC 9110 section 8.6).
      {"signed length", post + "Content-Length: +5\r\n\r\nhello", 400},
      {"negative length", post + "Content-Length: -1\r\n\r\n", 400},
      {"length list", post + "Content-Length: 5, 5\r\n\r\nhello", 400},
      {"two equal lengths", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"hexadecimal length", post + "Content-Length: 0x5\r\n\r\nhello", 400},
      {"empty length", post + "Content-Length:\r\n\r\n", 400},
      {"huge length", post + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      {"length over the limit", post + "Content-Length: 1025\r\n\r\n", 413},
      // Transfer-Encoding (RFC 9112 section 6.1).
      {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"HTTP/1.0 and chunked", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"HTTP/1.0 keep-alive and chunked",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       400},
      {"two coding fields", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"chunked twice in two fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"coding not chunked", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"deflate then chunked", post + "Transfer-Encoding: deflate, chunked\r\n\r\n0\r\n\r\n", 501},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 501},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n", 501},
      {"chunked with a parameter", post + "Transfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n", 501},
      // Chunk lines (RFC 9112 section 7.1), parsed within their line.
      {"bad chunk size", chunked + "zz\r\n", 400},
      {"no chunk size", chunked + ";a=b\r\n", 400},
      {"signed chunk size", chunked + "+5\r\nhello\r\n0\r\n\r\n", 400},
      {"blank before the size", chunked + " 5\r\nhello\r\n0\r\n\r\n", 400},
      {"blank after the size", chunked + "5 \r\nhello\r\n0\r\n\r\n", 400},
      {"unbalanced quote", chunked + "5;a=\"abc;b=1\r\nhello\r\n0\r\n\r\n", 400},
      {"quote escaping the line end", chunked + "5;a=\"abc\\\r\nhello\"\r\n0\r\n\r\n", 400},
      {"extension without name", chunked + "5;=1\r\nhello\r\n0\r\n\r\n", 400},
      {"extension without value", chunked + "5;a=\r\nhello\r\n0\r\n\r\n", 400},
      {"extension with a bad byte", chunked + "5;a=b\x01\r\nhello\r\n0\r\n\r\n", 400},
      {"bare LF after the size", chunked + "5\nhello\r\n0\r\n\r\n", 400},
      {"bare CR after the size", chunked + "5\rhello\r\n0\r\n\r\n", 400},
      {"bare LF after the data", chunked + "5\r\nhello\n0\r\n\r\n", 400},
      {"data longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", 400},
      {"bare LF ending the body", chunked + "0\r\n\n", 400},
      {"folded trailer", chunked + "0\r\nX: 1\r\n 2\r\n\r\n", 400},
      {"malformed trailer", chunked + "0\r\nno colon\r\n\r\n", 400},
      {"huge chunk size", chunked + "fffffffffffffffff\r\n", 413},
      {"chunks too long", chunked + "401\r\n" + std::string(1025, 'x'), 413},
      {"chunks adding up too long", chunked + "400\r\n" + std::string(1024, 'x') + "\r\n1\r\nx\r\n",
       413},
      {"head too large",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"head one byte over the limit", head_of_size(64 * 1024 + 1), 431},
      {"chunk line one byte over the limit",
       chunked + chunk_line_of_size(4097) + "hello\r\n0\r\n\r\n", 400},
      {"trailers one byte over the limit", chunked + "0\r\n" + trailers_of_size(64 * 1024 + 1),
       431},
  };
  for (const auto& c : cases) {
    // Single bytes make the framer decide on the least input, while 4096 shows it the bytes that
    // follow too. The status must be the same, so no rule may depend on where a read ended.
    for (std::size_t piece : {1u, 4096u}) {
      const auto f = frame(c.bytes, piece);
      // A fault in the chunks or trailers comes after a valid head, so this also checks that no
      // request was handed out before the fault was found.
      EXPECT_TRUE(f.requests.empty()) << c.what << ", pieces of " << piece;
      EXPECT_EQ(f.refusal, c.status) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(HttpDate, IsAnImfFixdate) {
  // The date format has a fixed length of 29 characters; 30 bytes leave room for a closing zero.
  char text[30];
  // 784111777 seconds after the start of 1970 is this moment in GMT, so the result must not shift
  // with the local time zone.
  EXPECT_EQ(pion::http::detail::format_http_date(784111777, text), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The current time cannot be compared with a fixed text, so just the length is checked.
  EXPECT_EQ(pion::http::detail::http_date_now().size(), 29u);
}

}  // namespace
