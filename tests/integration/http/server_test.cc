// The server over real loopback sockets: keep-alive, slow and broken clients, aborted
// requests, uploads, and the access line of an answered request.
#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/access_log.h"
#include "lib/http/file_server.h"
#include "lib/http/router.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A blocking loopback client that speaks raw bytes.
class Client {
 public:
  // `from`: the loopback address to connect from ("127.0.0.2").
  explicit Client(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }

  bool Connected() const { return connected_; }
  // Bytes sent so far.
  std::size_t Sent() const { return sent_; }
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent_ += static_cast<std::size_t>(n);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Response {
    int status = 0;
    std::string head, body;
  };

  // Reads one response's head; status 0 when the connection ended first.
  Response ReadHead() {
    Response res;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return res;
    }
    res.head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    res.status = std::stoi(res.head.substr(9, 3));
    return res;
  }

  // Reads one response framed by Content-Length (0 when absent) or chunked; status 0 when
  // the connection ended first.
  Response Read(bool headRequest = false) {
    Response res = ReadHead();
    if (res.status != 0 && !ReadBody(res, headRequest)) return Response{};
    return res;
  }

  // Reads the body of the response whose head was read; false when the connection ended
  // first.
  bool ReadBody(Response& res, bool headRequest = false) {
    if (lower(res.head).find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return false;
        }
        std::size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
        if (!take(eol + 2 + size + 2)) return false;
        res.body += buf_.substr(eol + 2, size);
        buf_.erase(0, eol + 2 + size + 2);
        if (size == 0) return true;
      }
    }
    std::size_t length = 0;
    std::size_t at = lower(res.head).find("\r\ncontent-length: ");
    if (at != std::string::npos && !headRequest) length = std::stoul(res.head.substr(at + 18));
    if (!take(length)) return false;
    res.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return true;
  }

  // Everything up to the end of the connection (or the receive timeout).
  std::string ReadToEnd() {
    while (fill()) {
    }
    return std::exchange(buf_, "");
  }

  // True when the server closed the connection without sending anything more.
  bool ClosedSilently() { return !fill() && buf_.empty(); }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // True once `n` bytes are buffered.
  bool take(std::size_t n) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    return true;
  }
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::size_t sent_ = 0;
  std::string buf_;
};

// Sends standard output or standard error to a file for the life of the value.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    std::string pattern = (fs::temp_directory_path() / "orvane-capture-XXXXXX").string();
    int file = ::mkstemp(pattern.data());
    path_ = pattern;
    saved_ = ::dup(fd_);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~Capture() {
    restore();
    fs::remove(path_);
  }
  std::string Text() {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  int fd_;
  int saved_ = -1;
  fs::path path_;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    Router router;
    router.Handle("/subjects", {"GET"}, [](ResponseWriter& w, Request&) {
      w.Header().Set("Content-Type", "text/plain");
      w.Write(std::string(512, 's'));
    });
    router.Handle("/echo/{id}", {}, [](ResponseWriter& w, Request& r) {
      w.Write(std::string(r.PathValue("id")) + " " + r.RemoteAddr() + " " + r.Proto() + " " +
              r.Header().Get("X-Test"));
    });
    router.Handle("/cookie/{secure}", {}, [](ResponseWriter& w, Request& r) {
      SetCookie(w, Cookie{.Name = "a", .Value = "1", .Path = "/"});
      SetCookie(w, Cookie{.Name = "b", .Value = "2", .Secure = r.PathValue("secure") == "yes"});
      w.Write(r.RemoteAddr());
    });
    router.Handle("/thread", {}, [this](ResponseWriter& w, Request&) {
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
      w.Write("ok");
    });
    router.Handle("/bye", {}, [](ResponseWriter& w, Request&) {
      w.Header().Set("Connection", "close");
      w.Write("bye");
    });
    router.Handle("/login", {"POST"}, [](ResponseWriter&, Request&) {
      throw AbortConnection("Authentication failed!");
    });
    router.Handle("/crash", {}, [](ResponseWriter& w, Request&) {
      w.Write("partial");
      throw std::runtime_error("boom");
    });
    router.Handle("/sleep", {}, [](ResponseWriter& w, Request&) {
      std::this_thread::sleep_for(300ms);
      w.Write("slept");
    });
    // 40 pieces of 8 KB, each a different letter; the handler waits halfway, until the
    // test says it has seen the reply begin (or a few seconds have passed).
    router.Handle("/long", {}, [this](ResponseWriter& w, Request&) {
      w.Header().Set("Content-Type", "text/plain");
      for (int i = 0; i < 40; ++i) {
        if (i == 20) midwayReleased_ = midwayReached_.wait_for(5s) == std::future_status::ready;
        w.Write(std::string(8192, static_cast<char>('a' + i % 26)));
      }
    });
    // 200,000 bytes under a declared length that may be wrong.
    router.Handle("/declared/{length}", {}, [](ResponseWriter& w, Request& r) {
      w.Header().Set("Content-Length", std::string(r.PathValue("length")));
      w.Write(std::string(200000, 'd'));
    });
    router.Handle("/long-crash", {}, [](ResponseWriter& w, Request&) {
      w.Write(std::string(200000, 'x'));
      throw std::runtime_error("boom");
    });
    router.Handle("/upload", {"POST"}, [this](ResponseWriter& w, Request& r) {
      auto file = r.FormFile("teachers_import");
      if (!file) return Error(w, file.error().Message(), 500);
      {
        std::lock_guard lock(mu_);
        uploadPath_ = file->TempPath();
        uploadExisted_ = !uploadPath_.empty() && fs::exists(uploadPath_);
      }
      w.Write(std::to_string(file->Size) + " " + r.FormValue("note"));
    });
    router.Handle("/size", {"POST"}, [this](ResponseWriter& w, Request& r) {
      ++handled_;
      w.Write(std::to_string(r.RequestBody().Size()));
    });
    // Waits, as a handler stalled on its database would, until the test lets it go.
    router.Handle("/stalled", {}, [this](ResponseWriter& w, Request&) {
      ++stalled_;
      (void)released_.wait_for(10s);
      w.Write("released");
    });
    router.Prefix("/", {}, FileServer(dist_.string()));
    options.ListenAddress = "127.0.0.1:0";
    options.Threads = options.Threads ? options.Threads : 4;
    server_ = std::make_unique<Server>(options, AccessLog(std::move(router)));
    auto port = server_->Start();
    ASSERT_TRUE(port) << port.error().Message();
    port_ = *port;
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-dist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dist_ = pattern;
    std::ofstream(dist_ / "app.js") << "console.log(1);\n";
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dist_);
  }

  fs::path dist_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::mutex mu_;
  std::set<std::thread::id> threads_;
  std::string uploadPath_;
  bool uploadExisted_ = false;
  std::promise<void> midway_;
  std::shared_future<void> midwayReached_ = midway_.get_future().share();
  std::atomic<bool> midwayReleased_ = false;
  std::atomic<int> handled_ = 0, stalled_ = 0;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

