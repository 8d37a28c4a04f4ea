// Signed patches: the keys, the manifest and the signature (see signature.h).  Every
// cryptographic step is OpenSSL's: SHA-256 and Ed25519 through its EVP interface.
#include "signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <kest/raii.h>

#include "file_util.h"

namespace kestpatch {

namespace {

namespace fs = std::filesystem;

constexpr const char *kMagic = "kestpatch manifest 1";
constexpr size_t kChunk = 1 << 20;
constexpr size_t kKeyFileLimit = 64 << 10;  // far above any PEM key

struct BioFree {
    void operator()(BIO *b) const noexcept { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
struct OpensslFree {
    void operator()(unsigned char *p) const noexcept { OPENSSL_free(p); }
};

std::string hex(const unsigned char *p, size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool is_hex64(std::string_view s)
{
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A key file's text, read through the descriptor already checked.
std::string read_key_text(int fd, const std::string &path)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read " + path);
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kKeyFileLimit) throw std::runtime_error(path + " is too large to be a PEM key");
    }
}

const char *key_type(EVP_PKEY *k)
{
    const char *name = EVP_PKEY_get0_type_name(k);
    return name ? name : "unknown";
}

// The passphrase callback: never asks, only notes that the key wanted one.
int no_passphrase(char * /*buf*/, int /*size*/, int /*rwflag*/, void *asked)
{
    *static_cast<bool *>(asked) = true;
    return -1;
}

}  // namespace

std::vector<PatchEntry> patch_entries(const std::string &dir)
{
    std::vector<PatchEntry> entries;
    const fs::path root(dir);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::directory) continue;
        std::string name = it->path().lexically_relative(root).string();
        if (name == kManifestName || name == kSignatureName) continue;
        const char *what = type == fs::file_type::regular   ? ""
                           : type == fs::file_type::symlink ? "a symbolic link"
                                                            : "not a regular file";
        entries.push_back({std::move(name), what});
    }
    if (ec) throw std::runtime_error("cannot list " + dir + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return entries;
}

std::string fingerprint(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw std::runtime_error("cannot encode a public key");
    const std::unique_ptr<unsigned char, OpensslFree> owned{der};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(der, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return "sha256:" + hex(digest, len);
}

Pkey load_signing_key(const std::string &path)
{
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) throw_errno("cannot read the signing key " + path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot read the signing key " + path);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("the signing key " + path + " is not a file");
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        throw std::runtime_error("the signing key " + path + " is readable by others than its owner (mode " + mode +
                                 "): a private key must be readable by its owner alone (chmod 600 " + path + ")");
    }
    const std::string text = read_key_text(fd.get(), path);
    Bio bio{BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
    bool asked = false;
    Pkey key{bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, &asked) : nullptr};
    ERR_clear_error();
    if (!key)
        throw std::runtime_error(asked ? "the signing key " + path +
                                             " is protected by a passphrase; kestpatch takes an unencrypted key"
                                       : "the signing key " + path + " holds no PEM private key");
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error("the signing key " + path + " is an " + key_type(key.get()) +
                                 " key; kestpatch signs with Ed25519 keys (openssl genpkey -algorithm ed25519)");
    return key;
}

namespace {

TrustedKey load_public_key(const std::string &path)
{
    kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) throw TrustError("cannot read the trusted key " + path + ": " + std::strerror(errno));
    std::string text;
    try {
        text = read_key_text(fd.get(), path);
    } catch (const std::runtime_error &e) {
        throw TrustError(e.what());
    }
    Bio bio{BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
    Pkey key{bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr};
    ERR_clear_error();
    if (!key)
        throw TrustError(text.find("PRIVATE KEY-----") != std::string::npos
                             ? "the trusted key " + path +
                                   " is a private key: trust its public half (openssl pkey -in KEY -pubout)"
                             : "the trusted key " + path + " holds no PEM public key");
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw TrustError("the trusted key " + path + " is an " + key_type(key.get()) +
                         " key; a patch is signed with an Ed25519 key");
    std::string print = fingerprint(key.get());
    return {path, std::move(print), std::move(key)};
}

}  // namespace

std::vector<TrustedKey> load_trusted_keys(const std::string &path)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        std::vector<TrustedKey> one;
        one.push_back(load_public_key(path));
        return one;
    }
    std::vector<std::string> files;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pem" && it->is_regular_file(ec)) files.push_back(it->path().string());
    if (ec) throw TrustError("cannot read the trusted keys in " + path + ": " + ec.message());
    if (files.empty()) throw TrustError(path + " holds no trusted key (no *.pem file)");
    std::sort(files.begin(), files.end());
    std::vector<TrustedKey> keys;
    keys.reserve(files.size());
    for (const auto &f : files) keys.push_back(load_public_key(f));
    return keys;
}

