#include "process/screen_picker.hpp"

#include <cstdio>
#include <cstdlib>

#include <dravel_error/fatal.hpp>
#include <dravel_json/json.hpp>

namespace dravel::process::screen_picker {

std::optional<int> mode_number(const std::string& mode)
{
    if (mode == "screen") return 0;
    if (mode == "window") return 1;
    if (mode == "region") return 2;
    return std::nullopt;
}

std::string result_json(const PickerAnswer& answer)
{
    dravel_json::TextWriter w;
    if (const auto* s = std::get_if<Selected>(&answer)) w.begin_object().key("Success").raw(s->selection_json).end_object();
    else if (std::holds_alternative<Canceled>(answer)) w.string("Canceled");
    else w.begin_object().key("Error").string(std::get<Failed>(answer).message).end_object();
    return w.take();
}

namespace {
// The picker window itself comes with the capture sources; until then every
// pick ends in this error.
PickerAnswer pick(int /*mode*/) { return Failed{"screen picker is not available"}; }
} // namespace

void run(const std::string& mode)
{
    const auto number = mode_number(mode);
    if (!number) dravel_error::fatal("Invalid mode: " + mode);
    const PickerAnswer answer = pick(*number);
    const std::string line = result_json(answer) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::_Exit(std::holds_alternative<Failed>(answer) ? 1 : 0);
}

} // namespace dravel::process::screen_picker