std::string post(const std::string& path, const std::string& extra, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n" + body;
}

// Guarded paths need "X-Key: ok"; without it the head check redirects to the login.
std::optional<std::uint64_t> keyCheck(ResponseWriter& w, Request& r) {
  if (r.Path().starts_with("/guarded") && r.Header().Get("X-Key") != "ok") {
    Redirect(w, r, "/login", 307);
    return std::nullopt;
  }
  return 1000;
}

std::string longBody() {
  std::string body;
  for (int i = 0; i < 40; ++i) body += std::string(8192, static_cast<char>('a' + i % 26));
  return body;
}

TEST_F(ServerTest, AccessLineOfAnAnsweredRequest) {
  start();
  Capture out(STDOUT_FILENO);
  Client c(port_);
  ASSERT_TRUE(c.Send(get("/subjects")));
  auto res = c.Read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), 512u);
  ASSERT_TRUE(c.Send(get("/app.js") + get("/nope")));
  EXPECT_EQ(c.Read().body, "console.log(1);\n");
  EXPECT_EQ(c.Read().body, "404 page not found\n");
  server_.reset();
  out.restore();
  std::string log = out.Text();
  std::istringstream lines(log);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_TRUE(first.starts_with("127.0.0.1 - - [")) << log;
  EXPECT_TRUE(first.ends_with("] \"GET /subjects HTTP/1.1\" 200 512")) << log;
  EXPECT_TRUE(second.ends_with("] \"GET /app.js HTTP/1.1\" 200 16")) << log;
  EXPECT_TRUE(third.ends_with("] \"GET /nope HTTP/1.1\" 404 19")) << log;
}

TEST_F(ServerTest, KeepAliveAndHead) {
  start();
  Client c(port_);
  ASSERT_TRUE(c.Send(get("/echo/1", "X-Test: one\r\n")));
  auto first = c.Read();
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(first.body.starts_with("1 127.0.0.1:")) << first.body;
  EXPECT_TRUE(first.body.ends_with(" HTTP/1.1 one")) << first.body;
  // A HEAD reply names the length but sends no body, or the next reply would be misread.
  ASSERT_TRUE(c.Send("HEAD /app.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 16\r\n"), std::string::npos) << head.head;
  ASSERT_TRUE(c.Send(get("/echo/2")));
  EXPECT_TRUE(c.Read().body.starts_with("2 ")) << "same connection still serves";
  // A handler may end the connection with its reply.
  ASSERT_TRUE(c.Send(get("/bye")));
  EXPECT_EQ(c.Read().body, "bye");
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.ClosedSilently());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s)
      << "closed by the server, not by the wait";

  Client old(port_);
  ASSERT_TRUE(old.Send("GET /echo/3 HTTP/1.0\r\n\r\n"));
  std::string all = old.ReadToEnd();
  EXPECT_TRUE(all.starts_with("HTTP/1.0 200 OK\r\n")) << all;
  EXPECT_TRUE(all.ends_with("HTTP/1.0 ")) << "closed after an HTTP/1.0 reply: " << all;
}

