// Usage: holder <name> try|hold
//   try:  exit 0 when the lock was taken, 3 when busy, 1 on another error.
//   hold: take the lock, print "locked" (or "busy"), then keep it until stdin closes.
#include <cstdio>
#include <string_view>

#include "dravel_named_lock/named_lock.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) return 1;
    auto lock = dravel_named_lock::NamedLock::create(argv[1], false);
    if (!lock) return 1;
    auto guard = lock->try_lock();
    if (std::string_view(argv[2]) == "try") {
        if (guard) return 0;
        return guard.error().kind() == dravel_named_lock::ErrorKind::WouldBlock ? 3 : 1;
    }
    std::puts(guard ? "locked" : "busy");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
