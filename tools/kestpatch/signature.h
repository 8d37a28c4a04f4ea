// Signed patches: a manifest of every file of a patch (relative name, size and SHA-256) and a
// detached Ed25519 signature over the manifest's bytes, both in the patch's "signature"
// directory, which the updater never reads.  The signature is the raw 64 bytes that stock
// `openssl pkeyutl -verify -rawin` checks; the keys are PEM files.
//
// The manifest, one line each, "\n"-terminated:
//   kestpatch manifest 1
//   key sha256:<hex SHA-256 of the signing key's public key, DER SubjectPublicKeyInfo>
//   <hex SHA-256> <size> <relative name>      (every file but the manifest and the signature,
//                                              in byte order of the names)
#ifndef KESTPATCH_SIGNATURE_H
#define KESTPATCH_SIGNATURE_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "checksum_list.h"
#include "patch.h"

namespace kestpatch {

inline constexpr const char *kSignatureDir = "signature";
inline constexpr const char *kManifestName = "signature/manifest";
inline constexpr const char *kSignatureName = "signature/manifest.sig";
inline constexpr size_t kSignatureBytes = 64;  // Ed25519

struct PkeyFree {
    void operator()(EVP_PKEY *k) const noexcept { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The trusted keys cannot be used (a file that is no Ed25519 public key, a directory without
// one): nothing of the patch was checked.
class TrustError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The private key of `kestpatch create --sign`: an unencrypted Ed25519 key in PEM that only its
// owner may read.  Throws std::runtime_error with the reason.
Pkey load_signing_key(const std::string &path);

struct TrustedKey {
    std::string file;
    std::string fingerprint;  // "sha256:<hex>"
    Pkey key;
};

// The public keys of `--trust`: a PEM file, or every "*.pem" file of a directory (in name
// order).  Throws TrustError.
std::vector<TrustedKey> load_trusted_keys(const std::string &path);

// "sha256:<hex>" of the key's public half (DER SubjectPublicKeyInfo), as `openssl pkey -pubin
// -outform DER | sha256sum` gives it.
std::string fingerprint(EVP_PKEY *key);

struct ManifestEntry {
    std::string sha256;  // lower-case hex
    uint64_t size = 0;
    std::string name;  // relative to the patch directory, "/" between its parts
};

struct Manifest {
    std::string key;  // the signer's fingerprint
    std::vector<ManifestEntry> entries;  // in byte order of the names
};

std::string manifest_text(const Manifest &m);
// Reads a manifest's text; on a malformed one returns false with the reason in `error`.
bool parse_manifest(const std::string &text, Manifest &m, std::string &error);

// The files of the patch DIR but the manifest and the signature, by relative name in byte
// order; `what` is empty for a regular file, else what the entry is ("a symbolic link", ...).
// Directories are walked, not listed.  Throws std::runtime_error.
struct PatchEntry {
    std::string name, what;
};
std::vector<PatchEntry> patch_entries(const std::string &dir);

// The lower-case hex SHA-256 of what FD reads to its end, and in `size` the bytes read.
std::string sha256_of_fd(int fd, const std::string &path, uint64_t &size, const ByteProgress &progress = {});

// Writes DIR/signature/manifest for every file of DIR and DIR/signature/manifest.sig, made
// with `key`.  A patch with anything but regular files and directories is refused (a link
// would point outside what the signature covers).  Throws std::runtime_error.
void sign_patch(const std::string &dir, EVP_PKEY *key);

// With trusted keys: the signature first, then every file against the manifest, each a check
// ("signature", "manifest", "signed <name>").
std::vector<Check> check_signature(const std::string &dir, const std::vector<TrustedKey> &keys);

}  // namespace kestpatch

#endif
