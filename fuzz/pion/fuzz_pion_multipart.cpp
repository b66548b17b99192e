// Arbitrary bytes through the form parsers: the first line is the Content-Type value (with its
// boundary), the rest the body; the body also goes through the url-encoded parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include <pion/http/parser.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string content_type = eol == std::string::npos ? input : input.substr(0, eol);
  const char* body =
      eol == std::string::npos ? input.data() + input.size() : input.data() + eol + 1;
  const std::size_t length = static_cast<std::size_t>(input.data() + input.size() - body);
  pion::ihash_multimap fields;
  pion::http::parser::parse_multipart_form_data(fields, content_type, body, length);
  pion::http::parser::parse_url_encoded(fields, body, length);
  return 0;
}
