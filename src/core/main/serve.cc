// HTTP serving: templates, router, access log, the server itself, and the graceful stop.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/api/api.h"
#include "core/config/config.h"
#include "core/main/main.h"
#include "core/renderer/renderer.h"
#include "core/timetabling/generation.h"
#include "lib/http/access_log.h"
#include "lib/http/server.h"
#include "lib/log/log.h"
#include "orm/orm.h"

namespace {

// The port a listen address names ("127.0.0.1:3000", ":3000", "[::1]:3000").
std::string_view configuredPort(std::string_view address) {
  auto colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(colon + 1);
}

// Each connection needs a descriptor: take every one the system allows this process.
void raiseFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

base::Error serve() {
  auto pages = renderer::NewHTMLRenderer("templates/");
  if (!pages) return pages.error();
  renderer::Use(*pages);

  // SIGTERM and SIGINT are taken by sigwait below; blocked before any thread starts, so that
  // no other thread is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  raiseFileLimit();

  http::Router router = api::Handlers();
  http::ServerOptions options;
  options.ListenAddress = config::ListenAddress;
  // The workers serve the routes that reach the database: more of them than the pool has
  // connections would only wait for one.
  options.Threads = std::min(config::HTTPThreads, config::DBPoolSize);
  // The rest (the login page, static files, the health check) never wait: they are served
  // on the event loops, whatever the database does.
  options.OnLoop = [router](http::Request& r) { return router.OnLoop(r); };
  options.CheckHead = http::AccessLog(api::Metrics().Measure(api::Admission(router)));
  // The large pages wait for their share of the memory budget here, on no thread.
  options.HandlerGate = [router](http::Request& r, std::function<void()> run) {
    return router.Pass(r, std::move(run));
  };
  options.MaxBodyBytes = config::MaxUploadBytes;
  options.MinBodyRate = config::MinBodyRate;
  options.MaxConnections = static_cast<std::size_t>(config::MaxConnections);
  options.MaxConnectionsPerAddress = static_cast<std::size_t>(config::MaxConnectionsPerAddress);
  options.TrustedProxies = config::TrustedProxies;
  // Besides connections the process holds the database pool, templates and files in use.
  options.ReservedFiles = static_cast<std::size_t>(config::DBPoolSize) + 64;
  http::Server server(options, http::AccessLog(api::Metrics().Measure(std::move(router))));
  // The health check reads what a monitor of the database last saw; its first look is
  // taken now, so that the first check finds an answer.
  (void)orm::currDB.Session().Answers(std::chrono::seconds(1));
  auto port = server.Start();
  // With port 0 the line names the port the system chose.
  logging::Progressf(
      "orvane is listening to port {}...",
      port ? std::to_string(*port) : std::string(configuredPort(config::ListenAddress)));
  if (!port) return port.error();

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  logging::Progress("Stopping: finishing the requests in flight...");
  if (!server.Shutdown(std::chrono::seconds(10))) {
    // Their handlers still hold the database pool: the process ends without waiting.
    logging::Progress("Stopped with requests still running after 10 s");
    std::_Exit(0);
  }
  // A generation still running stops, its run marked cancelled, before the pool goes.
  timetabling::Stop();
  orm::currDB = orm::DB();
  logging::Progress("Stopped.");
  return {};
}
