// Why a TLS handshake refused the broker's certificate, in words a user can act on: an
// expired certificate is not an unknown CA, nor a certificate made for another name.
#pragma once

#include <string>

namespace mqtt {

// `ssl` is the connection's SSL object (mosquitto_ssl_get) while its handshake has just
// failed, and `logLine` the error libmosquitto logged then (it checks the host name itself
// and says so only there); empty when the certificate was not what failed.
std::string CertificateTrouble(void* ssl, const std::string& host, const std::string& logLine);

}  // namespace mqtt
