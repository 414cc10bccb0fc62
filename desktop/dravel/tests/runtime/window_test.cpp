// The window actor alone, with its own command channel, and the pure pieces
// around it: the deep link grammar and the framebuffer table.

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>
#include <dravel_json/codec.hpp>

#include "process/main/runtime/actors/deep_link.hpp"
#include "process/main/runtime/actors/window.hpp"
#include "process/main/runtime/framebuffer.hpp"
#include "process/main/runtime/redact.hpp"
#include "support.hpp"

namespace {

using namespace runtime_test;
using namespace dravel::process::main::runtime;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;
namespace window = actors::window;

class WindowActor : public ::testing::Test {
protected:
    WindowActor()
    {
        auto channel = dravel_async::mailbox<GenericCommand>(kCommandChannelCapacity);
        commands_ = std::move(channel.second);
        actor_.emplace(window::spawn(rt_->executor(), wm_.handle(), channel.first, store_,
                                     dravel::process::main::ui_target::UiTarget::Dev));
    }
    ~WindowActor() override { (void)rt_->block_on(window::WindowActorHandle::shutdown(*actor_)); }

    GenericCommand next_command()
    {
        auto c = commands_.recv_blocking();
        EXPECT_TRUE(c);
        return c ? std::move(*c) : GenericCommand{};
    }
    bool requested(const std::string& what)
    {
        return wm_.wait_for([&] {
            auto r = wm_.requests();
            return std::find(r.begin(), r.end(), what) != r.end();
        });
    }

    FakeWindowManager wm_;
    dravel_store::manager::StoreManager store_ = make_store();
    std::unique_ptr<dravel_async::Runtime> rt_ = make_runtime();
    CommandReceiver commands_;
    std::optional<window::WindowActorHandle> actor_;
};

TEST_F(WindowActor, PageCommandsCarryThePostingWindow)
{
    GenericCommand c;
    c.kind = K::RequestUndo{};
    c.source_window = 5;
    wm_.page_command(c, 3);
    EXPECT_EQ(next_command().source_window, 3u);
    wm_.page_command(c, std::nullopt);
    EXPECT_EQ(next_command().source_window, 5u);
}

TEST_F(WindowActor, CloseButtonsDifferByWindow)
{
    ASSERT_EQ(*rt_->block_on(actor_->create_main_window()), 1u);
    ASSERT_EQ(*rt_->block_on(actor_->create_teleprompter_window()), 2u);
    wm_.emit(dravel_window::event::CloseRequested{1});
    EXPECT_TRUE(next_command().kind.holds<K::RequestExit>());
    const auto requests = wm_.requests();
    EXPECT_EQ(std::find(requests.begin(), requests.end(), "Close 1"), requests.end());
    wm_.emit(dravel_window::event::CloseRequested{2});
    EXPECT_TRUE(requested("Close 2"));
    // The teleprompter's end is told to the store.
    wm_.emit(dravel_window::event::Closed{2});
    auto update = next_command();
    ASSERT_TRUE(update.kind.holds<K::WindowsTeleprompterWindowUpdate>());
    EXPECT_FALSE(update.kind.get_if<K::WindowsTeleprompterWindowUpdate>()->window.has_value());
    // A second create request for a window that exists answers with its id.
    ASSERT_EQ(*rt_->block_on(actor_->create_teleprompter_window()), 3u);
    ASSERT_EQ(*rt_->block_on(actor_->create_teleprompter_window()), 3u);
}

TEST_F(WindowActor, InvisibilityLockHidesTheMainWindowUntilTheLastRelease)
{
    ASSERT_EQ(*rt_->block_on(actor_->create_main_window()), 1u);
    {
        auto first = rt_->block_on(actor_->acquire_main_window_invisibility_lock());
        ASSERT_TRUE(first && *first);
        EXPECT_TRUE(requested("Hide 1"));
        {
            auto second = rt_->block_on(actor_->acquire_main_window_invisibility_lock());
            ASSERT_TRUE(second && *second);
        }
        std::this_thread::sleep_for(50ms);
        auto r = wm_.requests();
        EXPECT_EQ(std::count(r.begin(), r.end(), "Show 1"), 0);
    }
    EXPECT_TRUE(requested("Show 1"));
    EXPECT_TRUE(requested("Activate 1"));
}

TEST_F(WindowActor, ShutdownEndsTheLoopOnce)
{
    auto copy = *actor_;
    (void)rt_->block_on(window::WindowActorHandle::shutdown(copy));
    // A second shutdown of an ended loop completes at once.
    (void)rt_->block_on(window::WindowActorHandle::shutdown(*actor_));
    auto r = rt_->block_on(actor_->create_main_window());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << "nobody takes requests after the loop ended";
}

TEST(RecorderWindow, SizeFollowsTheLayout)
{
    using window::RecorderPreview;
    struct Case {
        std::optional<bool> script;
        RecorderPreview preview;
        double width, height;
    };
    for (const auto& c : {Case{std::nullopt, RecorderPreview::Camera, 1000, 700},
                          Case{true, RecorderPreview::Neither, 250, 250}, Case{true, RecorderPreview::Camera, 250, 350},
                          Case{true, RecorderPreview::Microphone, 250, 250},
                          Case{false, RecorderPreview::Neither, 250, 48}, Case{false, RecorderPreview::Camera, 250, 250},
                          Case{false, RecorderPreview::Microphone, 250, 82}}) {
        auto a = window::recorder_window_attributes({c.script, c.preview}, std::nullopt, std::nullopt);
        ASSERT_TRUE(a.size);
        EXPECT_EQ(a.size->width, c.width);
        EXPECT_EQ(a.size->height, c.height);
        EXPECT_EQ(a.position.kind, c.script ? dravel_window::WindowPosition::Kind::TopRight
                                            : dravel_window::WindowPosition::Kind::TopCenter);
    }
    auto remembered = window::recorder_window_attributes({false, RecorderPreview::Camera}, std::pair{10, 20},
                                                         std::pair{300u, 400u});
    EXPECT_EQ(remembered.position.kind, dravel_window::WindowPosition::Kind::Explicit);
    EXPECT_EQ(remembered.size->height, 400);
}

// ---- deep links ------------------------------------------------------------------

struct LinkCase {
    const char* link;
    std::optional<std::string> token;  // nullopt: refused
    const char* error_prefix;
};

class DeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLink, FollowsTheGrammar)
{
    const auto& c = GetParam();
    auto r = actors::deep_link::parse_deep_link(c.link);
    if (c.token) {
        ASSERT_TRUE(r) << c.link << ": " << r.error().display();
        const auto* authorize = r->kind.get_if<K::RequestAccountAuthorize>();
        ASSERT_NE(authorize, nullptr);
        EXPECT_EQ(authorize->token, *c.token);
        EXPECT_FALSE(r->scope || r->transaction || r->interaction || r->source_window);
        return;
    }
    ASSERT_FALSE(r) << c.link;
    EXPECT_EQ(r.error().display().rfind(c.error_prefix, 0), 0u) << r.error().display();
    EXPECT_EQ(r.error().chain_text().find("SECRET"), std::string::npos) << r.error().chain_text();
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, DeepLink,
    ::testing::Values(
        LinkCase{"dravel://account/authorize/tok", "tok", ""},
        LinkCase{"dravel-dev://account/authorize/tok", "tok", ""},
        LinkCase{"DRAVEL://account/authorize/tok", "tok", ""},
        LinkCase{"dravel://account/authorize/", "", ""},
        LinkCase{"dravel://account/authorize/a%20b/more?x=1#frag", "a%20b", ""},
        LinkCase{"dravel://user:pw@account:99/authorize/tok", "tok", ""},
        LinkCase{"dravel://ACCOUNT/authorize/SECRET", std::nullopt, "Invalid deep link URL: "},
        LinkCase{"dravel://account", std::nullopt, "Invalid account deep link URL: "},
        LinkCase{"dravel://account/", std::nullopt, "Invalid deep link URL: "},
        LinkCase{"dravel://account/authorize", std::nullopt, "Missing token in account authorize deep link: "},
        LinkCase{"dravel://account/login/SECRET", std::nullopt, "Invalid deep link URL: "},
        LinkCase{"https://account/authorize/SECRET", std::nullopt, "Invalid deep link URL: "},
        LinkCase{"dravel:account/authorize/SECRET", std::nullopt, "Invalid deep link URL: "},
        LinkCase{"account/authorize/SECRET", std::nullopt, ""}));

