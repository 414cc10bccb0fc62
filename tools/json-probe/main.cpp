// dravel-json-probe TYPE ROAD < json
// Reads standard input as TYPE on ROAD (tree, buffered or text). Prints the
// value read as value-tree JSON and exits 0, or prints the error text and
// exits 1. `dravel-json-probe --list` names the registered types;
// `dravel-json-probe --sample TYPE` prints TYPE's default value, a valid
// input to start from.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <dravel_json/probe.hpp>

void register_probe_types(::dravel_json::ProbeRegistry& registry);

int main(int argc, char** argv)
{
    dravel_json::ProbeRegistry registry;
    register_probe_types(registry);

    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& name : registry.names()) std::cout << name << '\n';
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--sample") {
        const auto* sample = registry.find_sample(argv[2]);
        if (!sample) {
            std::cerr << "dravel-json-probe: unknown or ambiguous type '" << argv[2] << "' (see --list)\n";
            return 2;
        }
        std::cout << (*sample)() << '\n';
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: dravel-json-probe TYPE tree|buffered|text < json\n"
                     "       dravel-json-probe --list\n"
                     "       dravel-json-probe --sample TYPE\n";
        return 2;
    }
    const std::string road_name = argv[2];
    dravel_json::Road road;
    if (road_name == "tree")
        road = dravel_json::Road::Tree;
    else if (road_name == "buffered")
        road = dravel_json::Road::Buffered;
    else if (road_name == "text")
        road = dravel_json::Road::Text;
    else {
        std::cerr << "dravel-json-probe: unknown road '" << road_name << "' (tree, buffered or text)\n";
        return 2;
    }
    const auto* run = registry.find(argv[1]);
    if (!run) {
        std::cerr << "dravel-json-probe: unknown or ambiguous type '" << argv[1] << "' (see --list)\n";
        return 2;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto result = (*run)(input, road);
    if (!result) {
        std::cout << result.error().display() << '\n';
        return 1;
    }
    std::cout << *result << '\n';
    return 0;
}
