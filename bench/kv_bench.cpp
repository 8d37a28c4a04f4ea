// Reading one key from, and setting one key in, a 10,000-line key-value file, reported as ratios
// to the raw operations in the same run: reading the file with read() into a page-aligned buffer,
// and copying it beside with fsync and rename, as every rewrite must.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <kest/file.h>

#include "ratio_reporter.h"
#include "raw_ops.h"

namespace {

std::string g_dir;
std::string g_file;

void make_file()
{
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    g_file = g_dir + "/settings.conf";
    FILE *f = std::fopen(g_file.c_str(), "w");
    for (int i = 0; i < 10000; ++i)
        (void)std::fprintf(f, "setting_%05d=\"value number %d of the appliance\"\n", i, i);  // a bench input
    (void)std::fclose(f);
}

void ReadWholeFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(kest::bench::read_whole(g_file.c_str()));
}
BENCHMARK(ReadWholeFile);

void CopyAndSync(benchmark::State &state)
{
    for (auto _ : state) kest::bench::copy_and_sync(g_file, g_dir + "/copy.conf");
    (void)std::remove((g_dir + "/copy.conf").c_str());
}
BENCHMARK(CopyAndSync);

void GetKeyValue(benchmark::State &state)
{
    char value[128];
    for (auto _ : state) {  // the last key: the whole file is read
        if (KLIBCFileGetKeyValue(g_file.c_str(), "setting_09999", value, sizeof value, 0) <= 0) std::abort();
    }
}
BENCHMARK(GetKeyValue);

void SetKeyValue(benchmark::State &state)
{
    int n = 0;
    for (auto _ : state) {  // a key in the middle: the whole file is rewritten and synced
        if (KLIBCFileSetKeyValue(g_file.c_str(), "setting_05000", std::to_string(n++).c_str(), KLIBC_KV_FORMAT) != 1)
            std::abort();
    }
}
BENCHMARK(SetKeyValue);

}  // namespace

int main(int argc, char **argv)
{
    make_file();
    benchmark::Initialize(&argc, argv);
    kest::bench::RatioReporter reporter("ratio to the raw operations",
                                        {{"GetKeyValue / aligned read()", "GetKeyValue", "ReadWholeFile"},
                                         {"SetKeyValue / copy+fsync", "SetKeyValue", "CopyAndSync", 2.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    (void)std::remove(g_file.c_str());
    ::rmdir(g_dir.c_str());
}
