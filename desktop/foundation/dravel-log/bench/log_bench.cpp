#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include <dravel_log/file.hpp>
#include <dravel_log/logger.hpp>

namespace {

// A logger at Info with one target filter, no session: terminal output only,
// and nothing below reaches it.
void install_once()
{
    static bool installed = [] {
        ::unsetenv(dravel_log::kSessionEnv);
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Info;
        config.name = "bench";
        config.filters = {{"noisy", dravel_log::LevelFilter::Info}};
        config.breadcrumbs = false;
        return dravel_log::init_slave(config).has_value();
    }();
    if (!installed) std::abort();
}

void BM_DisabledLevelCall(benchmark::State& state)
{
    install_once();
    int value = 42;
    for (auto _ : state) {
        DRAVEL_DEBUG("dravel_store::manager", "value {} and {}", value, "text");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_DisabledLevelCall);

void BM_FilteredTargetCall(benchmark::State& state)
{
    install_once();
    int value = 42;
    for (auto _ : state) {
        DRAVEL_INFO("noisy::module", "value {} and {}", value, "text");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FilteredTargetCall);

void BM_FileSinkRecords(benchmark::State& state)
{
    std::string templ = (std::filesystem::temp_directory_path() / "dravel-log-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(templ.data());
    {
        auto sink = dravel_log::logger::file::FileSink::create({dravel_log::LevelFilter::Info, "bench", dir});
        if (!sink) {
            state.SkipWithError("cannot create the file sink");
            return;
        }
        const std::string message = "applied 12 patch records to project \"demo\" in 0.42 ms; queue depth 3";
        for (auto _ : state) (*sink)->log({dravel_log::Level::Info, "dravel_store::manager", message});
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FileSinkRecords)->ThreadRange(1, 4)->UseRealTime();

} // namespace