TEST(Redaction, SignInCommandsNeverShowTheirToken)
{
    GenericCommand c;
    c.kind = K::RequestAccountAuthorize{"SECRET"};
    EXPECT_EQ(command_log_text(c).find("SECRET"), std::string::npos) << command_log_text(c);
    c.kind = K::RequestDeepLinkOpen{"dravel://account/authorize/SECRET"};
    EXPECT_EQ(command_log_text(c).find("SECRET"), std::string::npos) << command_log_text(c);
    c.kind = K::RequestUndo{};
    EXPECT_EQ(command_log_text(c), dravel_json::debug_string(c));
}

// ---- framebuffer table ------------------------------------------------------------

struct FakeFramebuffer final : dravel_window::Framebuffer {
    FakeFramebuffer(std::uint32_t w, std::uint32_t h) : w(w), h(h) {}
    std::uint32_t width() const override { return w; }
    std::uint32_t height() const override { return h; }
    std::uint32_t w, h;
};

TEST(Framebuffers, OnlyNewOrChangedSizesReachTheStore)
{
    FakeWindowManager wm;
    auto channel = dravel_async::mailbox<GenericCommand>(1);
    FramebufferTable table(make_store(), wm.handle(), channel.first);
    auto fb = [](std::uint32_t w, std::uint32_t h) { return std::make_shared<FakeFramebuffer>(w, h); };
    auto metadata = [&]() -> std::vector<std::string> {
        auto c = channel.second.try_recv();
        if (!c) return {};
        std::vector<std::string> out;
        for (const auto& m : c->kind.get_if<K::AppFramebufferMetadataUpdate>()->metadatas)
            out.push_back(m.id + " " + std::to_string(static_cast<int>(m.width)) + "x" +
                          std::to_string(static_cast<int>(m.height)));
        return out;
    };
    using V = std::vector<std::string>;
    table.update_framebuffer_metadata({{"a", fb(1920, 1080)}, {"b", fb(1280, 720)}});
    EXPECT_EQ(metadata(), (V{"a 1920x1080", "b 1280x720"}));
    table.update_framebuffer_metadata({{"a", fb(1920, 1080)}, {"b", fb(1280, 720)}});
    EXPECT_EQ(metadata(), V{});
    table.update_framebuffer_metadata({{"a", fb(1280, 720)}, {"b", fb(1280, 720)}});
    EXPECT_EQ(metadata(), V{"a 1280x720"});
    table.update_framebuffer_metadata({});
    table.update_framebuffer_metadata({{"b", fb(1280, 720)}});
    EXPECT_EQ(metadata(), V{});
    // A full channel loses the change; the same sizes later send nothing.
    table.update_framebuffer_metadata({{"c", fb(10, 10)}});
    table.update_framebuffer_metadata({{"d", fb(20, 20)}});
    EXPECT_EQ(metadata(), V{"c 10x10"});
    table.update_framebuffer_metadata({{"d", fb(20, 20)}});
    EXPECT_EQ(metadata(), V{});
}

} // namespace
