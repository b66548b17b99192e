// Taking URLs apart and checking their form.
#include <gtest/gtest.h>

#include <boost/optional.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessel/URL.h"

namespace {

using plinth::utility::ImmutableString;

struct Row {
  std::string url;
  // nullopt: the part is not written, the out argument keeps what it held.
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<unsigned int> port;
  std::optional<std::string> path;
};

const std::vector<Row>& Rows() {
  const auto none = std::nullopt;
  static const std::vector<Row> rows = {
      {"https://h:8443/a/b?c=1#d", "https", "h", 8443u, "a/b?c=1#d"},
      {"http://h", "http", "h", none, none},
      {"http://h/", "http", "h", none, ""},
      {"http://h:8080", "http", "h", 8080u, none},
      {"http://h/a:b", "http", "h", none, "a:b"},
      {"http://h:/x", "http", "h", none, "x"},
      {"http://h:abc/x", "http", "h", none, "x"},
      {"http://h:+80/x", "http", "h", 80u, "x"},
      {"http://h:-1/x", "http", "h", 4294967295u, "x"},
      {"http://h:4294967296/x", "http", "h", none, "x"},
      {"http://", "http", "", none, none},
      {"://h/", none, none, none, none},
      {"h/a", none, none, none, none},
      {"", none, none, none, none},
      // No 16-bit range check.
      {"http://h:70000/", "http", "h", 70000u, ""},
      // A bracketed IPv6 literal splits at its first ':' like any text.
      {"http://[::1]:8080/", "http", "[", none, ""},
      // A user name stays part of the host; the port behind the host is still read.
      {"http://user@h:81/p", "http", "user@h", 81u, "p"},
      // Only the first separator counts; the rest is path.
      {"http://h/a://b:1", "http", "h", none, "a://b:1"},
      // The port text is read up to its first NUL byte.
      {std::string("http://h:80\0z/y", 15), "http", "h", 80u, "y"},
  };
  return rows;
}

std::string Text(const ImmutableString& s) { return s.ToString(); }

// Each row twice: from null/disengaged out arguments (the values written), and from preset ones
// (what is not written keeps the preset).
TEST(DisassembleURL, SplitsEveryRowOfTheTable) {
  const ImmutableString preset = ImmutableString::CreateDynamic("PRESET");
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.url);
    const ImmutableString url = ImmutableString::CreateDynamic(row.url);
    {
      ImmutableString scheme, host;
      boost::optional<unsigned int> port;
      boost::optional<ImmutableString> path;
      tessel::DisassembleURL(url, scheme, host, port, path);
      EXPECT_EQ(Text(scheme), row.scheme.value_or(""));
      if (!row.scheme) {
        EXPECT_TRUE(scheme.IsNull());
      }
      EXPECT_EQ(Text(host), row.host.value_or(""));
      if (!row.host) {
        EXPECT_TRUE(host.IsNull());
      }
      EXPECT_EQ(port.has_value(), row.port.has_value());
      if (port && row.port) {
        EXPECT_EQ(*port, *row.port);
      }
      EXPECT_EQ(path.has_value(), row.path.has_value());
      if (path && row.path) {
        EXPECT_EQ(Text(*path), *row.path);
      }
    }
    {
      ImmutableString scheme = preset, host = preset;
      boost::optional<unsigned int> port = 7u;
      boost::optional<ImmutableString> path = preset;
      tessel::DisassembleURL(url, scheme, host, port, path);
      EXPECT_EQ(Text(scheme), row.scheme.value_or("PRESET"));
      EXPECT_EQ(Text(host), row.host.value_or("PRESET"));
      ASSERT_TRUE(port);
      EXPECT_EQ(*port, row.port.value_or(7u));
      ASSERT_TRUE(path);
      EXPECT_EQ(Text(*path), row.path.value_or("PRESET"));
    }
  }
}

TEST(IsValidURL, NeedsASchemeASeparatorAndSomethingBehindIt) {
  struct Case {
    const char* url;
    const char* expectedScheme;
    bool valid;
  };
  const Case cases[] = {
      {"http://", "", false},
      {"://x", "", false},
      {"x", "", false},
      {"", "", false},
      {"http://x", "http", true},
      {"http://x", "", true},
      {"http://x", "https", false},
      {"HTTP://x", "http", false},
      {"https://x", "http", false},
      {"http:/x", "http", false},
      {"a://b://", "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " / " + c.expectedScheme);
    EXPECT_EQ(tessel::IsValidURL(ImmutableString::CreateDynamic(c.url),
                                 ImmutableString::CreateDynamic(c.expectedScheme)),
              c.valid);
  }
  EXPECT_TRUE(tessel::IsValidURL(ImmutableString::CreateDynamic("ftp://x"), ImmutableString()));
}

}  // namespace
