// Latency of one request through the embedded server: a kept-alive loopback connection sends
// GET /hello and reads the 100-byte answer, one request at a time, so that each iteration is the
// whole road (network thread, executor, service, executor, network thread) and nothing else.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <string>

#include <plinth/utility/RecycledMemory.h>
#include <tessel/http/server/MutableResponse.h>
#include <tessel/http/server/Request.h>
#include <tessel/http/server/Server.h>

namespace {

using tessel::http::server::MutableResponse;
using tessel::http::server::Request;
using tessel::http::server::ResponseCallback;

struct HelloService : tessel::http::server::Service {
  HelloService() : mBody(plinth::utility::RecycledMemory::Create(100)) {
    std::fill(mBody->Buffer(), mBody->Buffer() + 100, 'x');
  }
  void FulfillResource(const boost::shared_ptr<Request>&,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& done) override {
    response->SetStatus(static_cast<tessel::StatusCode>(200));
    response->SetPayload(mBody);
    done(response);
  }
  boost::shared_ptr<plinth::utility::RecycledMemory> mBody;
};

void BM_KeptAliveRoundTrip(benchmark::State& state) {
  tessel::http::server::Server server(0, true, static_cast<int>(state.range(0)));
  boost::shared_ptr<tessel::http::server::Service> hello = boost::make_shared<HelloService>();
  server.RegisterService(plinth::utility::ImmutableString::CreateStatic("/hello"), hello);
  if (!server.Start()) {
    state.SkipWithError("the server could not start");
    return;
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), server.GetPort()});
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  const std::string request = "GET /hello HTTP/1.1\r\nHost: bench\r\n\r\n";
  boost::asio::streambuf received;
  for (auto _ : state) {
    boost::asio::write(socket, boost::asio::buffer(request));
    const std::size_t header = boost::asio::read_until(socket, received, "\r\n\r\n");
    received.consume(header);
    if (received.size() < 100)
      boost::asio::read(socket, received, boost::asio::transfer_exactly(100 - received.size()));
    received.consume(100);
  }
  state.SetItemsProcessed(state.iterations());
  socket.close();
  server.Stop();
}
// Concurrency -1 (the default) and 1 (one service call at a time).
BENCHMARK(BM_KeptAliveRoundTrip)->Arg(-1)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
