// kestpatch verify --trust: who made the patch, then whether it is still what they signed.  The
// files are checked against the manifest only once its signature verifies: an unsigned list
// says nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <openssl/err.h>

#include <kest/raii.h>

#include "signature.h"

namespace kestpatch {

namespace {

// The file's bytes: 0, or the errno value of the failure (ENOENT when it is missing).
int slurp(const std::string &path, std::string &text)
{
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!fd) return errno;
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool verifies(EVP_PKEY *key, const std::string &signature, const std::string &text)
{
    MdCtx ctx{EVP_MD_CTX_new()};
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char *>(text.data()), text.size()) == 1;
    ERR_clear_error();
    return ok;
}

// The key the manifest names, read without trusting the rest of it (for the reason only).
std::string named_key(const std::string &text)
{
    const size_t start = text.find("\nkey ");
    if (start == std::string::npos) return {};
    const size_t end = text.find('\n', start + 1);
    return text.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
}

// The signature against the trusted keys: the key that made it, or null with the reason.
const TrustedKey *signer(const std::string &dir, const std::vector<TrustedKey> &keys, const std::string &manifest,
                         std::string &detail)
{
    std::string signature;
    if (const int err = slurp(dir + "/" + kSignatureName, signature)) {
        detail = err == ENOENT ? std::string("missing: the patch is not signed (no ") + kSignatureName + ")"
                               : std::string("cannot read ") + kSignatureName + ": " + std::strerror(err);
        return nullptr;
    }
    if (signature.size() != kSignatureBytes) {
        detail = std::string(kSignatureName) + " is " + std::to_string(signature.size()) +
                 " bytes; an Ed25519 signature is " + std::to_string(kSignatureBytes);
        return nullptr;
    }
    for (const auto &k : keys)
        if (verifies(k.key.get(), signature, manifest)) {
            detail = "made with the trusted key " + k.file + " (" + k.fingerprint + ")";
            return &k;
        }
    const std::string named = named_key(manifest);
    for (const auto &k : keys)
        if (k.fingerprint == named) {
            detail = "does not verify with the trusted key " + k.file +
                     " that the manifest names: the manifest or the signature was changed";
            return nullptr;
        }
    detail = "does not verify with any of the " + std::to_string(keys.size()) + " trusted keys" +
             (named.empty() ? std::string() : "; the manifest names the key " + named + ", which is not trusted");
    return nullptr;
}

// One file against its manifest line: the reason it fails, or "" when it matches.
std::string file_problem(const std::string &path, const ManifestEntry &e)
{
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (static_cast<uint64_t>(st.st_size) != e.size)
        return "size " + std::to_string(e.size) + " in the manifest, " + std::to_string(st.st_size) + " on disk";
    uint64_t size = 0;
    std::string sha256;
    try {
        sha256 = sha256_of_fd(fd.get(), path, size);
    } catch (const std::runtime_error &err) {
        return err.what();
    }
    if (sha256 != e.sha256) return "SHA-256 " + sha256 + " differs from the manifest's " + e.sha256;
    return {};
}

}  // namespace

std::vector<Check> check_signature(const std::string &dir, const std::vector<TrustedKey> &keys)
{
    std::vector<Check> checks;
    std::string manifest;
    if (const int err = slurp(dir + "/" + kManifestName, manifest)) {
        std::string detail = std::string("missing: the patch is not signed (no ") + kSignatureDir + " directory)";
        if (err != ENOENT)
            detail = std::string("cannot read ") + kManifestName + ": " + std::strerror(err);
        else if (::access((dir + "/" + kSignatureName).c_str(), F_OK) == 0)
            detail = std::string(kManifestName) + " is missing";
        checks.push_back({"signature", false, detail});
        return checks;
    }
    std::string detail;
    const TrustedKey *key = signer(dir, keys, manifest, detail);
    checks.push_back({"signature", key != nullptr, detail});
    if (!key) {
        checks.push_back({"manifest", false, "not checked: its signature does not verify"});
        return checks;
    }
    Manifest m;
    std::string error;
    if (!parse_manifest(manifest, m, error)) {
        checks.push_back({"manifest", false, error});
        return checks;
    }
    if (m.key != key->fingerprint) {
        checks.push_back({"manifest", false, "names the key " + m.key + ", but " + key->fingerprint + " signed it"});
        return checks;
    }
    std::map<std::string, std::string> on_disk;  // name -> what it is ("" a regular file)
    try {
        for (auto &e : patch_entries(dir)) on_disk.emplace(std::move(e.name), std::move(e.what));
    } catch (const std::runtime_error &e) {
        checks.push_back({"manifest", false, e.what()});
        return checks;
    }
    checks.push_back({"manifest", true, std::to_string(m.entries.size()) + " files"});
    for (const auto &e : m.entries) {
        const auto found = on_disk.find(e.name);
        std::string problem = found == on_disk.end()   ? "missing"
                              : !found->second.empty() ? found->second + ", not a regular file"
                                                       : file_problem(dir + "/" + e.name, e);
        if (found != on_disk.end()) on_disk.erase(found);
        checks.push_back({"signed " + e.name, problem.empty(), problem.empty() ? "size and SHA-256 match" : problem});
    }
    for (const auto &[name, what] : on_disk)
        checks.push_back({"signed " + name, false, "not in the manifest: added after signing"});
    return checks;
}

}  // namespace kestpatch
