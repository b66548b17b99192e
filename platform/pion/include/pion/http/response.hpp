#pragma once
#include <string>

#include <boost/shared_ptr.hpp>

#include <pion/http/message.hpp>
#include <pion/http/request.hpp>

namespace pion::http {

// The answer a response writer sends: status line, headers and (through the writer) body.
class response : public message {
 public:
  // Status 200 "OK", fitted to the request: same version, keep-alive when the client asked
  // for it, and no body on the wire for a HEAD request.
  explicit response(const request& req);

  unsigned get_status_code() const { return m_status_code; }
  void set_status_code(unsigned code) { m_status_code = code; }
  const std::string& get_status_message() const { return m_status_message; }
  void set_status_message(std::string text) { m_status_message = std::move(text); }

  bool get_keep_alive() const { return m_keep_alive; }
  void set_keep_alive(bool keep_alive) { m_keep_alive = keep_alive; }
  // True for the answer to a HEAD request: headers only.
  bool is_head_response() const { return m_head_response; }

 private:
  std::string m_status_message = "OK";
  unsigned m_status_code = 200;
  bool m_keep_alive;
  bool m_head_response;
};

using response_ptr = boost::shared_ptr<response>;

}  // namespace pion::http
