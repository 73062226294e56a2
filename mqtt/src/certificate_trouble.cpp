/*
 * Puts a failed handshake into one line for the user, trying the log text first and then the
 * result OpenSSL keeps in the connection.
 */
#include "certificate_trouble.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace mqtt {

std::string CertificateTrouble(void* ssl, const std::string& host, const std::string& logLine) {
  // Comes before the null check and the stored result, so a name mismatch is told even when ssl is
  // null or the chain itself verified.
  if (logLine.find("host name verification failed") != std::string::npos)
    return "the broker's certificate is not made out to " + host;
  if (ssl == nullptr) return {};
  const long result = SSL_get_verify_result(static_cast<SSL*>(ssl));
  switch (result) {
    // OpenSSL also gives this when no certificate came, and OnLog then keeps the plain log line as
    // the trouble.
    case X509_V_OK:
      return {};
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the broker's certificate is not valid yet (is the clock right?)";
    // These five all mean the chain reaches no trusted issuer, so one remedy fits them.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "the broker's certificate is signed by a CA not trusted here (--mqtt-ca names one)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the broker's certificate is not made out to " + host;
    default:
      return std::string("the broker's certificate was refused: ") +
             X509_verify_cert_error_string(result);
  }
}

}  // namespace mqtt
