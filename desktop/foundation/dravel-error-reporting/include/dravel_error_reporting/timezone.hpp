#pragma once

#include <string>

namespace dravel_error_reporting {

// The computer's time-zone identifier in IANA form ("Europe/Paris"), from TZ,
// the /etc/localtime link or /etc/timezone; "Unknown" when none names one.
std::string timezone_id();

} // namespace dravel_error_reporting
