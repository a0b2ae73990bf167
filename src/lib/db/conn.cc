// Connections over MariaDB Connector/C: prepared statements with server-side bound
// parameters and the binary row protocol, and the pool that hands them out.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "lib/base/thread_safety.h"
#include "lib/base/zone.h"
#include "lib/db/db.h"
#include "lib/db/detail/pool.h"
#include "lib/log/log.h"

namespace db {
namespace {

// The process's zone, shared by every connection (its cache takes no lock).
base::LocalZone& localZone() {
  static base::LocalZone* zone = new base::LocalZone;  // never destroyed: used to the end
  return *zone;
}

// Database error lines leave from a thread of their own, so that a failing request
// never waits for the terminal. Thread-safe: the queue is guarded by mu_.
class ErrorLog {
 public:
  static ErrorLog& Get() {
    static ErrorLog* log = new ErrorLog;  // never destroyed: the thread may outlive main
    return *log;
  }
  void Write(std::string text) {
    {
      base::MutexLock lock(mu_);
      queue_.push_back(std::move(text));
    }
    cv_.notify_one();
  }

 private:
  ErrorLog() {
    std::thread([this] {
      for (;;) {
        base::MutexLock lock(mu_);
        while (queue_.empty()) lock.Wait(cv_);
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        lock.Unlock();
        logging::DatabaseError(text);
      }
    }).detach();
  }
  base::Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_ GUARDED_BY(mu_);
};

bool connectionLost(unsigned code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

ErrorCode CodeOf(const base::Error& err) {
  if (!err) return ErrorCode::None;
  const int code = err.Code();
  switch (code) {
    case detail::kRecordNotFoundCode:
      return ErrorCode::RecordNotFound;
    case detail::kBusyCode:
      return ErrorCode::Busy;
    case 0:
    case detail::kUsageCode:
      return ErrorCode::Usage;
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
      return ErrorCode::DuplicateKey;
    case ER_LOCK_DEADLOCK:
      return ErrorCode::Deadlock;
    case ER_MAX_PREPARED_STMT_COUNT_REACHED:
      return ErrorCode::TooManyStatements;
    default:
      if (connectionLost(static_cast<unsigned>(code)) || code == CR_UNKNOWN_HOST ||
          code == CR_IPSOCK_ERROR)
        return ErrorCode::ConnectionLost;
      return ErrorCode::Refused;
  }
}

namespace {

thread_local int unloggedScopes = 0;

base::Mutex errorCountsMu;
std::map<int, std::uint64_t> errorCounts GUARDED_BY(errorCountsMu);

}  // namespace

UnloggedErrors::UnloggedErrors() { ++unloggedScopes; }
UnloggedErrors::~UnloggedErrors() { --unloggedScopes; }

namespace {

base::Error failure(unsigned code, const char* state, const char* message) {
  std::string text = fmt::format("Error {} ({}): {}", code, state, message);
  if (unloggedScopes == 0) ErrorLog::Get().Write(text);
  {
    base::MutexLock lock(errorCountsMu);
    ++errorCounts[static_cast<int>(code)];
  }
  return base::Error(std::move(text), static_cast<int>(code));
}

class MariaConn final : public Conn {
 public:
  MariaConn(MYSQL* mysql, const detail::Options& options)
      : mysql_(mysql),
        // loc=Local with the server in this zone, and loc=UTC with the server's sessions
        // at UTC or at a zone of its own: the wall clocks go as the times hold them.
        plain_(options.utc ? options.zone != detail::ServerZone::Local
                           : options.zone == detail::ServerZone::Local),
        serverLocal_(options.zone == detail::ServerZone::Local) {
    database_ = options.database;
  }
  ~MariaConn() override {
    for (Cached& c : cache_) mysql_stmt_close(c.stmt);
    mysql_close(mysql_);
  }

  base::Result<ExecResult> Exec(std::string_view sql, std::span<const Value> params) override {
    MYSQL_STMT* stmt = nullptr;
    if (base::Error err = run(sql, params, stmt)) return err;
    ExecResult r;
    r.affected = mysql_stmt_affected_rows(stmt);
    r.insertID = mysql_stmt_insert_id(stmt);
    if (mysql_stmt_field_count(stmt) > 0) mysql_stmt_free_result(stmt);
    return r;
  }

  base::Error Query(std::string_view sql, std::span<const Value> params, RowSink& sink) override {
    MYSQL_STMT* stmt = nullptr;
    if (base::Error err = run(sql, params, stmt)) return err;
    base::Error err = fetch(stmt, sink);
    mysql_stmt_free_result(stmt);
    return err;
  }

  base::Error ExecText(std::string_view sql) override {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return connError();
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
    return {};
  }

  base::Error QueryText(std::string_view sql, RowSink& sink) override {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return connError();
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (!res) return mysql_field_count(mysql_) ? connError() : base::Error{};
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    std::vector<std::string_view> names;
    for (unsigned i = 0; i < n; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
    sink.Columns(names);
    std::vector<Cell> cells(n);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned i = 0; i < n; ++i) {
        cells[i] = Cell{};
        if (row[i]) {
          cells[i].kind = Cell::Kind::Text;
          cells[i].text = std::string_view(row[i], lengths[i]);
        }
      }
      sink.Row(cells);
    }
    mysql_free_result(res);
    return {};
  }

  bool Broken() const override { return broken_; }
  bool InTransaction() const override {
    unsigned int status = 0;
    mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status & SERVER_STATUS_IN_TRANS;
  }
  const std::string& Database() const override { return database_; }

  // An idle connection has nothing to read; anything readable means the server closed it.
  bool Alive() const {
    if (broken_) return false;
    pollfd p{mysql_get_socket(mysql_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  // Statements kept per connection. The server's limit is shared by every connection of
  // every client (16,382 by default), so a pool of 32 keeps at most a quarter of it.
  static constexpr std::size_t kMaxStatements = 128;

  // A failure with no cause recorded anywhere leaves the connection in a state nobody
  // knows: it is reported as such and the connection is dropped.
  base::Error connError() {
    unsigned code = mysql_errno(mysql_);
    if (code == 0) {
      broken_ = true;
      return failure(CR_UNKNOWN_ERROR, "HY000",
                     "the client library failed without giving a cause; connection dropped");
    }
    if (connectionLost(code)) broken_ = true;
    return failure(code, mysql_sqlstate(mysql_), mysql_error(mysql_));
  }
  // A failure met while rows are read (a deadlock or a kill reported in place of the next
  // row, a lost connection) is recorded on the connection, not on the statement.
  base::Error stmtError(MYSQL_STMT* stmt) {
    unsigned code = mysql_stmt_errno(stmt);
    if (code == 0) return connError();
    if (connectionLost(code)) broken_ = true;
    return failure(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  }

  // The statement for `sql`, prepared on first use and kept while it is among the most
  // recently used. When the server holds as many statements as it allows (for all its
  // clients together), this connection gives back its least recently used ones and tries
  // again: a statement is always sent prepared, never with values in its text.
  base::Error prepared(std::string_view sql, MYSQL_STMT*& out) {
    if (auto it = index_.find(sql); it != index_.end()) {
      cache_.splice(cache_.begin(), cache_, it->second);
      out = it->second->stmt;
      return {};
    }
    if (cache_.size() >= kMaxStatements) evict(1);
    for (;;) {
      MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
      if (!stmt) return connError();
      if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) == 0) {
        cache_.push_front(Cached{std::string(sql), stmt});
        index_.emplace(cache_.front().sql, cache_.begin());
        out = stmt;
        return {};
      }
      const bool full = mysql_stmt_errno(stmt) == ER_MAX_PREPARED_STMT_COUNT_REACHED;
      if (!full || cache_.empty()) {
        base::Error err = stmtError(stmt);
        mysql_stmt_close(stmt);
        return err;
      }
      mysql_stmt_close(stmt);
      evict((cache_.size() + 1) / 2);
    }
  }

  void evict(std::size_t n) {
    for (; n > 0 && !cache_.empty(); --n) {
      index_.erase(cache_.back().sql);
      mysql_stmt_close(cache_.back().stmt);
      cache_.pop_back();
    }
  }

  // A time value's wall clock in the loc zone is what the database holds, read in the
  // server's zone: the instant the server keeps is that wall clock taken in its zone. The
  // session runs at UTC (the server converts nothing) where this process knows the server's
  // zone, and converts here: with loc=UTC and the server in this zone, the UTC wall clock
  // is taken as this zone's (repeated and skipped hours as the server takes them); with
  // loc=Local and the server at UTC, the local wall clock is sent as UTC. Where the zones
  // agree, or the session stays at a server zone of its own, the value goes as it is.
  std::int64_t toServer(std::int64_t s) const {
    if (plain_) return s;
    return serverLocal_ ? localZone().Instant(s) : localZone().WallClock(s);
  }
  std::int64_t fromServer(std::int64_t s) const {
    if (plain_) return s;
    return serverLocal_ ? localZone().WallClock(s) : localZone().Instant(s);
  }

  void toMysqlTime(const base::Time& t, MYSQL_TIME& m) const {
    std::memset(&m, 0, sizeof m);
    m.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (t.IsZero()) return;  // stored as the zero date
    const base::Civil c = base::CivilFromSeconds(toServer(t.UnixSeconds()));
    m.year = static_cast<unsigned>(c.year);
    m.month = c.month;
    m.day = c.day;
    m.hour = c.hour;
    m.minute = c.minute;
    m.second = c.second;
    m.second_part = t.Nanos() / 1000;
  }

  base::Time fromMysqlTime(const MYSQL_TIME& m) const {
    if (m.year == 0 && m.month == 0 && m.day == 0) return base::Time{};
    const std::int64_t s =
        base::SecondsFromCivil({m.year, m.month, m.day, m.hour, m.minute, m.second});
    return base::Time::FromUnix(fromServer(s), static_cast<std::uint32_t>(m.second_part * 1000));
  }

  // Prepares (once), binds and executes a statement.
  base::Error run(std::string_view sql, std::span<const Value> params, MYSQL_STMT*& stmt) {
    if (broken_) return failure(CR_SERVER_LOST, "HY000", "connection to the server was lost");
    if (base::Error err = prepared(sql, stmt)) return err;
    const std::size_t n = params.size();
    if (n != mysql_stmt_param_count(stmt))
      return base::Error(
          fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(stmt), n));
    binds_.assign(n, MYSQL_BIND{});
    ints_.resize(n);
    times_.resize(n);
    flags_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds_[i];
      const Value& v = params[i];
      switch (v.index()) {
        case 0:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case 1:
          ints_[i].i = std::get<1>(v);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints_[i].i;
          break;
        case 2:
          ints_[i].u = std::get<2>(v);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints_[i].u;
          b.is_unsigned = 1;
          break;
        case 3:
          ints_[i].d = std::get<3>(v);
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &ints_[i].d;
          break;
        case 4: {
          const std::string& s = std::get<4>(v);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(s.data());
          b.buffer_length = s.size();
          break;
        }
        case 5:
          toMysqlTime(std::get<5>(v), times_[i]);
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times_[i];
          break;
        case 6:
          flags_[i] = std::get<6>(v) ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &flags_[i];
          break;
      }
    }
    if (n > 0 && mysql_stmt_bind_param(stmt, binds_.data()) != 0) return stmtError(stmt);
    if (mysql_stmt_execute(stmt) != 0) return stmtError(stmt);
    return {};
  }

  struct Column {
    enum class As { Int, Double, Text, Time } as = As::Text;
    bool isUnsigned = false;
    std::int64_t i = 0;
    double d = 0;
    MYSQL_TIME time{};
    std::string text;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
  };

  base::Error fetch(MYSQL_STMT* stmt, RowSink& sink) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) {
      sink.Columns({});
      return {};
    }
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Column> cols(n);
    std::vector<MYSQL_BIND> binds(n, MYSQL_BIND{});
    std::vector<std::string_view> names(n);
    for (unsigned i = 0; i < n; ++i) {
      names[i] = std::string_view(fields[i].name, fields[i].name_length);
      Column& c = cols[i];
      MYSQL_BIND& b = binds[i];
      b.is_null = &c.isNull;
      b.error = &c.error;
      b.length = &c.length;
      switch (fields[i].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          c.as = Column::As::Int;
          c.isUnsigned = fields[i].flags & UNSIGNED_FLAG;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.i;
          b.is_unsigned = c.isUnsigned;
          break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
          c.as = Column::As::Double;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.d;
          break;
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATE:
          c.as = Column::As::Time;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &c.time;
          break;
        default:
          c.as = Column::As::Text;
          c.text.resize(256);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = c.text.data();
          b.buffer_length = c.text.size();
          break;
      }
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return stmtError(stmt);
    sink.Columns(names);
    std::vector<Cell> cells(n);
    for (;;) {
      int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return stmtError(stmt);
      for (unsigned i = 0; i < n; ++i) {
        Column& c = cols[i];
        Cell& cell = cells[i];
        if (c.isNull) {
          cell.kind = Cell::Kind::Null;
          continue;
        }
        switch (c.as) {
          case Column::As::Int:
            if (c.isUnsigned) {
              cell.kind = Cell::Kind::UInt;
              cell.u = static_cast<std::uint64_t>(c.i);
            } else {
              cell.kind = Cell::Kind::Int;
              cell.i = c.i;
            }
            break;
          case Column::As::Double:
            cell.kind = Cell::Kind::Double;
            cell.d = c.d;
            break;
          case Column::As::Time:
            cell.kind = Cell::Kind::Time;
            cell.time = fromMysqlTime(c.time);
            break;
          case Column::As::Text:
            cell.kind = Cell::Kind::Text;
            if (c.length > c.text.size()) {
              // Longer than the buffer: fetch the whole value and keep the larger buffer.
              c.text.resize(c.length);
              MYSQL_BIND& b = binds[i];
              b.buffer = c.text.data();
              b.buffer_length = c.text.size();
              if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) return stmtError(stmt);
              rebind_ = true;
            }
            cell.text = std::string_view(c.text.data(), c.length);
            break;
        }
      }
      sink.Row(cells);
      if (rebind_) {
        rebind_ = false;
        if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return stmtError(stmt);
      }
    }
    return {};
  }

