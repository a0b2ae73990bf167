// MySQL access for described records: a pool of connections, statements with bound
// parameters, and the session state (pool or running transaction, plus clauses) that a
// query builder carries from call to call. Knows nothing of any particular record.
//
//   auto pool = db::Open("root@unix(/run/mysqld.sock)/app?parseTime=True&loc=Local", 8);
//   db::Session s(*pool);
//   base::Error err = s.WithConn([](db::Conn& c) { return db::ErrorOf(c.Exec("DELETE FROM `t`",
//   {})); });
//
// Every failure of the server or the connection other than "record not found" is also
// written as a database error line, from a background thread. The record mapper and the
// query pieces for a record layer on top are in lib/db/record.h and lib/db/query.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace db {

// A bound parameter; std::monostate is NULL.
using Value = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string,
                           base::Time, bool>;

// One column value of a row being read. Texts point into the reader's buffers and are
// valid only while the row is.
struct Cell {
  enum class Kind { Null, Int, UInt, Double, Text, Time };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;
  base::Time time;
};

// Receives the rows of a query: the column names once, then each row.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Columns(std::span<const std::string_view> names) = 0;
  virtual void Row(std::span<const Cell> row) = 0;
};

struct ExecResult {
  std::uint64_t affected = 0;  // rows changed
  std::uint64_t insertID = 0;  // the AUTO_INCREMENT value of an insertion
};

// One open connection to the server. Statements with parameters are prepared once per
// connection and kept. Not thread-safe: one thread at a time holds it, leased from the pool.
class Conn {
 public:
  virtual ~Conn() = default;
  // Runs a statement with "?" placeholders bound to `params`.
  virtual base::Result<ExecResult> Exec(std::string_view sql, std::span<const Value> params) = 0;
  // Runs a query with "?" placeholders, handing every row to `sink`.
  virtual base::Error Query(std::string_view sql, std::span<const Value> params, RowSink& sink) = 0;
  // Runs one SQL text as it is (schema statements, transactions).
  virtual base::Error ExecText(std::string_view sql) = 0;
  // Runs one SQL text without parameters, handing every row to `sink` as text cells.
  virtual base::Error QueryText(std::string_view sql, RowSink& sink) = 0;
  // True once the connection to the server is lost; the pool then replaces it.
  virtual bool Broken() const = 0;
  // True while a transaction is open on the connection, as the server last reported.
  virtual bool InTransaction() const = 0;
  // The name of the database the connection works in.
  virtual const std::string& Database() const = 0;
};

struct PoolStats {
  int open = 0;     // connections open, in use or idle
  int idle = 0;     // connections waiting in the pool
  int size = 0;     // most connections the pool opens
  int waiting = 0;  // callers waiting for a connection to come free
};

class Pool;

// Opens a pool of at most `size` connections on a DSN "user:pw@tcp(host:port)/db?opts"
// or "user:pw@unix(/path)/db?opts" and checks that the server answers. Options:
// charset (default utf8mb4), parseTime (must be true), loc (Local or UTC),
// timeout / readTimeout / writeTimeout (Go-style durations such as "5s").
base::Result<std::shared_ptr<Pool>> Open(std::string_view dsn, int size);

// The failures of the server or of connections met since the process started, by error
// number (the server's, or the client library's for a lost connection).
std::map<int, std::uint64_t> ErrorCounts();

// The error of a result: empty on success.
template <class T>
base::Error ErrorOf(const base::Result<T>& r) {
  return r ? base::Error() : r.error();
}

// What kind of failure an error is. The server's own error number stays in
// base::Error::Code(); the failures this layer raises itself carry negative numbers.
enum class ErrorCode {
  None,               // success
  RecordNotFound,     // a single-record read found no live row
  DuplicateKey,       // the server refused a second equal key
  Deadlock,           // the server rolled the transaction back whole (a Galera write conflict too)
  ConnectionLost,     // the connection broke or could not be made
  TooManyStatements,  // the server holds as many prepared statements as it allows
  Busy,               // every connection of the pool stayed in use
  Refused,            // any other refusal of the server
  Usage,              // the layer was called in a way it does not support
};
ErrorCode CodeOf(const base::Error& err);

// While one is alive, the failures the server reports to this thread are not written as
// database error lines: for an attempt whose statements are sent again one by one when it
// fails, so that each refusal is written once, by the attempt that reports it.
class UnloggedErrors {
 public:
  UnloggedErrors();
  ~UnloggedErrors();
  UnloggedErrors(const UnloggedErrors&) = delete;
  UnloggedErrors& operator=(const UnloggedErrors&) = delete;
};

// The failure of a read that found no row: "record not found".
base::Error RecordNotFound();
// The failure of a call this layer does not support (an unknown relation, no owner...).
base::Error UsageError(std::string message);
// True when `err` is RecordNotFound().
inline bool IsRecordNotFound(const base::Error& err) {
  return CodeOf(err) == ErrorCode::RecordNotFound;
}
// True when `err` is the server's duplicate-key refusal.
inline bool IsDuplicateKey(const base::Error& err) {
  return CodeOf(err) == ErrorCode::DuplicateKey;
}
// `name` quoted with backticks, inner backticks doubled.
std::string Quote(std::string_view name);

// A condition with its bound values; "?" placeholders, lists already expanded.
struct Condition {
  std::string text;
  std::vector<Value> values;
};

