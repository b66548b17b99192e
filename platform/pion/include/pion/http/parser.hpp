#pragma once
#include <cstddef>
#include <string>

#include <pion/hash_map.hpp>

namespace pion::http {

// Parsers for the parts of a request that carry form fields. (Request lines, headers and
// bodies are parsed by the server, with Boost.Beast's HTTP/1.1 parser.)
class parser {
 public:
  // The most fields a dictionary takes from these parsers, so that a body of tiny fields
  // ("a&a&a...") cannot make a request hold many times its size in dictionary entries.
  static constexpr std::size_t MAX_FIELDS = 10000;

  // Adds every name=value pair of an url-encoded text (a query string or an
  // application/x-www-form-urlencoded body) to dict, names and values percent-decoded and '+'
  // read as a space. A pair without '=' gives an empty value; empty pairs are skipped.
  // Returns false when the text holds a malformed escape (kept as it is) or a pair with an
  // empty name (skipped); every good pair is added either way. A pair that would take dict
  // beyond MAX_FIELDS ends the parse with false, and sets *full when full is given.
  static bool parse_url_encoded(ihash_multimap& dict, const char* ptr, std::size_t len,
                                bool* full = nullptr);

  // Adds every part of a multipart/form-data body that names a field (Content-Disposition:
  // form-data; name="...") to dict: the name, and the part's bytes as they are as the value.
  // content_type is the whole header value, whose boundary parameter splits the body.
  // Returns false when there is no boundary or the body is malformed or ends before the
  // closing delimiter; the fields read up to then stay in dict. A field that would take dict
  // beyond MAX_FIELDS ends the parse with false, and sets *full when full is given.
  static bool parse_multipart_form_data(ihash_multimap& dict, const std::string& content_type,
                                        const char* ptr, std::size_t len, bool* full = nullptr);
};

// Decodes %XX escapes (and '+' as a space when plus_is_space); a malformed escape is kept as
// it is, and ok (when given) is set to false.
std::string url_decode(const char* ptr, std::size_t len, bool plus_is_space, bool* ok = nullptr);

}  // namespace pion::http
