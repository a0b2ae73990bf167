// The process-wide settings. Each has a default and is read once, at start, from an
// environment variable; nothing changes them afterwards.
//
//   if (base::Error err = config::Load()) { fail(err); }
//   orm::New(config::DBConnection + "?" + config::DBConnectionOpts);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace config {

// Where the MySQL database is: user:password@tcp(host:port)/db or user:password@unix(path)/db.
extern std::string DBConnection;      // ORVANE_DB_CONNECTION
extern std::string DBConnectionOpts;  // ORVANE_DB_CONNECTION_OPTS
extern bool ResetOnBoot;              // ORVANE_RESET_ON_BOOT
extern bool AutoMigrateOnBoot;        // ORVANE_AUTO_MIGRATE_ON_BOOT
extern bool RegenerateOnBoot;         // ORVANE_REGENERATE_ON_BOOT
extern std::string AdminUsername;     // ORVANE_ADMIN_USERNAME
extern std::string AdminPassword;     // ORVANE_ADMIN_PASSWORD
extern std::string Domain;            // ORVANE_DOMAIN: the mail domain of generated addresses
extern std::int64_t LogLevel;         // ORVANE_LOG_LEVEL: above 0 logs each template loaded
extern std::string ListenAddress;     // ORVANE_LISTEN_ADDRESS: "[host]:port"
extern int DBPoolSize;                // ORVANE_DB_POOL_SIZE: database connections kept open
extern int HTTPThreads;               // ORVANE_HTTP_THREADS: request worker threads
extern std::string KeyFile;           // ORVANE_KEY_FILE: where generated keys are kept
extern std::uint64_t
    MaxUploadBytes;                // ORVANE_MAX_UPLOAD_BYTES: largest body of a logged-in request
extern std::uint64_t MinBodyRate;  // ORVANE_MIN_BODY_RATE: bytes per second a body must keep up
extern int MaxConnections;  // ORVANE_MAX_CONNECTIONS: open connections (0: from the file limit)
// ORVANE_MAX_CONNECTIONS_PER_ADDRESS: connections one client address may hold (0: no limit).
extern int MaxConnectionsPerAddress;
// ORVANE_TRUSTED_PROXIES: the proxies, by address or block ("127.0.0.1, 10.0.0.0/8"), whose
// X-Forwarded-For and X-Forwarded-Proto are believed; none by default.
extern std::vector<std::string> TrustedProxies;
// ORVANE_PAGE_MEMORY: bytes the pages that load whole tables may hold at once (0: no bound).
extern std::uint64_t PageMemory;
// ORVANE_LANGUAGE: the pages' language when the browser asks for none the program has.
extern std::string Language;

// ORVANE_METRICS_TOKEN: when set, /metrics answers only requests that bring it as
// "Authorization: Bearer <token>"; unset, only the machine itself.
extern std::string MetricsToken;

// Key of the HMAC-SHA256 signature of login tokens (ORVANE_SIGNING_KEY).
extern std::string SigningKey;
// Key of the HMAC-SHA256 signature of the session cookie (ORVANE_SESSION_KEY).
extern std::string SessionKey;

// Reads every setting from the environment. A key that is not set is taken from the
// key file, or generated at random and kept there (mode 0600) on the first start.
// Fails on a value that does not parse, naming the variable.
base::Error Load();

}  // namespace config
