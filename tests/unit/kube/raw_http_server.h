// A tiny scripted HTTP/1.1 server on 127.0.0.1 for wire tests: each request is answered
// with the raw bytes the handler returns (so tests can send broken answers), then the
// connection stays open or is closed. Thread per connection; the destructor stops all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kube::testing {

struct RawRequest {
  std::string method, target, head, body;
  int connection = 0;  // 1-based index of the connection it came on
  // The name is matched without regard to case. The line break in front of it keeps the request
  // line out and stops Length from matching inside Content-Length. The result is "" for a missing
  // and for an empty header; of repeated headers the first wins.
  std::string Header(const std::string& name) const {
    std::string lower_head, lower_name;
    for (char c : head)
      lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : name)
      lower_name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t p = lower_head.find("\r\n" + lower_name + ":");
    if (p == std::string::npos) return "";
    // Skips the line break, the name and the colon. Lowering byte by byte keeps positions, so p is
    // valid in the original head too.
    p += 3 + name.size();
    size_t e = head.find("\r\n", p);
    std::string v = head.substr(p, e - p);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return v;
  }
};

struct RawReply {
  std::string bytes;
  bool close = false;  // close the connection after writing
};

inline RawReply JsonReply(int code, const std::string& body, const std::string& reason = "X") {
  return {"HTTP/1.1 " + std::to_string(code) + " " + reason +
              "\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body,
          false};
}

class RawHttpServer {
 public:
  using Handler = std::function<RawReply(const RawRequest&)>;

  explicit RawHttpServer(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters. Shutting down the listening socket wakes accept, and once the acceptor is
  // joined no connection or worker can be added. Shutting down the connections then ends the
  // workers' waits, and the lock is released before joining them because Close takes it too.
  ~RawHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }
  std::vector<RawRequest> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int index = ++connections_;
      std::lock_guard<std::mutex> l(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c, index] { Serve(c, index); });
    }
  }

  // Reads until `want` bytes or the delimiter; false on EOF or after 5 s of silence.
  static bool ReadMore(int c, std::string& buf) {
    // Does a single read of at most 4096 bytes; the loops in Serve repeat it until they have
    // enough.
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char tmp[4096];
    ssize_t n = ::read(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void Serve(int c, int index) {
    // Lives as long as the connection: bytes read past one request begin the next.
    std::string buf;
    while (!stop_) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(c, buf)) return Close(c);
      }
      RawRequest r;
      r.connection = index;
      // Keeps the last header's line break, which Header needs to find the end of that value.
      r.head = buf.substr(0, end + 2);
      buf.erase(0, end + 4);
      size_t sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
      r.method = r.head.substr(0, sp1);
      r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string cl = r.Header("Content-Length");
      size_t want = cl.empty() ? 0 : std::stoul(cl);
      while (buf.size() < want) {
        if (!ReadMore(c, buf)) return Close(c);
      }
      r.body = buf.substr(0, want);
      buf.erase(0, want);
      {
        std::lock_guard<std::mutex> l(mu_);
        // Stored before the answer is sent, so a client that has its answer finds its request in
        // requests().
        requests_.push_back(r);
      }
      // Runs without mu_ held and on one thread per connection, so a handler that shares state
      // between connections has to guard it itself.
      RawReply reply = handler_(r);
      size_t off = 0;
      while (off < reply.bytes.size()) {
        // send may take only part of the bytes, and without MSG_NOSIGNAL a client that has gone
        // could end the process with SIGPIPE.
        ssize_t n = ::send(c, reply.bytes.data() + off, reply.bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return Close(c);
        off += static_cast<size_t>(n);
      }
      if (reply.close) return Close(c);
    }
    Close(c);
  }

  void Close(int c) {
    // Closing and marking the entry -1 happen under one lock, so the destructor can't shut down a
    // descriptor number that has since been reused.
    std::lock_guard<std::mutex> l(mu_);
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
    for (auto& x : conns_) {
      if (x == c) x = -1;
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<int> conns_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kube::testing
