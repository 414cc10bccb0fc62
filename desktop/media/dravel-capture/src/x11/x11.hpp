#pragma once

// The X11 helpers every X11 part of the capture component shares. Only .cpp
// files of this component include this header.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include <dravel_error/error.hpp>

namespace dravel_capture::x11 {

// XInitThreads, once per process, before the first connection: captures,
// listings and screenshots run on several threads at once.
void init_threads();

struct DisplayDeleter {
    void operator()(::Display* d) const;
};
using DisplayPtr = std::unique_ptr<::Display, DisplayDeleter>;

// A connection to the server named by $DISPLAY; "Failed to open X display".
dravel_error::Result<DisplayPtr> open_display();

// While alive, protocol errors of requests made on this thread are recorded
// here instead of being logged by the process-wide handler (which never ends
// the process).
class ErrorTrap {
public:
    explicit ErrorTrap(::Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to handle every request so far; the first error
    // code seen since the trap was set or last checked (0 for none).
    int sync();
    int error() const { return error_; }
    void record(int code)
    {
        if (error_ == 0) error_ = code;
    }

private:
    ::Display* display_;
    ErrorTrap* previous_;
    int error_ = 0;
};

std::string error_text(::Display* display, int code);

// A window's title: _NET_WM_NAME (UTF-8), else WM_NAME converted to UTF-8.
// nullopt when it has neither; an empty text for an empty name. Fails on
// a title that is not valid UTF-8.
dravel_error::Result<std::optional<std::string>> window_title(::Display* display, ::Window window);

// A 32-bit-format property as a list (windows, atoms, cardinals); nullopt when absent.
std::optional<std::vector<unsigned long>> property_list(::Display* display, ::Window window, const char* name,
                                                        ::Atom type);

bool valid_utf8(std::string_view text);

} // namespace dravel_capture::x11
