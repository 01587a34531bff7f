// The server's TLS identity: a self-signed certificate and its private key, kept next to the store.
#pragma once

#include <string>

namespace lqserver {

struct CertificateFiles {
    std::string certificate;   // PEM
    std::string key;           // PEM, readable by the owner only
};

// The files of the store at db: "examserver.crt" and "examserver.key" in the store's folder.
CertificateFiles CertificateFilesFor(const std::string& db);

// Makes a new key (EC P-256) and a self-signed certificate for it (ten years) when neither file
// exists; keeps an existing pair. replace makes a new pair whatever exists. Only one of the two
// present is an error (the pair cannot be used, and a new one must be asked for). *created tells
// whether a new pair was written.
bool EnsureCertificate(const CertificateFiles& files, bool replace, bool* created, std::string* error);

// The SHA-256 fingerprint of the certificate in a PEM file, as the clients pin it.
bool CertificateFileFingerprint(const std::string& path, std::string& fingerprint, std::string* error);

}  // namespace lqserver