std::string sha256_of_fd(int fd, const std::string &path, uint64_t &size, const ByteProgress &progress)
{
    MdCtx ctx{EVP_MD_CTX_new()};
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    size = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read " + path);
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) != 1)
            throw std::runtime_error("SHA-256 failed");
        size += static_cast<uint64_t>(n);
        if (progress) progress(size);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) throw std::runtime_error("SHA-256 failed");
    return hex(digest, len);
}

std::string manifest_text(const Manifest &m)
{
    std::string text = std::string(kMagic) + "\nkey " + m.key + "\n";
    for (const auto &e : m.entries) text += e.sha256 + " " + std::to_string(e.size) + " " + e.name + "\n";
    return text;
}

bool parse_manifest(const std::string &text, Manifest &m, std::string &error)
{
    m = {};
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const size_t nl = text.find('\n', at);
        const std::string where = "line " + std::to_string(number);
        if (nl == std::string::npos) {
            error = where + " has no line end";
            return false;
        }
        const std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        if (number == 1) {
            if (line != kMagic) {
                error = "line 1 is not \"" + std::string(kMagic) + "\"";
                return false;
            }
            continue;
        }
        if (number == 2) {
            if (!line.starts_with("key sha256:") || !is_hex64(line.substr(11))) {
                error = "line 2 is not \"key sha256:<64 hex digits>\"";
                return false;
            }
            m.key = line.substr(4);
            continue;
        }
        const size_t space = line.find(' ', 65);
        ManifestEntry e;
        if (line.size() < 68 || line[64] != ' ' || !is_hex64(line.substr(0, 64)) || space == std::string::npos ||
            space == 65 || space + 1 == line.size()) {
            error = where + " is not \"<SHA-256> <size> <name>\"";
            return false;
        }
        const std::string_view size = line.substr(65, space - 65);
        if (size.size() > 19 || (size.size() > 1 && size[0] == '0') ||
            !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            error = where + ": the size is not a decimal number";
            return false;
        }
        e.sha256 = line.substr(0, 64);
        e.size = std::stoull(std::string(size));
        e.name = line.substr(space + 1);
        const fs::path name(e.name);
        if (name.is_absolute() || name.lexically_normal().string() != e.name || e.name == "." || e.name == ".." ||
            e.name.starts_with("../")) {
            error = where + ": \"" + e.name + "\" is not a plain name inside the patch";
            return false;
        }
        if (!m.entries.empty() && !(m.entries.back().name < e.name)) {
            error = where + ": \"" + e.name + "\" is out of order or named twice";
            return false;
        }
        m.entries.push_back(std::move(e));
    }
    if (m.key.empty()) {
        error = "it is incomplete";
        return false;
    }
    return true;
}

void sign_patch(const std::string &dir, EVP_PKEY *key)
{
    Manifest m;
    m.key = fingerprint(key);
    for (const auto &entry : patch_entries(dir)) {
        if (!entry.what.empty())
            throw std::runtime_error("cannot sign the patch: " + entry.name + " is " + entry.what +
                                     " (a signed patch holds only regular files and directories)");
        if (entry.name.find('\n') != std::string::npos)
            throw std::runtime_error("cannot sign the patch: a file name holds a line break");
        const std::string path = dir + "/" + entry.name;
        kest::unique_fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (!fd) throw_errno("cannot read " + path);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw_errno("cannot read " + path);
        Bar bar("sha-256 " + entry.name, static_cast<uint64_t>(st.st_size));
        ManifestEntry e;
        e.sha256 = sha256_of_fd(fd.get(), path, e.size, [&](uint64_t done) { bar.update(done); });
        e.name = entry.name;
        m.entries.push_back(std::move(e));
    }
    const std::string text = manifest_text(m);

    MdCtx ctx{EVP_MD_CTX_new()};
    size_t len = kSignatureBytes;
    std::string signature(kSignatureBytes, '\0');
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &len,
                       reinterpret_cast<const unsigned char *>(text.data()), text.size()) != 1 ||
        len != kSignatureBytes) {
        ERR_clear_error();
        throw std::runtime_error("cannot sign the manifest of " + dir);
    }
    const std::string sigdir = dir + "/" + kSignatureDir;
    if (::mkdir(sigdir.c_str(), 0755) != 0 && errno != EEXIST) throw_errno("cannot make " + sigdir);
    replace_file(dir + "/" + kManifestName, text);
    replace_file(dir + "/" + kSignatureName, signature);
}

}  // namespace kestpatch