TEST_F(ServerTest, SlowClientDoesNotHoldTheWorker) {
  ServerOptions options;
  options.Threads = 1;
  options.ReadHeaderTimeout = 2500ms;
  start(options);
  std::atomic<bool> slowClosed = false;
  std::thread slow([&] {
    Client c(port_);
    std::string request = get("/subjects");
    for (char ch : request) {
      if (!c.Send(std::string_view(&ch, 1))) break;
      std::this_thread::sleep_for(1s);
      if (slowClosed) break;
    }
    slowClosed = c.ClosedSilently();
  });
  std::this_thread::sleep_for(1500ms);
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    Client fast(port_);
    ASSERT_TRUE(fast.Send(get("/subjects")));
    EXPECT_EQ(fast.Read().status, 200);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  slow.join();
  EXPECT_TRUE(slowClosed) << "dropped once its header took too long";
}

TEST_F(ServerTest, IdleAndStalledConnectionsAreDropped) {
  ServerOptions options;
  options.IdleTimeout = 800ms;
  options.ReadTimeout = 800ms;
  start(options);
  const std::pair<std::string, std::string> cases[] = {
      {"never sends", ""},
      {"idle after a reply", get("/subjects")},
      {"stalled body", "POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& [name, request] : cases) {
    Client c(port_);
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Send(request));
    if (name == "idle after a reply") {
      EXPECT_EQ(c.Read().status, 200);
    }
    EXPECT_TRUE(c.ClosedSilently()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << name;
  }
}

// One request after another keeps to one worker (the one idle last), whose memory stays
// warm, instead of passing round every thread.
TEST_F(ServerTest, ASequenceOfRequestsKeepsToOneWorker) {
  ServerOptions options;
  options.Threads = 8;
  start(options);
  for (int i = 0; i < 20; ++i) {
    Client c(port_);
    ASSERT_TRUE(c.Send(get("/thread")));
    ASSERT_EQ(c.Read().body, "ok");
  }
  std::lock_guard lock(mu_);
  EXPECT_EQ(threads_.size(), 1u);
}

TEST_F(ServerTest, RequestsRunInParallel) {
  ServerOptions options;
  options.Threads = 4;
  start(options);
  auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      Client c(port_);
      c.Send(get("/sleep"));
      ok += c.Read().body == "slept";
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
}

TEST_F(ServerTest, MalformedAndOversizedRequests) {
  ServerOptions options;
  options.MaxHeaderBytes = 8192;
  start(options);
  const std::pair<std::string, int> cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET /bad%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", 431},
      // A chunk's size line and the trailer section, never ended, are held to the same limit.
      {post("/size", "Transfer-Encoding: chunked\r\n", "1;" + std::string(10000, 'e')), 431},
      {post("/size", "Transfer-Encoding: chunked\r\n",
            "1\r\nx\r\n0\r\n" + repeat("T: v\r\n", 2000)),
       431},
  };
  for (const auto& [request, status] : cases) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request));
    std::string all = c.ReadToEnd();
    EXPECT_TRUE(all.starts_with("HTTP/1.1 " + std::to_string(status) + " "))
        << request.substr(0, 40) << ": " << all;
  }
  Client after(port_);
  ASSERT_TRUE(after.Send(get("/subjects")));
  EXPECT_EQ(after.Read().status, 200);
}

