#include <algorithm>

#include <fmt/format.h>

#include <dravel_capture_pulse/microphone.hpp>
#include <dravel_capture_pulse/output.hpp>
#include <dravel_log/log.hpp>

#include "pulse.hpp"

namespace dravel_capture_pulse {

namespace {
constexpr const char* kSourceTarget = "dravel_capture_pulse::microphone::source";
constexpr const char* kOutputTarget = "dravel_capture_pulse::output";

struct ListState {
    std::vector<MicrophoneSource> sources;
    std::vector<std::pair<std::string, std::string>> sinks;  // name, description
    bool failed = false;
};
} // namespace

std::string debug_text(const SupportedConfig& config)
{
    return fmt::format("SupportedConfig {{ channels: {}, sample_rate: {} }}", config.channels, config.sample_rate);
}

std::vector<SupportedConfig> supported_configs_for(std::uint32_t channels)
{
    // The server converts rate and layout for its clients, so every probe
    // rate is offered; stereo only where the device has the channels for it.
    std::vector<SupportedConfig> out;
    for (std::uint16_t c = 1; c <= std::min<std::uint32_t>(channels, 2); ++c) {
        for (std::uint32_t rate : kProbeRates) out.push_back({c, rate});
    }
    return out;
}

dravel_error::Result<SupportedConfig> best_supported_config(const MicrophoneSource& source)
{
    auto configs = source.supported_configs;
    if (configs.empty()) return dravel_error::fail("No supported configs found");
    std::stable_sort(configs.begin(), configs.end(), [](const SupportedConfig& a, const SupportedConfig& b) {
        if (a.sample_rate != b.sample_rate) return a.sample_rate > b.sample_rate;
        return a.channels > b.channels;
    });
    for (const auto& c : configs) {
        if (c.sample_rate == 48000 || c.sample_rate == 44100) return c;
    }
    return configs.front();
}

dravel_error::Result<std::vector<MicrophoneSource>> list_microphone_sources()
{
    auto connection = detail::Connection::open("dravel-sources");
    if (!connection) return dravel_error::fail(connection.error().context("Failed to list microphones"));
    auto names = detail::server_names(*connection);
    if (!names) return dravel_error::fail(names.error().context("Failed to list microphones"));

    ListState state;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* s = static_cast<ListState*>(user);
        if (eol < 0) s->failed = true;
        if (eol != 0 || !info) return;
        // Monitors replay what a sink plays; they are no microphone.
        if (info->monitor_of_sink != PA_INVALID_INDEX) return;
        MicrophoneSource source;
        source.id = info->name ? info->name : "";
        source.name = info->description ? info->description : source.id;
        source.supported_configs = supported_configs_for(info->sample_spec.channels);
        s->sources.push_back(std::move(source));
    };
    if (!connection->wait(pa_context_get_source_info_list(connection->context(), on_source, &state)) || state.failed) {
        return dravel_error::fail("Failed to list microphones: " + connection->last_error());
    }
    for (auto& s : state.sources) {
        s.is_default = s.id == names->default_source;
        DRAVEL_DEBUG(kSourceTarget, "Microphone {} ({}){}", s.id, s.name, s.is_default ? ", default" : "");
    }
    return std::move(state.sources);
}

dravel_error::Result<std::vector<OutputDevice>> list_output_devices()
{
    auto connection = detail::Connection::open("dravel-outputs");
    if (!connection) return dravel_error::fail(connection.error());
    auto names = detail::server_names(*connection);
    if (!names) return dravel_error::fail(names.error());

    ListState state;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* s = static_cast<ListState*>(user);
        if (eol < 0) s->failed = true;
        if (eol != 0 || !info) return;
        std::string name = info->name ? info->name : "";
        std::string description = info->description ? info->description : name;
        s->sinks.emplace_back(std::move(name), std::move(description));
    };
    if (!connection->wait(pa_context_get_sink_info_list(connection->context(), on_sink, &state)) || state.failed) {
        return dravel_error::fail("Failed to list the sinks: " + connection->last_error());
    }
    std::string default_name;
    for (const auto& [name, description] : state.sinks) {
        if (name == names->default_sink) default_name = description;
    }
    std::vector<OutputDevice> out;
    for (auto& [name, description] : state.sinks) {
        out.push_back({std::move(description), false});
        out.back().is_default = !default_name.empty() && out.back().name == default_name;
    }
    DRAVEL_DEBUG(kOutputTarget, "{} output devices", out.size());
    return out;
}

} // namespace dravel_capture_pulse
