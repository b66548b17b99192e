/*
 * Looks up headers and query fields by name, and starts a response from the request it answers.
 * Lookups return references, so a missing name yields one shared empty string rather than a
 * temporary.
 */
#include <pion/http/message.hpp>
#include <pion/http/request.hpp>
#include <pion/http/response.hpp>

namespace pion::http {

const std::string message::STRING_EMPTY;

const std::string& message::get_header(std::string_view name) const {
  const auto it = m_headers.find(name);
  return it == m_headers.end() ? STRING_EMPTY : it->second;
}

void message::change_header(const std::string& name, const std::string& value) {
  // emplace alone would not replace a value already stored under this name.
  m_headers.erase(name);
  m_headers.emplace(name, value);
}

const std::string& request::get_query(std::string_view name) const {
  const auto it = m_queries.find(name);
  return it == m_queries.end() ? STRING_EMPTY : it->second;
}

response::response(const request& req)
    : m_keep_alive(req.get_keep_alive()), m_head_response(req.get_method() == "HEAD") {
  set_version_major(req.get_version_major());
  set_version_minor(req.get_version_minor());
}

}  // namespace pion::http
