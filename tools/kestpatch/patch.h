// Building an update patch directory the way the updater expects it, and checking one the way the
// updater would before it changes anything.
#ifndef KESTPATCH_PATCH_H
#define KESTPATCH_PATCH_H

#include <string>
#include <vector>

namespace kestpatch {

// The boot files the updater refuses to run without.
inline const std::vector<std::string> kRequiredImages = {"zImage", "rd.gz", "grub_cksum.kest"};

struct CreateOptions {
    std::string from;  // the images and other files of the patch
    std::string version_file;  // becomes VERSION
    std::string updater;  // the updater program, copied into the patch
    std::string archive;  // the system archive, copied as hda1.tgz (compressed with --xz) ...
    std::string tar_dir;  // ... or a directory packed into it with tar and xz
    bool xz = false;  // compress `archive` with xz
    int level = 6;  // xz preset
    std::string out;  // the patch directory to make; must not exist or be empty
    std::string pack;  // also pack the patch as one tar file here
    std::string sign;  // the private key that signs the patch (optional)
};

// Lays out the patch in a new directory beside `out`, writes its checksum list (and, with a key,
// its manifest and signature) and renames it to `out`: a failure leaves nothing behind.  Throws std::runtime_error with the reason.
void create(const CreateOptions &opts);

struct Check {
    std::string name;  // "file zImage", "checksum rd.gz", "trailer", "model", ...
    bool ok = false;
    std::string detail;  // what was found, or why it fails
};

struct VerifyOptions {
    std::string dir;
    std::string installed;  // an installed system's VERSION file (optional)
    std::string kestinfo;  // its kestinfo.conf, for the model; default: `installed` itself
    std::string trust;  // a public key file or a directory of them: the signature must verify
};

// Every check, in order (with `trust`, the signature's first); the patch passes when all are
// ok.  Reads only.  Throws TrustError (signature.h) when the trusted keys cannot be used.
std::vector<Check> verify(const VerifyOptions &opts);

}  // namespace kestpatch

#endif
