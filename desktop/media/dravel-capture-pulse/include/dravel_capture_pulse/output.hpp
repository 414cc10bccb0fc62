#pragma once

// Audio output devices through PulseAudio.

#include <string>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_capture_pulse {

struct OutputDevice {
    std::string name;  // the sink's description, what the user sees
    bool is_default = false;
};

// The sinks in the server's order; a sink whose description equals the
// default sink's description is marked default. Fails when the server cannot
// be reached or the sinks cannot be listed.
dravel_error::Result<std::vector<OutputDevice>> list_output_devices();

} // namespace dravel_capture_pulse
