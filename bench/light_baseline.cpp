// The yardstick of the light routes: a minimal asynchronous Beast server that answers every
// request with fixed bytes read from files (an OPTIONS request with the second file, any
// other with the first), keeping connections alive. Prints its port on standard output.
//
//   bench_light_baseline ANSWER_FILE PREFLIGHT_FILE [THREADS]
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Returns the bytes unchanged; a file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each string is sent as it stands, so it must be a complete HTTP response, head included.
struct Answers {
  std::string normal;
  std::string preflight;
};

// One connection, alternating between Read and Answer. Each pending handler holds a shared_ptr to
// the session; after an error none is started, so the session is destroyed and its socket closed.
// Only one operation is pending at a time, so several threads can run the context without a
// strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Answers& answers)
      : stream_(std::move(socket)), answers_(answers) {}
  // Kept apart from the constructor because shared_from_this needs an owning shared_ptr to exist
  // first.
  void Start() { Read(); }

 private:
  void Read() {
    // Empties the previous request. buffer_ is kept, as it may already hold the start of the next
    // one.
    req_ = {};
    http::async_read(stream_, buffer_, req_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Answer();
                     });
  }
  void Answer() {
    const std::string& bytes =
        req_.method() == http::verb::options ? answers_.preflight : answers_.normal;
    asio::async_write(stream_, asio::buffer(bytes),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!ec) self->Read();
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  // Owned by main, which declares it before the io_context so that it outlives every session.
  const Answers& answers_;
};

void Accept(tcp::acceptor& acceptor, const Answers& answers) {
  acceptor.async_accept([&acceptor, &answers](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), answers)->Start();
    // Accepts again even after an error. This does not nest, since the handler runs later from
    // run(), and the pending accept keeps run() from returning.
    Accept(acceptor, answers);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ANSWER_FILE PREFLIGHT_FILE [THREADS]\n", argv[0]);
    return 2;
  }
  const Answers answers{ReadFile(argv[1]), ReadFile(argv[2])};
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 let the system choose. The acceptor is already listening, and endl flushes, so a script
  // can connect as soon as it reads the number.
  std::cout << acceptor.local_endpoint().port() << std::endl;
  Accept(acceptor, answers);
  std::vector<std::thread> pool;
  // Starts at 1 because the main thread also calls run().
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 0;
}