TEST_F(ServerTest, AbortedRequestsGetNoReplyAndNoAccessLine) {
  start();
  Capture out(STDOUT_FILENO);
  Capture err(STDERR_FILENO);
  for (std::string request :
       {std::string("POST /login HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), get("/crash")}) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request));
    EXPECT_TRUE(c.ClosedSilently()) << request;
  }
  Client after(port_);
  ASSERT_TRUE(after.Send(get("/subjects")));
  EXPECT_EQ(after.Read().status, 200);
  server_.reset();
  out.restore();
  err.restore();
  std::string log = out.Text(), progress = err.Text();
  EXPECT_EQ(log.find("/login"), std::string::npos) << log;
  EXPECT_EQ(log.find("/crash"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /subjects HTTP/1.1\" 200 512"), std::string::npos) << log;
  EXPECT_NE(progress.find("http: panic serving 127.0.0.1:"), std::string::npos) << progress;
  EXPECT_NE(progress.find(": Authentication failed!\n"), std::string::npos) << progress;
  // The trace is the one of the throwing thread, taken where the abort was raised.
  EXPECT_NE(progress.find("AbortConnection::AbortConnection"), std::string::npos) << progress;
  EXPECT_NE(progress.find(": boom\n"), std::string::npos) << progress;
}

TEST_F(ServerTest, LargeUploadGoesToATemporaryFileRemovedAfterwards) {
  start();
  std::string content((32 << 20) + 100, 'x');
  std::string body =
      "--B0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--B0undary\r\nContent-Disposition: form-data; name=\"teachers_import\"; "
      "filename=\"t.csv\"\r\n\r\n" +
      content + "\r\n--B0undary--\r\n";
  Client c(port_);
  ASSERT_TRUE(
      c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
             "Content-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.Read().status, 100);
  ASSERT_TRUE(c.Send(body));
  auto res = c.Read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::to_string(content.size()) + " hello");
  std::lock_guard lock(mu_);
  EXPECT_TRUE(uploadExisted_) << "held in a temporary file while the request ran";
  EXPECT_FALSE(fs::exists(uploadPath_)) << uploadPath_;

  Client plain(port_);
  ASSERT_TRUE(plain.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=b"));
  EXPECT_EQ(plain.Read().body, "request Content-Type isn't multipart/form-data\n");
}

// A long reply leaves while the handler is still writing it, framed in chunks; short ones
// keep their length, and the connection serves on after either.
TEST_F(ServerTest, LongRepliesStreamWhileTheHandlerWrites) {
  start();
  Client c(port_);
  ASSERT_TRUE(c.Send(get("/long")));
  auto head = c.ReadHead();
  ASSERT_EQ(head.status, 200) << "the head arrives before the handler is done";
  midway_.set_value();
  EXPECT_NE(head.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head.head;
  EXPECT_EQ(head.head.find("Content-Length"), std::string::npos) << head.head;
  EXPECT_NE(head.head.find("Content-Type: text/plain\r\n"), std::string::npos) << head.head;
  ASSERT_TRUE(c.ReadBody(head));
  EXPECT_TRUE(midwayReleased_) << "the client saw the reply begin while the handler waited";
  EXPECT_EQ(head.body, longBody());
  ASSERT_TRUE(c.Send(get("/subjects")));
  auto next = c.Read();
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.head.find("Content-Length: 512\r\n"), std::string::npos) << next.head;
}

TEST_F(ServerTest, LongRepliesToOldClientsAndHeadRequests) {
  midway_.set_value();
  start();
  Client old(port_);
  ASSERT_TRUE(old.Send("GET /long HTTP/1.0\r\n\r\n"));
  std::string all = old.ReadToEnd();
  std::size_t end = all.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << all.substr(0, 200);
  EXPECT_EQ(all.substr(0, end).find("Transfer-Encoding"), std::string::npos)
      << "HTTP/1.0 knows no chunks";
  EXPECT_EQ(all.substr(end + 4), longBody()) << "the body ends with the connection";

  Client c(port_);
  ASSERT_TRUE(c.Send("HEAD /long HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(longBody().size()) + "\r\n"),
            std::string::npos)
      << head.head;
  ASSERT_TRUE(c.Send(get("/subjects")));
  EXPECT_EQ(c.Read().body, std::string(512, 's')) << "no body followed the HEAD reply";
}

// A long reply whose length the handler declared (a static file) streams by that length; a
// body that does not match it ends the connection, without ever sending more than declared.
TEST_F(ServerTest, LongRepliesWithADeclaredLength) {
  std::string file(300000, 'f');
  std::ofstream(dist_ / "big.bin", std::ios::binary) << file;
  start();
  Client c(port_);
  ASSERT_TRUE(c.Send(get("/big.bin")));
  auto big = c.Read();
  EXPECT_EQ(big.status, 200);
  EXPECT_NE(big.head.find("Content-Length: 300000\r\n"), std::string::npos) << big.head;
  EXPECT_EQ(big.head.find("Transfer-Encoding"), std::string::npos) << big.head;
  EXPECT_TRUE(big.body == file);
  ASSERT_TRUE(c.Send(get("/subjects")));
  EXPECT_EQ(c.Read().status, 200) << "the connection serves on";

  Client over(port_);
  ASSERT_TRUE(over.Send(get("/declared/100000")));
  auto cut = over.Read();
  EXPECT_NE(cut.head.find("Content-Length: 100000\r\n"), std::string::npos) << cut.head;
  EXPECT_EQ(cut.body, std::string(100000, 'd'));
  EXPECT_TRUE(over.ClosedSilently()) << "the bytes past the declared length are dropped";

  Client under(port_);
  ASSERT_TRUE(under.Send(get("/declared/300000")));
  auto head = under.ReadHead();
  EXPECT_NE(head.head.find("Content-Length: 300000\r\n"), std::string::npos) << head.head;
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(under.ReadToEnd(), std::string(200000, 'd'));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s)
      << "the server ends the connection after the short body";
}

// A handler that fails after its reply began streaming: the reply is cut off, never
// finished as if it were whole.
TEST_F(ServerTest, AFailureAfterStreamingBeganCutsTheReplyOff) {
  start();
  Capture err(STDERR_FILENO);
  Client c(port_);
  ASSERT_TRUE(c.Send(get("/long-crash")));
  auto head = c.ReadHead();
  EXPECT_EQ(head.status, 200);
  std::string rest = c.ReadToEnd();
  EXPECT_EQ(rest.find("\r\n0\r\n\r\n"), std::string::npos) << "no last chunk";
  EXPECT_LT(rest.size(), 200000u + 100);
}

// No input may end the process: fields past what the parser can hold, in the head or in a
// chunked trailer, get 431; a reply header too large to build becomes a 500.
TEST_F(ServerTest, OversizedFieldsAndRepliesDoNotEndTheProcess) {
  ServerOptions options;
  options.MaxTargetBytes = 1 << 20;
  start(options);
  std::string big(70000, 'a');
  const std::pair<std::string, int> cases[] = {
      {get("/subjects", "X-Big: " + big + "\r\n"), 431},
      {get("/subjects", big + ": 1\r\n"), 431},
      {post("/size", "Transfer-Encoding: chunked\r\n",
            "1\r\nx\r\n0\r\nX-Trailer: " + big + "\r\n\r\n"),
       431},
      // The path redirect would carry the whole target in its Location.
      {post("//x?" + big, "Content-Length: 0\r\n", ""), 500},
  };
  for (const auto& [request, status] : cases) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request));
    auto res = c.Read();
    EXPECT_EQ(res.status, status) << request.substr(0, 60);
    Client after(port_);
    ASSERT_TRUE(after.Send(get("/subjects")));
    EXPECT_EQ(after.Read().status, 200) << "still serving after " << request.substr(0, 60);
  }
}

