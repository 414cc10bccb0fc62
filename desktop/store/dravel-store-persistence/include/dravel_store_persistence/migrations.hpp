#pragma once

#include <string>
#include <vector>

// The ordered statement lists that build each database. Lists only grow at
// their end: a recorded entry keeps its text and position forever.
namespace dravel_store_persistence::account {
std::vector<std::string> migrations();
}
namespace dravel_store_persistence::activity {
std::vector<std::string> migrations();
}
namespace dravel_store_persistence::settings {
std::vector<std::string> migrations();
}
namespace dravel_store_persistence::project {
std::vector<std::string> migrations();
}