  MYSQL* mysql_;
  bool plain_;        // wall clocks go and come as the times hold them
  bool serverLocal_;  // else: the server is in this zone (loc=UTC), or at UTC (loc=Local)
  bool broken_ = false;
  bool rebind_ = false;
  std::string database_;
  struct Cached {
    std::string sql;
    MYSQL_STMT* stmt;
  };
  std::list<Cached> cache_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;  // keys: their sql
  // Parameter buffers, reused from statement to statement.
  union Number {
    std::int64_t i;
    std::uint64_t u;
    double d;
  };
  std::vector<MYSQL_BIND> binds_;
  std::vector<Number> ints_;
  std::vector<MYSQL_TIME> times_;
  std::vector<signed char> flags_;
};

}  // namespace

std::map<int, std::uint64_t> ErrorCounts() {
  base::MutexLock lock(errorCountsMu);
  return errorCounts;
}

namespace detail {

base::Result<std::unique_ptr<Conn>> Connect(const Options& o) {
  static std::once_flag init;
  std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) return base::Error("database: out of memory");
  unsigned protocol = o.unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, o.charset.c_str());
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &o.connectTimeout);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &o.readTimeout);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &o.writeTimeout);
  my_bool report = 1;
  mysql_optionsv(mysql, MYSQL_REPORT_DATA_TRUNCATION, &report);
  // Under the default REPEATABLE READ, the guarded join-row insertions of concurrent
  // writes take gap locks on neighbouring keys and deadlock each other. READ COMMITTED
  // takes none; a race on the same pair still ends in a duplicate-key error.
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND,
                 "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  // A server at its own SYSTEM zone converts every TIMESTAMP through the C library,
  // under one lock for all its threads; at UTC it converts nothing. Times are converted
  // in this process instead (MariaConn::toMysqlTime), where it knows the server's zone.
  if (o.zone != ServerZone::Other)
    mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  const char* host = o.unixSocket ? "localhost" : o.host.c_str();
  const char* socket = o.unixSocket ? o.address.c_str() : nullptr;
  if (!mysql_real_connect(mysql, host, o.user.c_str(),
                          o.password.empty() ? nullptr : o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), o.port, socket, 0)) {
    base::Error err = failure(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
    mysql_close(mysql);
    return err;
  }
  return std::unique_ptr<Conn>(new MariaConn(mysql, o));
}