// RFC 9112 section 6: a body is framed one way only, by a chunked coding the server knows.
// Every refused framing ends the connection, so nothing after it can be read as a request.
TEST_F(ServerTest, FramingIsStrict) {
  start();
  const std::pair<std::string, int> cases[] = {
      {post("/size", "Transfer-Encoding: xchunked\r\n", "0\r\n\r\n"), 501},
      {post("/size", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501},
      {post("/size", "Transfer-Encoding: gzip\r\nTransfer-Encoding: identity\r\n", "0\r\n\r\n"),
       501},
      // Chunked twice is malformed to the parser itself.
      {post("/size", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
       400},
      {post("/size", "Transfer-Encoding: \"chunked\"\r\n", "0\r\n\r\n"), 400},
      {post("/size", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400},
      {post("/size", "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400},
      {"POST /size HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {std::string(40, 'M') + " /subjects HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {get("/subjects?" + std::string(40000, 'q')), 414},
  };
  for (const auto& [request, status] : cases) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request + get("/subjects")));
    std::string all = c.ReadToEnd();
    EXPECT_TRUE(all.starts_with("HTTP/1.1 " + std::to_string(status) + " "))
        << request.substr(0, 80) << ": " << all.substr(0, 80);
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos)
        << "nothing after a refused framing is served: " << request.substr(0, 80);
  }
  EXPECT_EQ(handled_, 0);
  Client chunked(port_);
  ASSERT_TRUE(
      chunked.Send(post("/size", "Transfer-Encoding: Chunked\r\n", "3\r\nabc\r\n0\r\n\r\n")));
  EXPECT_EQ(chunked.Read().body, "3");
}

// The head check decides before the body is read: a refused request gets its reply at once
// (no 100 Continue, whatever it declared) and its connection closes; an allowed one is held
// to the body size the check gave.
TEST_F(ServerTest, HeadsAreCheckedBeforeBodies) {
  ServerOptions options;
  options.CheckHead = keyCheck;
  start(options);
  for (std::string framing : {"Content-Length: 2147483648\r\n", "Transfer-Encoding: chunked\r\n"}) {
    Client c(port_);
    ASSERT_TRUE(c.Send(post("/guarded/size", framing + "Expect: 100-continue\r\n", "")));
    auto res = c.Read();
    EXPECT_EQ(res.status, 307) << framing;
    EXPECT_NE(res.head.find("Location: /login\r\n"), std::string::npos) << res.head;
    EXPECT_NE(res.head.find("Connection: close\r\n"), std::string::npos) << res.head;
    EXPECT_TRUE(c.ClosedSilently()) << framing;
  }
  const std::pair<std::string, int> bounded[] = {
      {post("/guarded/size", "X-Key: ok\r\nContent-Length: 1001\r\nExpect: 100-continue\r\n", ""),
       413},
      {post("/guarded/size", "X-Key: ok\r\nTransfer-Encoding: chunked\r\n",
            "3e8\r\n" + std::string(1000, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n"),
       413},
  };
  for (const auto& [request, status] : bounded) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request));
    EXPECT_EQ(c.Read().status, status) << request.substr(0, 80);
  }
  EXPECT_EQ(handled_, 0);
  Client allowed(port_);
  ASSERT_TRUE(allowed.Send(
      post("/guarded/../size", "X-Key: ok\r\nContent-Length: 4\r\n", "abcd") +
      post("/size", "X-Key: ok\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n", "")));
  EXPECT_EQ(allowed.Read().status, 301) << "answered from the head: a bodyless redirect";
  EXPECT_EQ(allowed.Read().status, 100);
  ASSERT_TRUE(allowed.Send(std::string(1000, 'c')));
  EXPECT_EQ(allowed.Read().body, "1000");
}

// A request its gate holds back takes no worker: with one worker, other requests are served
// meanwhile; once let go (from any thread) the held ones are answered, those with a body as
// well as those without. A request refused from its head never reaches the gate.
TEST_F(ServerTest, AGateHoldsRequestsBackWithoutAWorker) {
  struct Held {
    std::mutex mu;
    std::vector<std::function<void()>> runs;
    int asked = 0;
  };
  auto held = std::make_shared<Held>();
  ServerOptions options;
  options.Threads = 1;
  options.CheckHead = keyCheck;
  options.HandlerGate = [held](Request& r, std::function<void()> run) {
    std::lock_guard lock(held->mu);
    ++held->asked;
    if (r.Path() != "/echo/held" && r.Path() != "/size") return true;
    held->runs.push_back(std::move(run));
    return false;
  };
  start(options);
  auto count = [&](auto field) {
    std::lock_guard lock(held->mu);
    return field(*held);
  };
  Client withoutBody(port_), withBody(port_);
  ASSERT_TRUE(withoutBody.Send(get("/echo/held")));
  ASSERT_TRUE(withBody.Send(post("/size", "Content-Length: 5\r\n", "12345")));
  for (int i = 0; i < 500 && count([](Held& h) { return h.runs.size(); }) < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(count([](Held& h) { return h.runs.size(); }), 2u)
      << "both held, the one with a body too";

  for (const std::string& request : {get("/subjects"), get("/echo/free")}) {
    Client c(port_);
    ASSERT_TRUE(c.Send(request));
    EXPECT_EQ(c.Read().status, 200) << request;
  }
  Client refused(port_);
  ASSERT_TRUE(refused.Send(get("/guarded/x")));
  EXPECT_EQ(refused.Read().status, 307);
  EXPECT_EQ(count([](Held& h) { return h.asked; }), 4)
      << "only the requests that passed their head";
  EXPECT_EQ(handled_, 0);

  std::thread([&] {
    std::vector<std::function<void()>> runs;
    {
      std::lock_guard lock(held->mu);
      runs.swap(held->runs);
    }
    for (auto& run : runs) run();
  }).join();
  EXPECT_EQ(withoutBody.Read().body.substr(0, 5), "held ");
  EXPECT_EQ(withBody.Read().body, "5");
}

// A body that cannot be spooled for want of space answers 507 and leaves nothing behind.
TEST_F(ServerTest, AFullTemporaryDirectoryAnswers507) {
  fs::path small = dist_ / "small";
  fs::create_directory(small);
  if (::system(("mount -t tmpfs -o size=256k tmpfs " + small.string() + " 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "needs to mount a small tmpfs (root)";
  }
  ServerOptions options;
  options.TempDir = small.string();
  options.BodyMemoryLimit = 1024;
  start(options);
  Client c(port_);
  std::string body(1 << 20, 'f');
  ASSERT_TRUE(c.Send(post("/size", "Content-Length: " + std::to_string(body.size()) + "\r\n", "")));
  c.Send(body);  // the server may stop reading part way
  EXPECT_EQ(c.Read().status, 507);
  server_.reset();
  EXPECT_TRUE(fs::is_empty(small));
  struct statvfs space {};
  ASSERT_EQ(::statvfs(small.c_str(), &space), 0);
  EXPECT_EQ(space.f_bfree, space.f_blocks) << "the partial file is gone";
  EXPECT_EQ(::system(("umount " + small.string()).c_str()), 0);
}

// Handlers run on their own pool: with handlers stalled (as on a stopped database), static
// files are still served at once and new connections accepted.
TEST_F(ServerTest, StalledHandlersDoNotHoldTheLoops) {
  ServerOptions options;
  options.Threads = 4;
  options.IOThreads = 1;
  start(options);
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(stalled.back()->Send(get("/stalled")));
  }
  while (stalled_ < 3) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 20; ++i) {
    Client c(port_);
    ASSERT_TRUE(c.Send(get("/app.js")));
    EXPECT_EQ(c.Read().body, "console.log(1);\n");
  }
  release_.set_value();
  for (auto& c : stalled) EXPECT_EQ(c->Read().body, "released");
}

// A body must keep up a minimum rate: its deadline grows with what has arrived, so a client
// trickling bytes cannot hold its connection for long.
TEST_F(ServerTest, SlowBodiesMeetAMinimumRate) {
  ServerOptions options;
  options.ReadTimeout = 500ms;
  options.MinBodyRate = 1000;
  start(options);
  Client slow(port_);
  ASSERT_TRUE(slow.Send(post("/size", "Content-Length: 100000\r\n", "")));
  auto began = std::chrono::steady_clock::now();
  bool cut = false;
  for (int i = 0; i < 20 && !cut; ++i) {
    std::this_thread::sleep_for(200ms);
    cut = !slow.Send(std::string(10, 's'));
  }
  EXPECT_TRUE(slow.ClosedSilently());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);

  Client steady(port_);
  std::string body(3000, 'q');
  ASSERT_TRUE(steady.Send(post("/size", "Content-Length: 3000\r\n", "")));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(steady.Send(body.substr(i * 1000, 1000)));
  }
  EXPECT_EQ(steady.Read().body, "3000") << "a body at the rate may take longer than the grace";
}

