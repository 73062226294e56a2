/*
 * Makes a throwaway certificate authority and a server certificate with a Python script, then
 * starts a broker that uses them. The constructor does it in that order, since the broker is given
 * the directory the script fills. The authority is valid from 30 days ago to 30 days ahead, so an
 * "expired" server certificate, valid from 10 days ago to 1 day ago, fails by its own dates alone.
 */
#include "tls_broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "mqtt_broker.h"

namespace test {

namespace {

// argv: directory, kind (good, expired, other-name).
constexpr char kMakeCertificates[] = R"(
import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

directory, kind = sys.argv[1], sys.argv[2]
now = datetime.datetime.utcnow()
day = datetime.timedelta(days=1)

def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

def pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())

ca_key = ec.generate_private_key(ec.SECP256R1())
ca = (x509.CertificateBuilder().subject_name(name("TestCA")).issuer_name(name("TestCA"))
      .public_key(ca_key.public_key()).serial_number(1)
      .not_valid_before(now - 30 * day).not_valid_after(now + 30 * day)
      .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
      .sign(ca_key, hashes.SHA256()))
host = "elsewhere.example" if kind == "other-name" else "localhost"
before, after = (now - 10 * day, now - day) if kind == "expired" else (now - day, now + 2 * day)
key = ec.generate_private_key(ec.SECP256R1())
server = (x509.CertificateBuilder().subject_name(name(host)).issuer_name(name("TestCA"))
          .public_key(key.public_key()).serial_number(2)
          .not_valid_before(before).not_valid_after(after)
          .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
          .sign(ca_key, hashes.SHA256()))
for file, data in (("ca.pem", ca.public_bytes(serialization.Encoding.PEM)),
                   ("server.pem", server.public_bytes(serialization.Encoding.PEM)),
                   ("server.key", pem_key(key))):
    with open(directory + "/" + file, "wb") as out:
        out.write(data)
)";

// The words must match those the script compares. It tests for "expired" and "other-name" only, so
// a misspelt kind would quietly yield a good certificate.
const char* KindName(TlsBroker::Certificate certificate) {
  switch (certificate) {
    case TlsBroker::Certificate::kExpired:
      return "expired";
    case TlsBroker::Certificate::kOtherName:
      return "other-name";
    case TlsBroker::Certificate::kGood:
      break;
  }
  return "good";
}

}  // namespace

TlsBroker::TlsBroker(Certificate certificate) {
  {
    PeerProcess make(
        {"/usr/bin/python3", "-c", kMakeCertificates, dir_.Path(), KindName(certificate)});
    // It prints nothing: the end of its output is its end.
    make.WaitForOutput("\x01never\x01", 20000);
  }
  // The script writes server.key last, so finding it means ca.pem and server.pem were written
  // before. A failure is recorded, but the constructor still goes on.
  EXPECT_TRUE(std::ifstream(dir_.File("server.key")).good()) << "no certificates made";
  MqttBroker::Setup setup;
  setup.tls = true;
  setup.certificates = dir_.Path();
  // broker_ is declared after dir_ and so destroyed before it: the certificates outlast the broker
  // object.
  broker_ = std::make_unique<MqttBroker>(setup);
}

}  // namespace test