// Where a relation's owner is: its address and the description of its type, made by
// the layer that knows the type.
struct ModelRef {
  void* owner = nullptr;
  const void* ops = nullptr;
};

// A transaction begun on a connection, rolled back when it ends without Commit, so that
// neither an error nor an exception leaves the connection inside it.
class TransactionGuard {
 public:
  explicit TransactionGuard(Conn& c) : conn_(c) {}
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  ~TransactionGuard();

  base::Error Begin();
  base::Error Commit();

 private:
  Conn& conn_;
  bool open_ = false;
};

// The state a query builder carries: the pool, the connection of the running
// transaction when there is one, and the clauses for the next operation. Thread-safety:
// a value, as orm::DB.
class Session {
 public:
  Session() = default;
  explicit Session(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  bool Opened() const { return pool_ != nullptr; }
  bool InTransaction() const { return tx_ != nullptr; }
  PoolStats Stats() const;
  // True when the server answered a ping within the last `within`. The pings run on a
  // connection and a thread of their own, several times per `within`, so that the answer
  // comes at once even while the server is stalled, and a pool busy with requests does
  // not make a live server look dead; the first call starts them and waits up to `within`.
  bool Answers(std::chrono::milliseconds within) const;

  const std::vector<Condition>& Conditions() const { return conditions_; }
  const std::vector<std::string>& Preloads() const { return preloads_; }
  bool OmitAssociations() const { return omitAssociations_; }
  const ModelRef& Model() const { return model_; }
  // True when the next read locks the rows it reads (FOR UPDATE).
  bool Locking() const { return locking_; }

  Session WithCondition(Condition c) const;
  Session WithPreload(std::string_view field) const;
  Session WithoutAssociations() const;
  Session WithModel(ModelRef model) const;
  Session WithLock() const;
  // The same pool and transaction, without clauses.
  Session Plain() const;

  // Runs f(conn) on the transaction's connection, or on a connection of the pool.
  template <class F>
  base::Error WithConn(F&& f) const;
  // Runs f(tx) with `tx` bound to one transaction: the running one, or a new one that
  // is committed when f returns no error and rolled back otherwise (an exception
  // included). A new transaction that left nothing behind is run again, up to
  // kTransactionAttempts times in all, after a short random pause: one the server rolled
  // back as a deadlock victim, and one whose connection was lost after it was leased and
  // before its COMMIT was sent (the server cannot commit it, and rolls it back). f must
  // therefore start each run from the same state. A connection lost during the COMMIT
  // leaves the outcome unknown: that is reported, never run again.
  template <class F>
  base::Error Transaction(F&& f) const;

  // Runs f(), one statement sent alone in autocommit, again when the server rolled it
  // back whole as a deadlock victim: the same bounded retry as Transaction's.
  template <class F>
  base::Error Autocommit(F&& f) const;

  static constexpr int kTransactionAttempts = 5;

 private:
  struct Leased;
  base::Result<std::shared_ptr<Leased>> lease() const;
  // How far a run of a new transaction got: a connection, then its statements, then the
  // COMMIT.
  enum class Reached { Nothing, Statements, Commit };
  template <class F>
  base::Error transactOnce(F& f, Reached& reached) const;
  // Waits a random time that grows with the attempt, so that the writers of a deadlock
  // do not meet again at once.
  static void backOff(int attempt);

  std::shared_ptr<Pool> pool_;
  Conn* tx_ = nullptr;
  std::vector<Condition> conditions_;
  std::vector<std::string> preloads_;
  bool omitAssociations_ = false;
  bool locking_ = false;
  ModelRef model_;
};

// A connection taken from a pool, given back when the last holder lets go.
struct Session::Leased {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Conn> conn;
  ~Leased();
};

template <class F>
base::Error Session::WithConn(F&& f) const {
  if (tx_) return f(*tx_);
  auto leased = lease();
  if (!leased) return leased.error();
  return f(*(*leased)->conn);
}

template <class F>
base::Error Session::transactOnce(F& f, Reached& reached) const {
  auto leased = lease();
  if (!leased) return leased.error();
  reached = Reached::Statements;
  Conn& c = *(*leased)->conn;
  TransactionGuard guard(c);
  if (base::Error err = guard.Begin()) return err;
  Session tx = Plain();
  tx.tx_ = &c;
  if (base::Error err = f(static_cast<const Session&>(tx))) return err;
  reached = Reached::Commit;
  return guard.Commit();
}

template <class F>
base::Error Session::Transaction(F&& f) const {
  if (tx_) return f(static_cast<const Session&>(Plain()));
  for (int attempt = 1;; ++attempt) {
    Reached reached = Reached::Nothing;
    base::Error err = transactOnce(f, reached);
    const ErrorCode code = CodeOf(err);
    // A server that cannot be reached at all is reported at once.
    const bool leftNothing = code == ErrorCode::Deadlock ||
                             (code == ErrorCode::ConnectionLost && reached == Reached::Statements);
    if (!leftNothing || attempt == kTransactionAttempts) return err;
    backOff(attempt);
  }
}

template <class F>
base::Error Session::Autocommit(F&& f) const {
  for (int attempt = 1;; ++attempt) {
    base::Error err = f();
    if (CodeOf(err) != ErrorCode::Deadlock || attempt == kTransactionAttempts) return err;
    backOff(attempt);
  }
}

}  // namespace db