base::Result<ServerZone> FindServerZone(Conn& c) {
  // Days from 1990-01-01: 200 x 100 of them, as a recursive query may count to 1,000.
  constexpr std::int64_t kFirstNoon = 631195200, kDays = 17532;  // to 2037-12-31
  const std::string sql = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
      "SELECT a.i * 100 + b.i, TIMESTAMPDIFF(SECOND, FROM_UNIXTIME({0} + (a.i * 100 + b.i) * "
      "86400), CONVERT_TZ(FROM_UNIXTIME({0} + (a.i * 100 + b.i) * 86400), '+00:00', "
      "@@global.time_zone)) FROM n a, n b WHERE b.i < 100 AND a.i * 100 + b.i < {1}",
      kFirstNoon, kDays);
  struct Offsets : RowSink {
    bool utc = true, local = true, known = true;
    void Columns(std::span<const std::string_view>) override {}
    void Row(std::span<const Cell> row) override {
      if (row[1].kind == Cell::Kind::Null) {
        known = false;
        return;
      }
      const long offset = std::stol(std::string(row[1].text));
      const std::int64_t at = kFirstNoon + std::stoll(std::string(row[0].text)) * 86400;
      utc = utc && offset == 0;
      local = local && offset == localZone().OffsetAt(at);
    }
  } offsets;
  if (base::Error err = c.QueryText(sql, offsets)) return err;
  if (!offsets.known) return ServerZone::Other;
  if (offsets.local) return ServerZone::Local;
  return offsets.utc ? ServerZone::Utc : ServerZone::Other;
}

bool Alive(const Conn& c) { return static_cast<const MariaConn&>(c).Alive(); }

base::Error Ping(Conn& c) { return c.ExecText("SELECT 1"); }

}  // namespace detail
}  // namespace db
