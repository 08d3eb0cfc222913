/*
 * Follows toasts from the events that cause them to the effect of a click. Page commands and
 * download events go into a real NotificationService, which shows toasts through a notifier that
 * records them and keeps the click handler. A click goes back through that handler and waits until
 * the platform is drained, then on_toast_clicked shows the main window, reveals a file or cancels
 * a download. Long downloads are followed through their progress toasts, and a table at the end
 * checks the percentage arithmetic.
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
    // Kept outside the notifier because the service takes ownership of the notifier, while the
    // tests still need to read the toasts and call the handler.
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
    // A reference, so the record must outlive the notifier; the fixture declares it before app for
    // that reason.
    Record& m_record;
};

// The shell with its notification service wired to the click action of the composition root.
struct ToastClicks : ::testing::Test {
    ShellConfig config;
    testing::FakePlatform::Record platform_record;
    testing::FakePlatform* platform { nullptr };
    ClickableNotifier::Record notifier;
    // The click action holds the address of this opener, so it too is declared before app.
    testing::FakeExternalOpener opener;
    NotificationService* service { nullptr };
    std::unique_ptr<App> app;

    void SetUp() override
    {
        config.identifier = "pro.quillfen.desktop";
        config.display_name = "Quillfen";
        Bundle bundle {};
        bundle.config = &config;
        auto owned = std::make_unique<testing::FakePlatform>(platform_record);
        platform = owned.get();
        // The click action is given to the service here, before any App exists; the running App
        // reaches it as an argument when a click is handled.
        auto notification = std::make_unique<NotificationService>(std::make_unique<ClickableNotifier>(notifier),
            [this](App& running, ToastClicked const& clicked) { on_toast_clicked(running, clicked, &opener); });
        // Borrowed before the move into the builder, so the tests can send commands and window
        // events straight to the service.
        service = notification.get();
        auto built = Builder(std::move(owned)).register_service(std::move(notification)).build(std::move(bundle), {});
        ASSERT_TRUE(built);
        app = std::move(*built);
    }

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
        // Empty until the service has installed its handler; calling an empty std::function would
        // throw.
        ASSERT_TRUE(notifier.handler);
        // Passes on the action and file the toast was made with, but no download id, so the cancel
        // test calls the handler itself.
        notifier.handler(ToastClicked { toast.click, toast.file });
    }
};

TEST_F(ToastClicks, a_page_toast_click_shows_and_focuses_the_main_window_on_the_main_thread)
{
    auto& main = open_window("main");
    auto& other = open_window("other");
    auto const page = url::Url::parse("https://app.example/");
    CommandContext context { *app, "main", *page, {} };
    ASSERT_TRUE(service->call("notify", nlohmann::json::parse(R"({"options":{"title":"Hi"}})"), context));
    ASSERT_EQ(notifier.toasts.size(), 1u);
    click(notifier.toasts[0]);
    // Nothing may happen on the thread that reports the click; the window is touched only when the
    // main loop runs the queued work.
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
    // A reference into the vector, good only while no further toast is added, as growth may move
    // the elements.
    auto const& toast = notifier.toasts[0];
    EXPECT_EQ(toast.title, download_finished_title);
    EXPECT_EQ(toast.body, "a (1).pdf");
    click(toast);
    platform->drain();
    ASSERT_EQ(opener.revealed.size(), 1u);
    // The folder is the parent of the finished file, and the item is the full path, with its space
    // and brackets left unescaped.
    EXPECT_EQ(opener.revealed[0].folder, "/home/u/Downloads");
    EXPECT_EQ(opener.revealed[0].items, (std::vector<std::string> { "/home/u/Downloads/a (1).pdf" }));
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(main.requests.empty());
}

TEST_F(ToastClicks, a_failed_download_toast_names_the_file_and_brings_the_window_forward)
{
    auto& main = open_window("main");
    service->on_window_event(*app, main, DownloadFailed { "big.iso" });
    service->on_window_event(*app, main, WindowMoved { { 1, 2 } });
    ASSERT_EQ(notifier.toasts.size(), 1u) << "only downloads make toasts of window events";
    EXPECT_EQ(notifier.toasts[0].title, download_failed_title);
    EXPECT_EQ(notifier.toasts[0].body, "big.iso");
    // There is no finished file to reveal after a failure, so the click falls back to presenting
    // the main window.
    click(notifier.toasts[0]);
    platform->drain();
    EXPECT_EQ(main.requests, (std::vector<std::string> { "show", "focus" }));
}

// A slow download: nothing in its first second, then one toast that updates in place only when
// what it shows changes, offering Cancel, and the notice at the end in its place.
TEST_F(ToastClicks, a_long_download_shows_its_progress_in_one_toast_that_its_notice_replaces)
{
    using std::chrono::milliseconds;
    auto& main = open_window("main");
    // The total is fixed at 1000 bytes, so the percentage is the received count divided by ten,
    // rounded down.
    auto progress = [&](std::uint64_t received, milliseconds running) {
        service->on_window_event(*app, main, DownloadProgress { 7, "big.iso", received, 1000, running });
    };
    progress(300, milliseconds(900));
    EXPECT_TRUE(notifier.toasts.empty()) << "a download shorter than a second shows no progress";
    // Exactly one second is already long enough, and this gives the first toast, at 40 %.
    progress(400, milliseconds(1000));
    progress(404, milliseconds(1100)); // still 40 %
    progress(650, milliseconds(1500));
    // The 7 ties the finish to the progress reports above, so the notice can take over their
    // toast.
    service->on_window_event(*app, main, DownloadFinished { "/home/u/Downloads/big.iso", "big.iso", 7 });
    // The toasts are 40 %, 65 % and the finish notice. The report of 404 bytes adds none.
    ASSERT_EQ(notifier.toasts.size(), 3u);
    for (auto const& toast : notifier.toasts)
        EXPECT_EQ(toast.replace_key, notifier.toasts[0].replace_key);
    // Needed beside the loop above, because empty keys would also be equal to each other.
    EXPECT_FALSE(notifier.toasts[0].replace_key.empty());
    EXPECT_EQ(notifier.toasts[0].title, download_progress_title);
    EXPECT_EQ(notifier.toasts[0].body, "big.iso");
    EXPECT_EQ(notifier.toasts[0].progress, 40u);
    EXPECT_EQ(notifier.toasts[1].progress, 65u);
    EXPECT_EQ(notifier.toasts[0].cancel_download, 7u);
    EXPECT_EQ(notifier.toasts[0].cancel_label, "Cancel");
    EXPECT_EQ(notifier.toasts[0].sound, ToastSound::Silent);
    EXPECT_EQ(notifier.toasts[2].title, download_finished_title);
    EXPECT_FALSE(notifier.toasts[2].progress);
    // Zero means the toast offers no cancel, which is right once the download is over.
    EXPECT_EQ(notifier.toasts[2].cancel_download, 0u);

    // Another download has a toast of its own.
    service->on_window_event(*app, main, DownloadProgress { 8, "other.iso", 1, std::nullopt, milliseconds(2000) });
    // This download's first report comes at two seconds, past the one-second wait, so it makes a
    // toast at once.
    ASSERT_EQ(notifier.toasts.size(), 4u);
    EXPECT_NE(notifier.toasts[3].replace_key, notifier.toasts[0].replace_key);
    EXPECT_FALSE(notifier.toasts[3].progress) << "no size, no percentage";
}

TEST_F(ToastClicks, cancel_on_a_progress_toast_stops_that_download_in_the_main_window)
{
    auto& main = open_window("main");
    ASSERT_TRUE(notifier.handler);
    // The third value is the download id. No toast has to be shown first, since the click carries
    // what the action needs.
    notifier.handler(ToastClicked { ToastClick::CancelDownload, {}, 7 });
    EXPECT_TRUE(main.requests.empty()) << "the click waits for the main loop";
    platform->drain();
    EXPECT_EQ(main.requests, (std::vector<std::string> { "cancel download 7" }));
    EXPECT_TRUE(opener.revealed.empty());
}

// No wanted value means that no percentage can be given, which is the case for an unknown total
// and for a total of zero.
struct PercentCase {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::optional<unsigned> want;
};

class DownloadPercent : public ::testing::TestWithParam<PercentCase> { };

TEST_P(DownloadPercent, is_whole_and_reaches_100_only_at_the_end)
{
    EXPECT_EQ(download_percent(GetParam().received, GetParam().total), GetParam().want);
}

// 999 of 1000 is 99.9 % and must stay 99, and receiving more than the total is capped at 100. The
// sizes near UINT64_MAX guard against overflow, as received * 100 would not fit in 64 bits.
// UINT64_MAX / 2 is a hair under half, yet 50 is wanted, so an exact round-down would fail the
// last case.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadPercent,
    ::testing::Values(PercentCase { 5, std::nullopt, std::nullopt }, PercentCase { 5, 0, std::nullopt },
        PercentCase { 0, 10, 0u }, PercentCase { 999, 1000, 99u }, PercentCase { 1000, 1000, 100u },
        PercentCase { 1500, 1000, 100u }, PercentCase { UINT64_MAX - 1, UINT64_MAX, 99u },
        PercentCase { UINT64_MAX / 2, UINT64_MAX, 50u }));

} // namespace
} // namespace qf