// At the cap the connection that has waited longest on its client (idle, or still sending
// its request) is closed for the newcomer; one at work never is, and when all are at work
// the newcomer gets its 503 at once.
TEST_F(ServerTest, AtTheCapTheLongestWaitingMakesRoom) {
  ServerOptions options;
  options.MaxConnections = 3;
  options.MinIdleTimeout = options.IdleTimeout;  // only making room closes them here
  start(options);
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(open.back()->Send(get("/subjects")));
    EXPECT_EQ(open.back()->Read().status, 200);
  }
  // A head sent a byte at a time does not make its connection look fresh.
  ASSERT_TRUE(open[1]->Send("GET /subj"));
  std::vector<std::unique_ptr<Client>> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(newcomers.back()->Send(get("/subjects")));
    EXPECT_EQ(newcomers.back()->Read().status, 200) << "newcomer " << i;
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(open[i]->ClosedSilently()) << "closed in the order they began to wait: " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << i;
  }
  newcomers.clear();

  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(busy.back()->Send(get("/stalled")));
  }
  while (stalled_ < 3) std::this_thread::sleep_for(10ms);
  Client extra(port_);
  auto began = std::chrono::steady_clock::now();
  std::string refused = extra.ReadToEnd();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  release_.set_value();
  for (auto& c : busy) EXPECT_EQ(c->Read().body, "released");
}

