// Many keys of a 10,000-line key-value file read and written in one pass, and a cached value of
// the cluster configuration, each reported as a ratio to the raw file operations it stands on,
// measured in the same run.  It uses the appliance's fixed paths, so it runs in the simulated
// appliance:  sim/kestsim --ro "$PWD" -- "$PWD/build/bin/ha_bench"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <kest/file.h>
#include <kest/ha.h>

#include "ratio_reporter.h"
#include "raw_ops.h"

namespace {

// On the appliance's volume, a real file system, so that the rewrite's fsync costs what it costs.
const std::string g_file = "/volume1/multikey.conf";
const std::string g_copy = "/volume1/multikey.copy";
constexpr int kLines = 10000;
constexpr int kWanted = 100;

std::string key_of(int i)
{
    char k[32];
    std::snprintf(k, sizeof k, "setting_%05d", i);
    return k;
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
}

void make_files()
{
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += key_of(i) + "=\"value number " + std::to_string(i) + " of the appliance\"\n";
    write_text(g_file, text);
    // The pair's configuration with its cache filled the way reads fill it.
    ::mkdir("/usr/kest", 0755);
    ::mkdir("/usr/kest/etc", 0755);
    ::mkdir("/usr/kest/etc/packages", 0755);
    ::mkdir("/usr/kest/etc/packages/ClusterPair", 0755);
    std::string conf;
    for (int i = 0; i < 12; ++i) conf += "ha_if" + std::to_string(i) + "=\"eth" + std::to_string(i) + "\"\n";
    conf += "host0=\"nodeA\"\nhost1=\"nodeB\"\ndrbd_if=\"eth1\"\n";
    write_text(HA_CONF_PATH, conf);
    ::unlink(HA_CONF_CACHE_PATH);
    char buf[64];
    for (int i = 0; i < 12; ++i) HAConfGet(HA_CONF_HA_IF, i, buf, sizeof buf);
    HAConfGet(HA_CONF_HOST0, 0, buf, sizeof buf);
    HAConfGet(HA_CONF_DRBD_IF, 0, buf, sizeof buf);
}

void ReadWholeFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(kest::bench::read_whole(g_file.c_str()));
}
BENCHMARK(ReadWholeFile);

// The wanted keys spread over the whole file, so that every line is read.
void GetKeys(benchmark::State &state)
{
    SzList *wanted = KLIBCSzListAlloc(0);
    for (int i = 0; i < kWanted; ++i)
        KLIBCSzListAppend(&wanted, key_of(i * (kLines / kWanted) + kLines / kWanted - 1).c_str());
    for (auto _ : state) {
        SzHash *h = KLIBCSzHashAlloc(4096);
        if (KLIBCFileGetKeys(g_file.c_str(), wanted, &h, "=") != kWanted) std::abort();
        KLIBCSzHashFree(h);
    }
    KLIBCSzListFree(wanted);
}
BENCHMARK(GetKeys);

// What a rewrite cannot do without: read the file, write it beside, sync it, rename it over.
void CopyAndSync(benchmark::State &state)
{
    for (auto _ : state) kest::bench::copy_and_sync(g_file, g_copy);
    ::unlink(g_copy.c_str());
}
BENCHMARK(CopyAndSync);

void SetKeys(benchmark::State &state)
{
    int n = 0;
    for (auto _ : state) {
        SzHash *set = KLIBCSzHashAlloc(4096);
        for (int i = 0; i < kWanted; ++i)
            KLIBCSzHashSetValue(&set, key_of(i * (kLines / kWanted)).c_str(), std::to_string(n).c_str());
        ++n;
        if (KLIBCFileSetKeys(g_file.c_str(), set, nullptr, KLIBC_KV_FORMAT) != kWanted) std::abort();
        KLIBCSzHashFree(set);
    }
}
BENCHMARK(SetKeys);

void ReadCacheFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(kest::bench::read_whole(HA_CONF_CACHE_PATH));
}
BENCHMARK(ReadCacheFile);

void ConfGetCached(benchmark::State &state)
{
    char buf[64];
    for (auto _ : state) {
        if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, sizeof buf) != 0) std::abort();
    }
}
BENCHMARK(ConfGetCached);

}  // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("KESTSIM_ROOT")) {
        (void)std::fprintf(stderr, "ha_bench uses the appliance's fixed paths: run it in sim/kestsim\n");
        return 77;
    }
    make_files();
    benchmark::Initialize(&argc, argv);
    kest::bench::RatioReporter reporter("ratio to the raw file operations",
                                        {{"GetKeys (100 keys) / aligned read()", "GetKeys", "ReadWholeFile", 3.0},
                                         {"SetKeys (100 keys) / copy+fsync", "SetKeys", "CopyAndSync"},
                                         {"HAConfGet cached / read() of cache", "ConfGetCached", "ReadCacheFile"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    (void)std::remove(g_file.c_str());
}
