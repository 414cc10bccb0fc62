#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <dravel_dialog/dialog.hpp>
#include <dravel_test_display/servers.hpp>

using namespace dravel_dialog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Scripted final : public Backend {
public:
    std::optional<Paths> file_dialog(FileDialogKind kind, const FileDialog& dialog) override
    {
        std::lock_guard lock(mutex);
        kinds.push_back(kind);
        seen.push_back(dialog);
        if (throw_next) throw std::runtime_error("path cannot be converted");
        return answer;
    }
    MessageDialogResult message_dialog(const MessageDialog& dialog) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(dialog);
        return message_answer;
    }
    std::mutex mutex;
    std::vector<FileDialogKind> kinds;
    std::vector<FileDialog> seen;
    std::vector<MessageDialog> messages;
    std::optional<Paths> answer;
    bool throw_next = false;
    MessageDialogResult message_answer = MessageDialogResult::Ok;
};

template <class R>
R answer_of(dravel_error::Result<dravel_async::OneshotReceiver<R>> started)
{
    EXPECT_TRUE(started);
    auto got = started->recv_until(std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(got && *got);
    return **got;
}

struct Installed {
    std::shared_ptr<Scripted> backend = std::make_shared<Scripted>();
    Installed() { set_backend(backend); }
    ~Installed() { set_backend(nullptr); }
};

} // namespace

TEST(FileDialogs, FilterPatterns)
{
    EXPECT_EQ(filter_pattern({"Video", {"mp4", "mov"}}), "*.mp4;*.mov");
    EXPECT_EQ(filter_pattern({"Audio", {"wav"}}), "*.wav");
    EXPECT_EQ(filter_pattern({"All", {}}), "");
}

TEST(FileDialogs, BuildersAndAnswersThroughTheBackend)
{
    Installed i;
    i.backend->answer = Paths{"/home/u/a.mp4"};
    auto saved = answer_of(FileDialog{}
                               .add_filter("Video", {"mp4", "mov"})
                               .add_filter("Audio", {"wav"})
                               .set_directory("/home/u")
                               .set_directory("")
                               .set_file_name("take.mp4")
                               .set_title("Export")
                               .save_file());
    EXPECT_EQ(saved, fs::path("/home/u/a.mp4"));
    const auto& d = i.backend->seen.back();
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));
    EXPECT_FALSE(d.starting_directory);  // the empty path cleared it
    EXPECT_EQ(d.file_name, "take.mp4");
    EXPECT_EQ(d.title, "Export");

    i.backend->answer = Paths{"/a", "/b", "/c"};
    EXPECT_EQ(answer_of(FileDialog{}.pick_files()), (Paths{"/a", "/b", "/c"}));
    EXPECT_EQ(answer_of(FileDialog{}.pick_folder()), fs::path("/a"));
    EXPECT_EQ(i.backend->kinds,
              (std::vector<FileDialogKind>{FileDialogKind::SaveFile, FileDialogKind::PickFiles, FileDialogKind::PickFolder}));

    // Cancelled, an empty choice, and a body that fails all answer none.
    i.backend->answer = std::nullopt;
    EXPECT_EQ(answer_of(FileDialog{}.save_file()), std::nullopt);
    i.backend->answer = Paths{};
    EXPECT_EQ(answer_of(FileDialog{}.pick_files()), std::nullopt);
    i.backend->throw_next = true;
    EXPECT_EQ(answer_of(FileDialog{}.pick_files()), std::nullopt);
}

TEST(MessageDialogs, DefaultsAndAnswers)
{
    Installed i;
    i.backend->message_answer = MessageDialogResult::No;
    EXPECT_EQ(answer_of(MessageDialog{}
                            .set_title("Delete project")
                            .set_description("Sure?")
                            .set_level(MessageLevel::Warning)
                            .set_buttons(MessageButtons::YesNo)
                            .set_system_modal(true)
                            .show()),
              MessageDialogResult::No);
    const auto& m = i.backend->messages.back();
    EXPECT_EQ(m.title, "Delete project");
    EXPECT_EQ(m.level, MessageLevel::Warning);
    EXPECT_EQ(m.buttons, MessageButtons::YesNo);
    EXPECT_TRUE(m.system_modal);
    const MessageDialog defaults;
    EXPECT_EQ(defaults.level, MessageLevel::Info);
    EXPECT_EQ(defaults.buttons, MessageButtons::Ok);
    EXPECT_FALSE(defaults.system_modal);
}

TEST(DialogThread, AnAnswerStoredAfterTheWaitBeganWakesTheWaiter)
{
    std::promise<void> gate;
    auto started = on_dialog_thread<int>([f = gate.get_future().share()] {
        f.wait();
        return 7;
    }, -1);
    ASSERT_TRUE(started);
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        gate.set_value();
    });
    EXPECT_EQ(started->recv_blocking(), 7);
    release.join();
}

namespace {

// Answers the first toplevel of type `T` the loop shows, then quits the loop.
struct Answerer {
    GType type;
    std::function<void(GtkWidget*)> act;
    // A file chooser settles (loads its folder) for a moment after it maps.
    int settled = 0;
};

gboolean answer_when_shown(gpointer data)
{
    auto* a = static_cast<Answerer*>(data);
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* w = GTK_WIDGET(t->data);
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, a->type) && gtk_widget_get_mapped(w) && ++a->settled > 15) {
            g_list_free(tops);
            a->act(w);
            return G_SOURCE_REMOVE;
        }
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
}

template <class R>
R run_until_answered(dravel_async::OneshotReceiver<R> rx)
{
    std::optional<R> got;
    std::thread waiter([&] {
        auto r = rx.recv_until(std::chrono::steady_clock::now() + 30s);
        if (r && *r) got = **r;
        g_idle_add(+[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    });
    gtk_main();
    waiter.join();
    EXPECT_TRUE(got);
    return got.value_or(R{});
}

} // namespace

TEST(GtkDialogs, OpenUnderAnXServerAndAreAnsweredByTheTest)
{
    dravel_test::XServer x;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    // No session bus here: settings the file chooser writes stay in memory.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    Answerer yes{GTK_TYPE_MESSAGE_DIALOG, [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_YES); }};
    g_timeout_add(20, answer_when_shown, &yes);
    auto shown = MessageDialog{}.set_title("Close").set_buttons(MessageButtons::YesNoCancel).show();
    ASSERT_TRUE(shown);
    EXPECT_EQ(run_until_answered(std::move(*shown)), MessageDialogResult::Yes);

    Answerer closed{GTK_TYPE_MESSAGE_DIALOG, [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT); }};
    g_timeout_add(20, answer_when_shown, &closed);
    auto shown2 = MessageDialog{}.set_buttons(MessageButtons::OkCancel).show();
    ASSERT_TRUE(shown2);
    EXPECT_EQ(run_until_answered(std::move(*shown2)), MessageDialogResult::Cancel);

    char tmpl[] = "/tmp/dravel-dialog-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    Answerer save{GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkWidget* w) {
                      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), "export");
                      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                  }};
    g_timeout_add(20, answer_when_shown, &save);
    auto saving = FileDialog{}.add_filter("Video", {"mp4"}).set_directory(dir).set_file_name("x.mp4").save_file();
    ASSERT_TRUE(saving);
    EXPECT_EQ(run_until_answered(std::move(*saving)), std::optional<fs::path>(dir / "export.mp4"));

    Answerer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkWidget* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); }};
    g_timeout_add(20, answer_when_shown, &cancel);
    auto picking = FileDialog{}.pick_folder();
    ASSERT_TRUE(picking);
    EXPECT_EQ(run_until_answered(std::move(*picking)), std::nullopt);
    fs::remove_all(dir);
}