// A new connection must begin its request soon; one that has been served may wait longer
// for its next, the less so the fuller the server.
TEST_F(ServerTest, FirstByteAndIdleTimeouts) {
  ServerOptions options;
  options.MaxConnections = 4;
  options.FirstByteTimeout = 300ms;
  options.IdleTimeout = 20s;
  options.MinIdleTimeout = 300ms;
  start(options);
  {
    Client silent(port_);
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedSilently());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  }
  std::this_thread::sleep_for(100ms);
  std::vector<std::unique_ptr<Client>> served;
  for (int i = 0; i < 4; ++i) {
    served.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(served.back()->Send(get("/subjects")));
    EXPECT_EQ(served.back()->Read().status, 200);
  }
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(served[3]->ClosedSilently()) << "idle with the server full: the shortest wait";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  ASSERT_TRUE(served[0]->Send(get("/subjects"))) << "idle with the server a quarter full";
  EXPECT_EQ(served[0]->Read().status, 200);
}

// One address may hold only so many connections; another's are not refused for it, nor are
// a trusted proxy's, which carry many clients.
TEST_F(ServerTest, APerAddressLimitRefusesOnlyThatAddress) {
  ServerOptions options;
  options.MaxConnectionsPerAddress = 2;
  options.TrustedProxies = {"127.0.0.4"};
  start(options);
  for (const char* from : {"127.0.0.2", "127.0.0.4"}) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<Client>(port_, from));
      ASSERT_TRUE(held.back()->Send(get("/subjects")));
    }
    bool limited = std::string_view(from) == "127.0.0.2";
    EXPECT_EQ(held[0]->Read().status, 200) << from;
    EXPECT_EQ(held[1]->Read().status, 200) << from;
    auto third = held[2]->Read();
    EXPECT_EQ(third.status, limited ? 503 : 200) << from;
    Client other(port_, "127.0.0.3");
    ASSERT_TRUE(other.Send(get("/subjects")));
    EXPECT_EQ(other.Read().status, 200) << "another address beside " << from;
  }
  std::this_thread::sleep_for(100ms);
  Client again(port_, "127.0.0.2");
  ASSERT_TRUE(again.Send(get("/subjects")));
  EXPECT_EQ(again.Read().status, 200) << "its closed connections no longer count";
}

// X-Forwarded-For and X-Forwarded-Proto are believed from a trusted proxy only: the client
// is the nearest hop that is not one, and a request that reached the proxy over TLS gets
// every cookie marked Secure (once).
TEST_F(ServerTest, OnlyTrustedProxiesNameTheClientAndItsScheme) {
  ServerOptions options;
  options.TrustedProxies = {"127.0.0.2", "10.0.0.0/8"};
  start(options);
  struct Case {
    const char* from;
    std::string fields;
    std::string client;  // "" = the connection's own address
    bool secure;
  };
  const Case cases[] = {
      {"127.0.0.2", "X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-Proto: https\r\n", "203.0.113.9:0",
       true},
      {"127.0.0.2", "X-Forwarded-For: 198.51.100.1, 203.0.113.9, 10.1.2.3\r\n", "203.0.113.9:0",
       false},
      {"127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 10.1.2.3\r\n",
       "198.51.100.1:0", false},
      {"127.0.0.2", "X-Forwarded-For: bogus, 203.0.113.9\r\nX-Forwarded-Proto: http\r\n",
       "203.0.113.9:0", false},
      {"127.0.0.2", "X-Forwarded-Proto: HTTPS\r\n", "", true},
      {"127.0.0.2", "X-Forwarded-For: 2001:db8::7\r\n", "[2001:db8::7]:0", false},
      {"127.0.0.3", "X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-Proto: https\r\n", "", false},
  };
  for (const auto& c : cases) {
    Client client(port_, c.from);
    ASSERT_TRUE(client.Send(get("/cookie/yes", c.fields)));
    auto res = client.Read();
    std::string what = std::string(c.from) + " " + c.fields;
    ASSERT_EQ(res.status, 200) << what;
    if (c.client.empty()) {
      EXPECT_TRUE(res.body.starts_with(std::string(c.from) + ":")) << what << res.body;
    } else {
      EXPECT_EQ(res.body, c.client) << what;
    }
    std::string a =
        c.secure ? "Set-Cookie: a=1; Path=/; Secure\r\n" : "Set-Cookie: a=1; Path=/\r\n";
    EXPECT_NE(res.head.find(a), std::string::npos) << what << res.head;
    EXPECT_NE(res.head.find("Set-Cookie: b=2; Secure\r\n"), std::string::npos) << what << res.head;
  }
}

