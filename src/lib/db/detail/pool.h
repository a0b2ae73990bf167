// The connection settings taken from a DSN, and the pool of open connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/thread_safety.h"
#include "lib/db/db.h"

namespace db::detail {

// The numbers of the failures this layer raises itself; the server's are positive.
constexpr int kRecordNotFoundCode = -1;
constexpr int kUsageCode = -2;
constexpr int kBusyCode = -3;

// The zone the server reads and shows TIMESTAMP wall clocks in by default, as far as this
// process can convert exactly: UTC, or this process's own zone (the common setups, where
// the sessions run at UTC and the process converts), or another (the sessions stay at the
// server's zone, which converts itself, as without any of this).
enum class ServerZone { Utc, Local, Other };

struct Options {
  std::string user, password;
  bool unixSocket = false;
  std::string address;  // "host:port" or the socket path
  std::string host;
  unsigned port = 3306;
  std::string database;
  std::string charset = "utf8mb4";
  bool utc = false;  // loc=UTC: the database holds UTC wall clocks, not local ones
  ServerZone zone = ServerZone::Local;                                // found out by Open
  unsigned connectTimeout = 10, readTimeout = 30, writeTimeout = 30;  // seconds
};

// Parses "user:pw@tcp(host:port)/db?k=v&..." or "user:pw@unix(/path)/db?...".
base::Result<Options> ParseDSN(std::string_view dsn);

base::Result<std::unique_ptr<Conn>> Connect(const Options& options);
// The server's default zone, from its offsets at noon (UTC) of every day from 1990 to 2037
// against UTC's and this process's zone; Other when the server cannot tell them (a named
// zone without its tables). `c` is a connection made by Connect with zone Utc.
base::Result<ServerZone> FindServerZone(Conn& c);
// False when the server has closed the idle connection.
bool Alive(const Conn& c);
base::Error Ping(Conn& c);

class Probe;

}  // namespace db::detail

namespace db {

// Thread-safe: the idle list and the count of open connections are guarded by mu_.
class Pool {
 public:
  Pool(detail::Options options, int size);
  ~Pool();

  // An idle live connection, a new one while fewer than `size` are open, or the first
  // one given back (failing after the connect timeout).
  base::Result<std::unique_ptr<Conn>> Acquire();
  // Takes a connection back; a broken one is closed and replaced on demand.
  void Release(std::unique_ptr<Conn> c);
  PoolStats Stats();
  bool Answers(std::chrono::milliseconds within);

 private:
  detail::Options options_;
  int size_;
  base::Mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_ GUARDED_BY(mu_);
  int open_ GUARDED_BY(mu_) = 0;
  int waiting_ GUARDED_BY(mu_) = 0;  // callers of Acquire waiting for a connection
  std::shared_ptr<detail::Probe> probe_;
};

}  // namespace db
