#include <gtest/gtest.h>

#include <pion/hash_map.hpp>
#include <pion/http/parser.hpp>

#include "http/request_parser.hpp"

namespace {

using pion::ihash_multimap;
using pion::http::parser;

std::string value_of(const ihash_multimap& dict, const std::string& name) {
  auto it = dict.find(name);
  return it == dict.end() ? "<absent>" : it->second;
}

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

TEST(UrlDecode, DecodesEscapesAndPlus) {
  struct Case {
    std::string in;
    bool plus;
    std::string out;
    bool ok;
  } cases[] = {
      {"a%20b", false, "a b", true},     {"a+b", true, "a b", true},   {"a+b", false, "a+b", true},
      {"%41%6a", false, "Aj", true},     {"%", false, "%", false},     {"%4", false, "%4", false},
      {"%zz1", false, "%zz1", false},    {"%00", false, std::string(1, '\0'), true},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(pion::http::url_decode(c.in.data(), c.in.size(), c.plus, &ok), c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(ParseUrlEncoded, SplitsPairsAndDecodes) {
  ihash_multimap m;
  const std::string text = "a=1&B=x+y%21&&c&=skip&a=2";
  EXPECT_FALSE(parser::parse_url_encoded(m, text.data(), text.size()));  // "=skip" has no name
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(value_of(m, "A"), "1");
  EXPECT_EQ(m.count("a"), 2u);
  EXPECT_EQ(value_of(m, "b"), "x y!");
  EXPECT_EQ(value_of(m, "c"), "");
}

// The body a client of this library's form writer sends, with one part per field.
std::string form_body(const std::string& boundary, std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n" + value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

TEST(ParseMultipart, ReadsEveryNamedPart) {
  const std::string boundary = "----------------tessel-boundary";
  const std::string body = form_body(boundary, {{"a", "1"}, {"file", std::string("bin\0\r\n--x", 10)}, {"a", ""}});
  ihash_multimap m;
  EXPECT_TRUE(parser::parse_multipart_form_data(m, "multipart/form-data; boundary=" + boundary, body.data(), body.size()));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(value_of(m, "A"), "1");
  EXPECT_EQ(value_of(m, "file"), std::string("bin\0\r\n--x", 10));
  EXPECT_EQ(m.count("a"), 2u);
}

TEST(ParseMultipart, HandlesQuotingPreambleAndOddParts) {
  const std::string body =
      "preamble\r\n--b\r\n"
      "content-disposition: form-data; name=\"q\\\"n\"; filename=\"f.txt\"\r\n\r\nfile\r\n"
      "--b  \r\n\r\nno headers\r\n"
      "--b\r\nContent-Disposition: attachment; name=\"skip\"\r\n\r\nx\r\n"
      "--b--";
  ihash_multimap m;
  EXPECT_TRUE(parser::parse_multipart_form_data(m, "multipart/form-data; charset=x; boundary=\"b\"", body.data(), body.size()));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(value_of(m, "q\"n"), "file");
}

TEST(ParseMultipart, RefusesMalformedBodiesAndKeepsWhatWasRead) {
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    std::size_t fields;
  } cases[] = {
      {"no boundary", "multipart/form-data", form_body("b", {{"a", "1"}}), 0},
      {"empty boundary", "multipart/form-data; boundary=", form_body("b", {{"a", "1"}}), 0},
      {"no delimiter", "multipart/form-data; boundary=b", "just text", 0},
      {"cut inside a part", "multipart/form-data; boundary=b", form_body("b", {{"a", "1"}}).substr(0, 50), 0},
      {"cut after a part", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\nContent-Disposition: form-data; name=\"c\"", 1},
      {"garbage after delimiter", "multipart/form-data; boundary=b", "--bXYZ\r\n\r\n\r\n--b--", 0},
      {"empty body", "multipart/form-data; boundary=b", "", 0},
  };
  for (const auto& c : cases) {
    ihash_multimap m;
    EXPECT_FALSE(parser::parse_multipart_form_data(m, c.content_type, c.body.data(), c.body.size())) << c.what;
    EXPECT_EQ(m.size(), c.fields) << c.what;
  }
}

// Feeds a request through the server's parser in pieces of the given size.
pion::http::request_ptr parse(const std::string& bytes, std::size_t piece, boost::system::error_code& ec,
                              std::size_t max_content = 1024) {
  pion::http::detail::request_parser p(max_content, 64 * 1024);
  p.eager(true);
  std::string pending;
  for (std::size_t i = 0; i < bytes.size() && !p.is_done(); i += piece) {
    pending += bytes.substr(i, piece);
    const std::size_t used = p.put(boost::asio::buffer(pending), ec);
    if (ec == boost::beast::http::error::need_more) ec = {};
    if (ec) return nullptr;
    pending.erase(0, used);
  }
  if (!p.is_done()) return nullptr;
  return p.finish_request();
}

TEST(RequestParser, FillsRequestFromAnyPieceSize) {
  const std::string bytes =
      "POST http://example.com:80/a/b%20c?x=1&y=%41+B HTTP/1.1\r\nHost: h\r\nContent-Type: "
      "application/x-www-form-urlencoded; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nz=9&\r\n3\r\nx=2\r\n0\r\nTrailer-Field: t\r\n\r\n";
  for (std::size_t piece : {1u, 7u, 4096u}) {
    boost::system::error_code ec;
    auto req = parse(bytes, piece, ec);
    ASSERT_TRUE(req) << piece << " " << ec.message();
    EXPECT_EQ(req->get_method(), "POST");
    EXPECT_EQ(req->get_resource(), "/a/b%20c");
    EXPECT_EQ(req->get_query_string(), "x=1&y=%41+B");
    EXPECT_EQ(std::string(req->get_content(), req->get_content_length()), "z=9&x=2");
    EXPECT_EQ(req->get_query("y"), "A B");
    EXPECT_EQ(req->get_query("Z"), "9");
    EXPECT_EQ(req->get_queries().count("x"), 2u);
    EXPECT_EQ(req->get_queries().find("x")->second, "1");  // the query string comes first
    EXPECT_EQ(req->get_header("host"), "h");
    EXPECT_FALSE(req->has_header("Trailer-Field"));
    EXPECT_TRUE(req->get_keep_alive());
  }
}

TEST(RequestParser, LeavesEncodedOrUnknownBodiesUnread) {
  const std::string body = "a=1";
  for (const std::string headers : {"Content-Type: application/x-www-form-urlencoded\r\nContent-Encoding: gzip\r\n",
                                    "Content-Type: text/plain\r\n"}) {
    boost::system::error_code ec;
    auto req = parse("POST / HTTP/1.0\r\n" + headers + "Content-Length: 3\r\n\r\n" + body, 4096, ec);
    ASSERT_TRUE(req) << ec.message();
    EXPECT_TRUE(req->get_queries().empty()) << headers;
    EXPECT_FALSE(req->get_keep_alive());
  }
}

TEST(RequestParser, RefusesBadInput) {
  using e = boost::beast::http::error;
  struct Case {
    const char* what;
    std::string bytes;
    boost::beast::http::error expected;
  } cases[] = {
      {"bad method", "G(T / HTTP/1.1\r\n\r\n", e::bad_method},
      {"bad version", "GET / HTTP/2.0\r\n\r\n", e::bad_version},
      {"bad header", "GET / HTTP/1.1\r\nNo colon\r\n\r\n", e::bad_field},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", e::bad_transfer_encoding},
      {"chunked and length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", e::bad_content_length},
      {"coding not chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", e::bad_transfer_encoding},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", e::bad_content_length},
      {"bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", e::bad_chunk},
      {"body too long", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", e::body_limit},
      {"chunks too long", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n" + std::string(1025, 'x'), e::body_limit},
  };
  for (const auto& c : cases) {
    boost::system::error_code ec;
    EXPECT_FALSE(parse(c.bytes, 4096, ec)) << c.what;
    EXPECT_EQ(ec, c.expected) << c.what << ": " << ec.message();
  }
}

}  // namespace