// After a refused request's reply only a little more of its body is read before the close,
// not the whole upload.
TEST_F(ServerTest, ARefusedBodyIsReadOnlyALittle) {
  ServerOptions options;
  options.CheckHead = keyCheck;
  start(options);
  Client c(port_);
  const std::size_t size = 64 << 20;
  ASSERT_TRUE(
      c.Send(post("/guarded/size", "Content-Length: " + std::to_string(size) + "\r\n", "")));
  EXPECT_EQ(c.ReadHead().status, 307);
  auto began = std::chrono::steady_clock::now();
  std::string piece(1 << 20, 'u');
  std::size_t sent = 0;
  while (sent < size && c.Send(piece)) sent += piece.size();
  EXPECT_LT(sent, size / 4) << "the server stopped reading long before the end";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// While every worker waits (on a stalled database), the loops still serve the requests meant
// for them, and a request queued for a worker is answered 503 with Retry-After once it has
// waited its time.
TEST_F(ServerTest, TheWorkersQueueWaitIsBounded) {
  ServerOptions options;
  options.Threads = 1;
  options.QueueTimeout = 300ms;
  options.OnLoop = [](Request& r) { return r.Path() == "/app.js"; };
  start(options);
  Client stalled(port_);
  ASSERT_TRUE(stalled.Send(get("/stalled")));
  while (stalled_ < 1) std::this_thread::sleep_for(10ms);
  Client queued(port_);
  ASSERT_TRUE(queued.Send(get("/subjects")));
  Client onLoop(port_);
  ASSERT_TRUE(onLoop.Send(get("/app.js")));
  EXPECT_EQ(onLoop.Read().body, "console.log(1);\n");
  auto began = std::chrono::steady_clock::now();
  auto res = queued.Read();
  EXPECT_EQ(res.status, 503);
  EXPECT_NE(res.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << res.head;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  release_.set_value();
  EXPECT_EQ(stalled.Read().body, "released");
  Client after(port_);
  ASSERT_TRUE(after.Send(get("/subjects")));
  EXPECT_EQ(after.Read().status, 200);
}

// A graceful stop: no new connections, the request in flight finishes (and closes its
// connection), idle connections close; Wait beside it returns once.
TEST_F(ServerTest, ShutdownFinishesRequestsInFlight) {
  start();
  Client idle(port_);
  ASSERT_TRUE(idle.Send(get("/subjects")));
  EXPECT_EQ(idle.Read().status, 200);
  Client busy(port_);
  ASSERT_TRUE(busy.Send(get("/stalled")));
  while (stalled_ < 1) std::this_thread::sleep_for(10ms);
  std::thread waiter([&] { server_->Wait(); });
  std::future<bool> finished =
      std::async(std::launch::async, [&] { return server_->Shutdown(5s); });
  EXPECT_TRUE(idle.ClosedSilently()) << "an idle connection closes at once";
  std::this_thread::sleep_for(100ms);
  Client late(port_);
  EXPECT_FALSE(late.Send(get("/subjects")) && late.Read().status != 0) << "no longer accepting";
  release_.set_value();
  auto res = busy.Read();
  EXPECT_EQ(res.body, "released");
  EXPECT_NE(res.head.find("Connection: close\r\n"), std::string::npos) << res.head;
  EXPECT_TRUE(finished.get());
  waiter.join();
  server_->Stop();
}

// A handler stuck past the grace (as on a database that never answers) does not hold the
// stop: Shutdown says so and returns.
TEST_F(ServerTest, ShutdownGivesUpOnAStuckHandler) {
  start();
  Client busy(port_);
  ASSERT_TRUE(busy.Send(get("/stalled")));
  while (stalled_ < 1) std::this_thread::sleep_for(10ms);
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_->Shutdown(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  release_.set_value();
}

TEST_F(ServerTest, AProxyThatIsNoAddressIsAnError) {
  const std::pair<std::string, std::string> cases[] = {
      {"office", "trusted proxy: not an IP address: \"office\""},
      {"10.0.0.0/33", "trusted proxy: invalid prefix length in \"10.0.0.0/33\""},
      {"::1/", "trusted proxy: invalid prefix length in \"::1/\""},
  };
  for (const auto& [proxy, message] : cases) {
    ServerOptions options;
    options.ListenAddress = "127.0.0.1:0";
    options.TrustedProxies = {"127.0.0.1", proxy};
    Server server(options, [](ResponseWriter&, Request&) {});
    auto port = server.Start();
    ASSERT_FALSE(port) << proxy;
    EXPECT_EQ(port.error().Message(), message);
  }
}

TEST_F(ServerTest, PortInUseIsAnError) {
  start();
  ServerOptions options;
  options.ListenAddress = "127.0.0.1:" + std::to_string(port_);
  Server second(options, [](ResponseWriter&, Request&) {});
  auto port = second.Start();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Message(),
            "listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: Address already in use");
}

}  // namespace
}  // namespace http
