/*
 * Turns a URL name into an open port: the name is parsed, a descriptor is opened or connected for
 * its scheme, and a backend around it is handed to SerialPort. Failures before that last step go
 * through Fail, which sets the last error.
 */
#include "serial/net/open_url.h"

#include <unistd.h>

#include "serial/net/raw_stream_backend.h"
#include "serial/net/rfc2217_backend.h"
#include "serial/net/tcp_connect.h"
#include "serial/net/url_name.h"

namespace platform::serial::net {
namespace {

std::shared_ptr<SerialPort> Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

std::shared_ptr<SerialPort> OpenUrlPort(const std::string& name) {
  UrlName url;
  if (DWORD error = ParseUrlName(name, &url); error != ERROR_SUCCESS) return Fail(error);
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<PortBackend> backend;
  if (url.scheme == UrlScheme::kLoop) {
    const int fd = OpenLoopDescriptor(&error);
    if (fd < 0) return Fail(error);
    // The kind matters: a loop is a pipe, so the backend must use write(), as send() works only on
    // sockets.
    backend = std::make_unique<RawStreamBackend>(fd, RawStreamBackend::Kind::kLoop);
  } else {
    const int fd = ConnectTcp(url.host, url.port, &error);
    if (fd < 0) return Fail(error);
    if (url.scheme == UrlScheme::kSocket) {
      backend = std::make_unique<RawStreamBackend>(fd, RawStreamBackend::Kind::kSocket);
    } else {
      backend = Rfc2217Backend::Open(fd, &error);
      if (!backend) return Fail(error);
    }
  }
  // The port takes the backend over here, so later steps go through `port`.
  auto port = SerialPort::Open(std::move(backend));
  // Bytes that came with the negotiation are in the queue for the first read.
  if (port && url.scheme == UrlScheme::kRfc2217) port->ReceiveNow();
  return port;  // nullptr: last error set
}

}  // namespace platform::serial::net
