#pragma once

// One crash-report event as this layer builds it before it is encoded.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dravel_error_reporting/error_reporting.hpp"

namespace dravel_error_reporting {

struct Breadcrumb {
    std::string type;
    std::string message;
    BreadcrumbLevel level = BreadcrumbLevel::Info;
    std::chrono::system_clock::time_point timestamp;
};

struct Mechanism {
    std::string type;
    bool handled = true;
};

struct Exception {
    std::string type;
    // Absent when the error carried no text.
    std::optional<std::string> value;
    std::optional<Mechanism> mechanism;
    // Return addresses, innermost call first.
    std::vector<std::uintptr_t> frames;
};

struct Event {
    std::string event_id;  // 32 lower-case hex digits
    BreadcrumbLevel level = BreadcrumbLevel::Error;
    std::chrono::system_clock::time_point timestamp;
    // Innermost cause first, the captured error itself last.
    std::vector<Exception> exceptions;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<Breadcrumb> breadcrumbs;
};

} // namespace dravel_error_reporting
