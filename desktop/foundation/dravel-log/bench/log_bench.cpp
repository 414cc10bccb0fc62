#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <dravel_log/file.hpp>
#include <dravel_log/logger.hpp>
#include <dravel_log/reader.hpp>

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

// One record of several MiB, as one IPC request can put into a log: the
// reader finds its end by scanning each byte once.
void BM_ReadOneLongRecord(benchmark::State& state)
{
    install_once();
    const auto dir = std::filesystem::temp_directory_path() / ("dravel-log-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "1000");
    {
        std::ofstream out(dir / "1000" / "main.log", std::ios::binary | std::ios::trunc);
        out << "{\"name\":\"main\",\"pid\":2147483632}\n";
        out << "{\"time\":1,\"level\":3,\"args\":\"" << std::string(static_cast<std::size_t>(state.range(0)), 'x')
            << "\"}\n";
    }
    for (auto _ : state) {
        auto reader = dravel_log::reader::session::Session::open({"1000", dir / "1000", {}});
        if (!reader) std::abort();
        std::size_t bytes = 0;
        for (;;) {
            auto next = reader->next_record();
            if (next.kind == dravel_log::reader::session::Next::Kind::Finished) break;
            bytes += next.record.args.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadOneLongRecord)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace
