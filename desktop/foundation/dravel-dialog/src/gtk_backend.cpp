#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "dravel_dialog/dialog.hpp"

namespace dravel_dialog {

namespace {

// One dialog's answer, handed from the main thread to the dialog thread.
template <class R>
struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    R value{};

    void set(R v)
    {
        std::lock_guard lock(mutex);
        value = std::move(v);
        done = true;
        cv.notify_all();
    }
    R wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        return std::move(value);
    }
};

// GTK is initialised and a main loop is there to run the dialog.
bool gtk_ready() { return gdk_display_get_default() != nullptr; }

template <class F>
void on_main_thread(F body)
{
    auto* f = new F(std::move(body));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        f, +[](gpointer p) { delete static_cast<F*>(p); });
}

struct FileRequest {
    FileDialogKind kind;
    FileDialog dialog;
    std::shared_ptr<Slot<std::optional<Paths>>> slot;
};

void file_response(GtkNativeDialog* native, gint response, gpointer data)
{
    std::unique_ptr<FileRequest> request(static_cast<FileRequest*>(data));
    std::optional<Paths> result;
    if (response == GTK_RESPONSE_ACCEPT) {
        Paths paths;
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        for (GSList* n = names; n; n = n->next) {
            paths.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        // A name typed without an extension gets the first filter's first one.
        if (request->kind == FileDialogKind::SaveFile && paths.size() == 1 && !paths[0].has_extension() &&
            !request->dialog.filters.empty() && !request->dialog.filters.front().extensions.empty())
            paths[0] += "." + request->dialog.filters.front().extensions.front();
        if (!paths.empty()) result = std::move(paths);
    }
    request->slot->set(std::move(result));
    g_object_unref(native);
}

void start_file_dialog(FileRequest* request)
{
    const auto& d = request->dialog;
    GtkFileChooserAction action = request->kind == FileDialogKind::SaveFile     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request->kind == FileDialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = request->kind == FileDialogKind::SaveFile ? "_Save" : request->kind == FileDialogKind::PickFolder ? "_Select" : "_Open";
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(d.title ? d.title->c_str() : nullptr, nullptr, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (request->kind != FileDialogKind::PickFolder) {
        for (const auto& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (d.starting_directory) {
        std::error_code ec;
        // A folder that does not exist leaves the dialog at its own default.
        if (std::filesystem::is_directory(*d.starting_directory, ec))
            gtk_file_chooser_set_current_folder(chooser, d.starting_directory->c_str());
    }
    if (request->kind == FileDialogKind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (d.file_name) gtk_file_chooser_set_current_name(chooser, d.file_name->c_str());
    }
    if (request->kind == FileDialogKind::PickFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    g_signal_connect(native, "response", G_CALLBACK(file_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

struct MessageRequest {
    MessageDialog dialog;
    std::shared_ptr<Slot<MessageDialogResult>> slot;
};

void message_response(GtkDialog* box, gint response, gpointer data)
{
    std::unique_ptr<MessageRequest> request(static_cast<MessageRequest*>(data));
    MessageDialogResult r = MessageDialogResult::Cancel;
    if (response == GTK_RESPONSE_OK) r = MessageDialogResult::Ok;
    if (response == GTK_RESPONSE_YES) r = MessageDialogResult::Yes;
    if (response == GTK_RESPONSE_NO) r = MessageDialogResult::No;
    request->slot->set(r);
    gtk_widget_destroy(GTK_WIDGET(box));
}

void start_message_dialog(MessageRequest* request)
{
    const auto& d = request->dialog;
    const GtkMessageType type = d.level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                                : d.level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", d.description.c_str());
    gtk_window_set_title(GTK_WINDOW(box), d.title.c_str());
    switch (d.buttons) {
    case MessageButtons::Ok: gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK); break;
    case MessageButtons::OkCancel:
        gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
        break;
    case MessageButtons::YesNo:
        gtk_dialog_add_buttons(GTK_DIALOG(box), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
        break;
    case MessageButtons::YesNoCancel:
        gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_No", GTK_RESPONSE_NO, "_Yes",
                               GTK_RESPONSE_YES, nullptr);
        break;
    }
    if (d.system_modal) gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    g_signal_connect(box, "response", G_CALLBACK(message_response), request);
    gtk_widget_show_all(box);
}

class GtkBackend final : public Backend {
public:
    std::optional<Paths> file_dialog(FileDialogKind kind, const FileDialog& dialog) override
    {
        if (!gtk_ready()) return std::nullopt;
        auto slot = std::make_shared<Slot<std::optional<Paths>>>();
        auto* request = new FileRequest{kind, dialog, slot};
        on_main_thread([request] { start_file_dialog(request); });
        return slot->wait();
    }

    MessageDialogResult message_dialog(const MessageDialog& dialog) override
    {
        if (!gtk_ready()) return MessageDialogResult::Cancel;
        auto slot = std::make_shared<Slot<MessageDialogResult>>();
        auto* request = new MessageRequest{dialog, slot};
        on_main_thread([request] { start_message_dialog(request); });
        return slot->wait();
    }
};

} // namespace

std::shared_ptr<Backend> gtk_backend()
{
    static auto backend = std::make_shared<GtkBackend>();
    return backend;
}

} // namespace dravel_dialog
