#pragma once
#include <memory>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include <pion/http/response_writer.hpp>
#include <pion/http/server.hpp>

#include "recording_logger.hpp"
#include "tessel_test/Process.h"
#include "tessel_test/RawClient.h"
#include "tessel_test/Wait.h"

namespace pion_test {

using tessel_test::Reply;
using tessel_test::RequestOnce;

// Answers a request with a status and a body (copied) and finishes the connection.
inline void answer(const pion::http::request_ptr& req, const pion::tcp::connection_ptr& conn,
                   const std::string& body, unsigned status = 200) {
  auto writer = pion::http::response_writer::create(
      conn, req, [conn](const boost::system::error_code&) { conn->finish(); });
  writer->get_response().set_status_code(status);
  writer->write(body);
  writer->send();
}

// A handler that answers with its own name, so that tests see which handler a resource reached.
inline pion::http::server::request_handler_t named(const std::string& name) {
  return [name](const pion::http::request_ptr& req, const pion::tcp::connection_ptr& conn) {
    answer(req, conn, name);
  };
}

// An HTTP server on 127.0.0.1 with a port the system chooses.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest()
      : server(std::make_unique<pion::http::server>(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))) {}

  void start() {
    server->start();
    port = server->get_port();
  }

  // GET of a target on a new connection.
  Reply get(const std::string& target) {
    return RequestOnce(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  std::unique_ptr<pion::http::server> server;
  unsigned port = 0;
};

}  // namespace pion_test
