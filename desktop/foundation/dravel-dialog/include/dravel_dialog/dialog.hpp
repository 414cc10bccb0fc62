#pragma once

// Native dialogs: file dialogs (save a file, pick a folder, pick files) and
// message boxes. Each dialog runs on a thread of its own and its answer
// arrives through a one-shot receiver, so no asynchronous worker waits while
// a dialog is open (`co_await dravel_async::recv(rx)`, or `recv_blocking()` on
// a plain thread). A result of none covers cancellation and every failure.
//
// The dialogs themselves come from a backend: GTK by default (the calls run
// on the GTK main loop's thread; the dialog thread only waits), or one a test
// installs to answer them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dravel_async/oneshot.hpp>
#include <dravel_error/error.hpp>

namespace dravel_dialog {

struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the leading dot
};

// "*.mp4;*.mov"; empty for a filter without extensions.
std::string filter_pattern(const Filter& filter);

using Paths = std::vector<std::filesystem::path>;

class FileDialog {
public:
    FileDialog add_filter(std::string name, std::vector<std::string> extensions) &&;
    // An empty path clears an earlier start folder.
    FileDialog set_directory(std::filesystem::path path) &&;
    FileDialog set_file_name(std::string name) &&;
    FileDialog set_title(std::string title) &&;

    dravel_error::Result<dravel_async::OneshotReceiver<std::optional<std::filesystem::path>>> save_file() &&;
    dravel_error::Result<dravel_async::OneshotReceiver<std::optional<std::filesystem::path>>> pick_folder() &&;
    // Some list is never empty.
    dravel_error::Result<dravel_async::OneshotReceiver<std::optional<Paths>>> pick_files() &&;

    std::vector<Filter> filters;
    std::optional<std::filesystem::path> starting_directory;
    std::optional<std::string> file_name;
    std::optional<std::string> title;
};

enum class MessageLevel { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageDialogResult { Yes, No, Ok, Cancel };

class MessageDialog {
public:
    MessageDialog set_title(std::string text) &&;
    MessageDialog set_description(std::string text) &&;
    MessageDialog set_level(MessageLevel level) &&;
    MessageDialog set_buttons(MessageButtons buttons) &&;
    // Above every window.
    MessageDialog set_system_modal(bool on) &&;

    dravel_error::Result<dravel_async::OneshotReceiver<MessageDialogResult>> show() &&;

    std::string title;
    std::string description;
    MessageLevel level = MessageLevel::Info;
    MessageButtons buttons = MessageButtons::Ok;
    bool system_modal = false;
};

enum class FileDialogKind { SaveFile, PickFolder, PickFiles };

// Shows dialogs and waits for the user; called on the dialog's own thread.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::optional<Paths> file_dialog(FileDialogKind kind, const FileDialog& dialog) = 0;
    virtual MessageDialogResult message_dialog(const MessageDialog& dialog) = 0;
};

// The GTK backend, used unless another is installed. Without a display (GTK
// not initialised) every dialog answers none or Cancel at once.
std::shared_ptr<Backend> gtk_backend();
// Installs a backend for every later dialog (nullptr: back to GTK).
void set_backend(std::shared_ptr<Backend> backend);

// Runs `body` on a new, detached thread; its answer arrives through the
// receiver. A body that throws answers `fallback`. "failed to spawn thread"
// when no thread can be started.
template <class R>
dravel_error::Result<dravel_async::OneshotReceiver<R>> on_dialog_thread(std::function<R()> body, R fallback);

} // namespace dravel_dialog

#include <dravel_dialog/thread.ipp>
