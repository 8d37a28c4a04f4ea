// kestpatch: builds an update patch from a build's images and checks a patch before it is shipped.
//
//   kestpatch create --from DIR --version-file FILE --updater PATH [--archive FILE [--xz] | --tar DIR]
//                    [--level N] [--pack FILE.tar] [--sign KEY] -o PATCHDIR
//   kestpatch verify PATCHDIR [--trust KEYS] [--installed VERSIONFILE [--kestinfo FILE]] [--json]
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include <json-c/json.h>

#include "patch.h"
#include "signature.h"

namespace {

constexpr int kUsage = 2;
constexpr int kUntrusted = 3;  // the trusted keys cannot be used

const char *const kUsageText =
    "usage: kestpatch create --from DIR --version-file FILE --updater PATH\n"
    "                        [--archive FILE [--xz] | --tar DIR] [--level N] [--pack FILE] [--sign KEY]\n"
    "                        -o PATCHDIR\n"
    "       kestpatch verify PATCHDIR [--trust KEYS] [--installed VERSIONFILE [--kestinfo FILE]] [--json]\n"
    "       kestpatch --help\n";

int usage(FILE *to, int status)
{
    (void)std::fputs(kUsageText, to);
    return status;
}

int create(int argc, char **argv)
{
    enum { kFrom = 1, kVersion, kUpdater, kArchive, kTar, kXz, kLevel, kPack, kSign };
    static const option longs[] = {{"from", required_argument, nullptr, kFrom},
                                   {"version-file", required_argument, nullptr, kVersion},
                                   {"updater", required_argument, nullptr, kUpdater},
                                   {"archive", required_argument, nullptr, kArchive},
                                   {"tar", required_argument, nullptr, kTar},
                                   {"xz", no_argument, nullptr, kXz},
                                   {"level", required_argument, nullptr, kLevel},
                                   {"pack", required_argument, nullptr, kPack},
                                   {"sign", required_argument, nullptr, kSign},
                                   {"output", required_argument, nullptr, 'o'},
                                   {nullptr, 0, nullptr, 0}};
    kestpatch::CreateOptions o;
    for (int c; (c = ::getopt_long(argc, argv, "o:", longs, nullptr)) != -1;) {
        switch (c) {
        case kFrom:
            o.from = optarg;
            break;
        case kVersion:
            o.version_file = optarg;
            break;
        case kUpdater:
            o.updater = optarg;
            break;
        case kArchive:
            o.archive = optarg;
            break;
        case kTar:
            o.tar_dir = optarg;
            break;
        case kXz:
            o.xz = true;
            break;
        case kLevel: {
            char *end = nullptr;
            long level = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || level < 0 || level > 9) {
                (void)std::fprintf(stderr, "kestpatch: --level takes 0 to 9\n");
                return kUsage;
            }
            o.level = static_cast<int>(level);
            break;
        }
        case kPack:
            o.pack = optarg;
            break;
        case kSign:
            o.sign = optarg;
            break;
        case 'o':
            o.out = optarg;
            break;
        default:
            return usage(stderr, kUsage);
        }
    }
    if (optind != argc || o.from.empty() || o.version_file.empty() || o.updater.empty() || o.out.empty())
        return usage(stderr, kUsage);
    kestpatch::create(o);
    std::printf("kestpatch: %s written to %s%s%s\n", o.sign.empty() ? "patch" : "signed patch", o.out.c_str(),
                o.pack.empty() ? "" : " and packed into ", o.pack.c_str());
    return 0;
}

void print_json(const std::string &dir, const std::vector<kestpatch::Check> &checks, bool ok)
{
    json_object *root = json_object_new_object();
    json_object_object_add(root, "patch", json_object_new_string(dir.c_str()));
    json_object_object_add(root, "ok", json_object_new_boolean(ok));
    json_object *list = json_object_new_array();
    for (const auto &c : checks) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "check", json_object_new_string(c.name.c_str()));
        json_object_object_add(o, "ok", json_object_new_boolean(c.ok));
        json_object_object_add(o, "detail", json_object_new_string(c.detail.c_str()));
        json_object_array_add(list, o);
    }
    json_object_object_add(root, "checks", list);
    std::printf("%s\n", json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(root);
}

int verify(int argc, char **argv)
{
    enum { kInstalled = 1, kKestinfo, kJson, kTrust };
    static const option longs[] = {{"installed", required_argument, nullptr, kInstalled},
                                   {"trust", required_argument, nullptr, kTrust},
                                   {"kestinfo", required_argument, nullptr, kKestinfo},
                                   {"json", no_argument, nullptr, kJson},
                                   {nullptr, 0, nullptr, 0}};
    kestpatch::VerifyOptions o;
    bool json = false;
    for (int c; (c = ::getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
        switch (c) {
        case kInstalled:
            o.installed = optarg;
            break;
        case kKestinfo:
            o.kestinfo = optarg;
            break;
        case kJson:
            json = true;
            break;
        case kTrust:
            o.trust = optarg;
            break;
        default:
            return usage(stderr, kUsage);
        }
    }
    if (optind + 1 != argc || (!o.kestinfo.empty() && o.installed.empty())) return usage(stderr, kUsage);
    o.dir = argv[optind];
    const auto checks = kestpatch::verify(o);
    size_t failed = 0;
    for (const auto &c : checks) failed += !c.ok;
    if (json) {
        print_json(o.dir, checks, failed == 0);
    } else {
        for (const auto &c : checks)
            std::printf("%-4s  %s: %s\n", c.ok ? "ok" : "FAIL", c.name.c_str(), c.detail.c_str());
        if (failed)
            std::printf("kestpatch: %s: %zu of %zu checks fail\n", o.dir.c_str(), failed, checks.size());
        else
            std::printf("kestpatch: %s: all %zu checks pass\n", o.dir.c_str(), checks.size());
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage(stderr, kUsage);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return usage(stdout, 0);
    ::srandom(static_cast<unsigned>(std::time(nullptr) ^ ::getpid()));  // the sample positions
    try {
        if (command == "create") return create(argc - 1, argv + 1);
        if (command == "verify") return verify(argc - 1, argv + 1);
    } catch (const kestpatch::TrustError &e) {
        (void)std::fprintf(stderr, "kestpatch: %s\n", e.what());
        return kUntrusted;
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "kestpatch: %s\n", e.what());
        return 1;
    }
    (void)std::fprintf(stderr, "kestpatch: unknown command \"%s\"\n", command.c_str());
    return usage(stderr, kUsage);
}
