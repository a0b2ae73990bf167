// The server over real loopback sockets: keep-alive, slow and broken clients, aborted
// requests, uploads, and the access line of an answered request.
#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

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
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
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
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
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
  std::string uploadPath_;
  bool uploadExisted_ = false;
  std::promise<void> midway_;
  std::shared_future<void> midwayReached_ = midway_.get_future().share();
  std::atomic<bool> midwayReleased_ = false;
};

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
