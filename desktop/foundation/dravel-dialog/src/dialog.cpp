#include "dravel_dialog/dialog.hpp"

#include <mutex>

namespace dravel_dialog {

namespace {

std::mutex& backend_mutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Backend>& installed()
{
    static std::shared_ptr<Backend> b;
    return b;
}

std::shared_ptr<Backend> current_backend()
{
    std::lock_guard lock(backend_mutex());
    return installed() ? installed() : gtk_backend();
}

} // namespace

void set_backend(std::shared_ptr<Backend> backend)
{
    std::lock_guard lock(backend_mutex());
    installed() = std::move(backend);
}

std::string filter_pattern(const Filter& filter)
{
    std::string out;
    for (const auto& ext : filter.extensions) {
        if (!out.empty()) out += ';';
        out += "*." + ext;
    }
    return out;
}

FileDialog FileDialog::add_filter(std::string name, std::vector<std::string> extensions) &&
{
    filters.push_back({std::move(name), std::move(extensions)});
    return std::move(*this);
}

FileDialog FileDialog::set_directory(std::filesystem::path path) &&
{
    if (path.empty()) {
        starting_directory.reset();
    } else {
        starting_directory = std::move(path);
    }
    return std::move(*this);
}

FileDialog FileDialog::set_file_name(std::string name) &&
{
    file_name = std::move(name);
    return std::move(*this);
}

FileDialog FileDialog::set_title(std::string text) &&
{
    title = std::move(text);
    return std::move(*this);
}

namespace {

dravel_error::Result<dravel_async::OneshotReceiver<std::optional<std::filesystem::path>>> one_path(FileDialogKind kind,
                                                                                                   FileDialog dialog)
{
    auto backend = current_backend();
    return on_dialog_thread<std::optional<std::filesystem::path>>(
        [kind, dialog = std::move(dialog), backend]() -> std::optional<std::filesystem::path> {
            auto paths = backend->file_dialog(kind, dialog);
            if (!paths || paths->empty()) return std::nullopt;
            return paths->front();
        },
        std::nullopt);
}

} // namespace

dravel_error::Result<dravel_async::OneshotReceiver<std::optional<std::filesystem::path>>> FileDialog::save_file() &&
{
    return one_path(FileDialogKind::SaveFile, std::move(*this));
}

dravel_error::Result<dravel_async::OneshotReceiver<std::optional<std::filesystem::path>>> FileDialog::pick_folder() &&
{
    return one_path(FileDialogKind::PickFolder, std::move(*this));
}

dravel_error::Result<dravel_async::OneshotReceiver<std::optional<Paths>>> FileDialog::pick_files() &&
{
    auto backend = current_backend();
    return on_dialog_thread<std::optional<Paths>>(
        [dialog = std::move(*this), backend]() -> std::optional<Paths> {
            auto paths = backend->file_dialog(FileDialogKind::PickFiles, dialog);
            if (!paths || paths->empty()) return std::nullopt;
            return paths;
        },
        std::nullopt);
}

MessageDialog MessageDialog::set_title(std::string text) &&
{
    title = std::move(text);
    return std::move(*this);
}
MessageDialog MessageDialog::set_description(std::string text) &&
{
    description = std::move(text);
    return std::move(*this);
}
MessageDialog MessageDialog::set_level(MessageLevel l) &&
{
    level = l;
    return std::move(*this);
}
MessageDialog MessageDialog::set_buttons(MessageButtons b) &&
{
    buttons = b;
    return std::move(*this);
}
MessageDialog MessageDialog::set_system_modal(bool on) &&
{
    system_modal = on;
    return std::move(*this);
}

dravel_error::Result<dravel_async::OneshotReceiver<MessageDialogResult>> MessageDialog::show() &&
{
    auto backend = current_backend();
    return on_dialog_thread<MessageDialogResult>(
        [dialog = std::move(*this), backend] { return backend->message_dialog(dialog); }, MessageDialogResult::Cancel);
}

} // namespace dravel_dialog
