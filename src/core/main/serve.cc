// HTTP serving: templates, router, access log, and the server itself.
#include <unistd.h>

#include <charconv>

#include "core/api/api.h"
#include "core/config/config.h"
#include "core/main/main.h"
#include "core/renderer/renderer.h"
#include "lib/http/access_log.h"
#include "lib/http/server.h"
#include "lib/log/log.h"

namespace {

// The port a listen address names ("127.0.0.1:3000", ":3000", "[::1]:3000").
std::string_view configuredPort(std::string_view address) {
  auto colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(colon + 1);
}

}  // namespace

base::Error serve() {
  auto pages = renderer::NewHTMLRenderer("templates/");
  if (!pages) return pages.error();
  renderer::Use(*pages);

  http::ServerOptions options;
  options.ListenAddress = config::ListenAddress;
  options.Threads = config::HTTPThreads;
  http::Server server(options, http::AccessLog(api::Handlers()));
  auto port = server.Start();
  // With port 0 the line names the port the system chose.
  logging::Progressf(
      "orvane is listening to port {}...",
      port ? std::to_string(*port) : std::string(configuredPort(config::ListenAddress)));
  if (!port) return port.error();
  for (;;) ::pause();
}
