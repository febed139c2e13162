#include "framework/core/api/cert_info.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::api {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BIOFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, BIOFree> out(BIO_new(BIO_s_mem()));
  // RFC 2253 order and escaping, but UTF-8 kept as it is rather than as \U escapes.
  const unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
  if (!out || X509_NAME_print_ex(out.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string SerialText(const ASN1_INTEGER* serial) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (bn == nullptr) return {};
  char* dec = BN_bn2dec(bn);
  BN_free(bn);
  if (dec == nullptr) return {};
  std::string out(dec);
  OPENSSL_free(dec);
  return out;
}

std::string TimeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string IPText(const ASN1_OCTET_STRING* ip) {
  char buf[INET6_ADDRSTRLEN] = {0};
  const int len = ASN1_STRING_length(ip);
  const unsigned char* data = ASN1_STRING_get0_data(ip);
  if (len == 4) inet_ntop(AF_INET, data, buf, sizeof buf);
  if (len == 16) inet_ntop(AF_INET6, data, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<std::string> CertInfo(std::string_view cert_pem, std::string_view source_file) {
  std::unique_ptr<BIO, BIOFree> in(
      BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  std::unique_ptr<X509, X509Free> cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)
                                          : nullptr);
  if (!cert) return errors::New("no certificate to describe");
  std::vector<std::string> dns, emails, ips;
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    auto text = [](const ASN1_IA5STRING* s) {
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    };
    if (n->type == GEN_DNS) dns.push_back(text(n->d.dNSName));
    if (n->type == GEN_EMAIL) emails.push_back(text(n->d.rfc822Name));
    if (n->type == GEN_IPADD) ips.push_back(IPText(n->d.iPAddress));
  }
  const int sig = X509_get_signature_nid(cert.get());
  const char* sig_name = sig == NID_undef ? "unknown" : OBJ_nid2ln(sig);
  std::string out = "-----[ TLS Certificate Loaded ]-----\n";
  out += format::Sprintf("Source File:    %s\n", source_file);
  out += format::Sprintf("Subject:        %s\n", NameText(X509_get_subject_name(cert.get())));
  out += format::Sprintf("Issuer:         %s\n", NameText(X509_get_issuer_name(cert.get())));
  out += format::Sprintf("Serial Number:  %s\n", SerialText(X509_get0_serialNumber(cert.get())));
  out += format::Sprintf("Valid From:     %s\n", TimeText(X509_get0_notBefore(cert.get())));
  out += format::Sprintf("Valid To:       %s\n", TimeText(X509_get0_notAfter(cert.get())));
  out += "DNS Names:      " + ListText(dns) + "\n";
  out += "Email Addresses:" + ListText(emails) + "\n";
  out += "IP Addresses:   " + ListText(ips) + "\n";
  out += format::Sprintf("Signature Algo: %s\n", sig_name);
  out += "------------------------------------\n";
  return out;
}

void PrintCertInfo(std::string_view cert_pem, std::string_view source_file) {
  Result<std::string> text = CertInfo(cert_pem, source_file);
  if (!text) return;
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
}

}  // namespace qx::api
