/*
 * Follows a toast from the notification service to the notifier, and its click back to a window or
 * the file opener. The fixture builds an App on a fake platform, with a service whose notifier
 * merely records toasts and keeps the click handler. A test makes the service show a toast, calls
 * the kept handler with that toast's click data, and then drains the platform, since the resulting
 * action runs in the main loop.
 */
#include "fake_external_opener.h"
#include "fake_platform.h"
#include "main/toast_click.h"
#include "services/notification_service.h"
#include "toolkit/app.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Keeps the toasts and the click handler the service gives it, as a notification server's
// client would.
class ClickableNotifier final : public Notifier {
public:
    // Lives outside the notifier, which is handed over to the service and then to the app, so that
    // a test can still read the toasts and call the handler.
    struct Record {
        std::vector<ToastRequest> toasts;
        ToastClickHandler handler;
    };
    explicit ClickableNotifier(Record& record)
        : m_record(record)
    {
    }
    void show(ToastRequest toast) override { m_record.toasts.push_back(std::move(toast)); }
    unsigned system_major_version() const override { return 10; }
    void set_click_handler(ToastClickHandler handler) override { m_record.handler = std::move(handler); }

private:
    Record& m_record;
};

// The shell with its notification service wired to the click action of the composition root.
struct ToastClicks : ::testing::Test {
    ShellConfig config;
    testing::FakePlatform::Record platform_record;
    testing::FakePlatform* platform { nullptr };
    ClickableNotifier::Record notifier;
    testing::FakeExternalOpener opener;
    NotificationService* service { nullptr };
    // Declared last, so it is destroyed first, while the config, the records and the opener that
    // it refers to still exist.
    std::unique_ptr<App> app;

    void SetUp() override
    {
        config.identifier = "pro.quillfen.desktop";
        config.display_name = "Quillfen";
        Bundle bundle {};
        bundle.config = &config;
        auto owned = std::make_unique<testing::FakePlatform>(platform_record);
        // Taken before the move, because owned is empty once the builder has it; service below is
        // taken early for the same reason.
        platform = owned.get();
        auto notification = std::make_unique<NotificationService>(std::make_unique<ClickableNotifier>(notifier),
            [this](App& running, ToastClicked const& clicked) { on_toast_clicked(running, clicked, &opener); });
        service = notification.get();
        auto built = Builder(std::move(owned)).register_service(std::move(notification)).build(std::move(bundle), {});
        ASSERT_TRUE(built);
        app = std::move(*built);
    }

    // Returns the newest window in the platform's record, which is the one just created.
    testing::FakeWindow& open_window(std::string label)
    {
        WindowOptions options;
        options.label = std::move(label);
        options.visibility = Visibility::Hidden;
        EXPECT_TRUE(app->create_window(std::move(options)));
        return *platform_record.windows.back();
    }

    // The server reports a click on the toast, on whichever thread its client hears it.
    void click(ToastRequest const& toast)
    {
        ASSERT_TRUE(notifier.handler);
        notifier.handler(ToastClicked { toast.click, toast.file });
    }
};

TEST_F(ToastClicks, a_page_toast_click_shows_and_focuses_the_main_window_on_the_main_thread)
{
    auto& main = open_window("main");
    // The second window is there to show that the click is for main alone.
    auto& other = open_window("other");
    auto const page = url::Url::parse("https://app.example/");
    CommandContext context { *app, "main", *page, {} };
    ASSERT_TRUE(service->call("notify", nlohmann::json::parse(R"({"options":{"title":"Hi"}})"), context));
    ASSERT_EQ(notifier.toasts.size(), 1u);
    click(notifier.toasts[0]);
    EXPECT_TRUE(main.requests.empty()) << "the click waits for the main loop";
    platform->drain();
    EXPECT_EQ(main.requests, (std::vector<std::string> { "show", "focus" }));
    EXPECT_TRUE(other.requests.empty());
    EXPECT_TRUE(opener.revealed.empty());
}

TEST_F(ToastClicks, a_finished_download_toast_reveals_the_file_and_opens_nothing)
{
    auto& main = open_window("main");
    service->on_window_event(*app, main, DownloadFinished { "/home/u/Downloads/a (1).pdf", "a (1).pdf" });
    ASSERT_EQ(notifier.toasts.size(), 1u);
    auto const& toast = notifier.toasts[0];
    EXPECT_EQ(toast.title, download_finished_title);
    EXPECT_EQ(toast.body, "a (1).pdf");
    click(toast);
    platform->drain();
    ASSERT_EQ(opener.revealed.size(), 1u);
    // The folder is the part of the path before the last slash, and the item is the full path,
    // with its space and brackets unchanged.
    EXPECT_EQ(opener.revealed[0].folder, "/home/u/Downloads");
    EXPECT_EQ(opener.revealed[0].items, (std::vector<std::string> { "/home/u/Downloads/a (1).pdf" }));
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(main.requests.empty());
}

// DownloadFailed is given just a name and no path, so there is nothing to reveal and the click
// falls back to the window.
TEST_F(ToastClicks, a_failed_download_toast_names_the_file_and_brings_the_window_forward)
{
    auto& main = open_window("main");
    service->on_window_event(*app, main, DownloadFailed { "big.iso" });
    service->on_window_event(*app, main, WindowMoved { { 1, 2 } });
    ASSERT_EQ(notifier.toasts.size(), 1u) << "only downloads make toasts of window events";
    EXPECT_EQ(notifier.toasts[0].title, download_failed_title);
    EXPECT_EQ(notifier.toasts[0].body, "big.iso");
    click(notifier.toasts[0]);
    platform->drain();
    EXPECT_EQ(main.requests, (std::vector<std::string> { "show", "focus" }));
}

} // namespace
} // namespace qf
