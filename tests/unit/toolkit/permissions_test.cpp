/*
 * Checks which page, in which window, may call which command. A page case is an address pattern
 * that is filled in with this build's app address and parsed; check_command then returns the
 * grants that apply or fails with one fixed message. The same page cases run through the tests for
 * notification commands, for open_url and its scope, for commands that are not granted and for
 * names without the plugin prefix. The remaining tests look at the built lists themselves, at
 * lists made from a small grant table, and at the catalogue of services with their default sets.
 */
#include "main/build_info.h"
#include "toolkit/bridge.h"
#include "toolkit/permissions.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

namespace qf {
namespace {

// The sixteen commands of the notification service's default set, in order.
constexpr std::array<std::string_view, 16> notification_commands { "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "plugin:notification|notify", "plugin:notification|register_action_types",
    "plugin:notification|register_listener", "plugin:notification|cancel", "plugin:notification|get_pending",
    "plugin:notification|remove_active", "plugin:notification|get_active", "plugin:notification|check_permissions",
    "plugin:notification|show", "plugin:notification|batch", "plugin:notification|list_channels",
    "plugin:notification|delete_channel", "plugin:notification|create_channel",
    "plugin:notification|permission_state" };

// Page addresses relative to the app address of this build: "{origin}" is the app address
// ("https://host[:port]"), "{host}" its host, "{other_port}" the origin with another port.
std::string expand(std::string_view pattern)
{
    auto app = url::Url::parse(build_info::app_url);
    std::string const origin(build_info::app_url);
    std::string const host(build_info::app_host);
    // An app address without a port counts as 443, so the other port is 444; with port 47443 it
    // would be 47444. Either way it differs from the app's own, which is what makes the page
    // foreign.
    std::string const other_port = "https://" + host + ":" + std::to_string(app->port().value_or(443) + 1);
    std::string out(pattern);
    // The search starts again from the front after each replacement, so a value must not contain
    // its own placeholder or the loop would not end. "{origin_port}" is left alone here, because
    // the key "{origin}" includes the closing brace.
    for (auto [key, value] : { std::pair<std::string_view, std::string const&> { "{origin}", origin },
             { "{host}", host }, { "{other_port}", other_port } }) {
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key))
            out.replace(at, key.size(), value);
    }
    return out;
}

// The answer expected for a page: Local pages use the local grants, App pages the remote ones, and
// Foreign pages get nothing.
enum class Page : unsigned char { Local, App, Foreign };

struct PageCase {
    std::string_view name;
    // A pattern, not yet an address; page_url_text() makes it one.
    std::string_view url;
    Page kind;
};

constexpr PageCase page_cases[] = {
    { "splash", "qfapp://localhost/splash.html", Page::Local },
    { "local_index_with_query", "qfapp://localhost/index.html?x=1#y", Page::Local },
    { "local_https_form", "https://qfapp.localhost/splash.html", Page::Local },
    // The error page names the app's address in its query and is still only a local page.
    { "error_page_naming_the_app", "qfapp://localhost/error.html?kind=cut&retry={origin}/c/1", Page::Local },
    { "app_root", "{origin}/", Page::App },
    { "app_any_path_query_fragment", "{origin}/c/123/settings?tab=a&b=%20#frag", Page::App },
    { "app_callback_path", "{origin}/auth/callback?token=abc", Page::App },
    { "app_with_userinfo", "https://user:pw@{host}{origin_port}/", Page::App },
    { "app_other_port", "{other_port}/", Page::Foreign },
    { "app_plain_http", "http://{host}/", Page::Foreign },
    { "subdomain", "https://a.{host}/", Page::Foreign },
    { "lookalike_suffix", "https://{host}.evil.example/", Page::Foreign },
    { "lookalike_prefix", "https://evil{host}/", Page::Foreign },
    { "userinfo_trick", "https://{host}@evil.example/", Page::Foreign },
    { "app_address_in_path", "https://evil.example/{origin}/", Page::Foreign },
    { "app_address_in_query", "https://evil.example/?u={origin}", Page::Foreign },
    { "local_scheme_other_host", "qfapp://evil.example/splash.html", Page::Foreign },
    { "local_scheme_with_port", "qfapp://localhost:8080/splash.html", Page::Foreign },
    { "local_host_over_https", "https://localhost.evil.example/", Page::Foreign },
    { "local_https_form_plain_http", "http://qfapp.localhost/splash.html", Page::Foreign },
    { "file_page", "file:///tmp/splash.html", Page::Foreign },
    { "data_page", "data:text/html,<p>hi", Page::Foreign },
    { "about_blank", "about:blank", Page::Foreign },
};

// Gives the final address of a case. expand() fills in most placeholders, and the port is added
// here because it may be empty.
std::string page_url_text(PageCase const& c)
{
    // The userinfo case keeps the app's port, if any.
    auto app = url::Url::parse(build_info::app_url);
    // Holds the colon as well, so that an app address without a port leaves no stray ":" behind
    // the host.
    std::string port = app->port() ? ":" + std::to_string(*app->port()) : "";
    std::string text = expand(c.url);
    // 13 is the length of "{origin_port}", braces included; the two must change together.
    for (auto at = text.find("{origin_port}"); at != std::string::npos; at = text.find("{origin_port}"))
        text.replace(at, 13, port);
    return text;
}

class CheckCommandPages : public ::testing::TestWithParam<PageCase> { };

TEST_P(CheckCommandPages, grants_the_notification_commands_to_the_main_window_only)
{
    auto const& c = GetParam();
    auto page = url::Url::parse(page_url_text(c));
    // An address that does not parse would stop the test here, so that a later refusal is due to
    // the permission rules and not to a mistake in the case table.
    ASSERT_TRUE(page) << page_url_text(c);
    auto const& lists = build_permissions();
    bool const granted_page = c.kind != Page::Foreign;
    for (auto command : notification_commands) {
        // The two labels are the window's and then the webview's; in the main window both are
        // "main".
        auto main = check_command(lists, command, "main", "main", *page);
        EXPECT_EQ(main.has_value(), granted_page) << command << " from " << page->href();
        if (main) {
            // Exactly one grant remains: the one of the page's kind.
            ASSERT_EQ(main->size(), 1u);
            EXPECT_EQ(main->front()->context, c.kind == Page::Local ? GrantContext::Local : GrantContext::Remote);
        } else {
            // The message is the same for a foreign page as for a wrong window, so a caller learns
            // the command's name but not the reason.
            EXPECT_EQ(main.error().message, "Command " + std::string(command) + " not allowed by ACL");
        }
        // Labels close to "main" in case or length, the empty one, and "*", which as a label is
        // plain text and not a pattern. Even a page that is granted the command in the main window
        // is refused under these.
        for (auto label : { "Main", "main2", "mai", "", "*", "settings" }) {
            auto other = check_command(lists, command, label, label, *page);
            ASSERT_FALSE(other) << command << " in window " << label;
            EXPECT_EQ(other.error().message, "Command " + std::string(command) + " not allowed by ACL");
        }
    }
}

TEST_P(CheckCommandPages, grants_open_url_with_the_four_address_entries_to_the_main_window_only)
{
    auto const& c = GetParam();
    auto page = url::Url::parse(page_url_text(c));
    ASSERT_TRUE(page);
    auto const& lists = build_permissions();
    constexpr std::string_view command = "plugin:opener|open_url";
    auto main = check_command(lists, command, "main", "main", *page);
    // Asserted, not expected: from here on a result means a local or app page, and the branches
    // below read either the error or the grant.
    ASSERT_EQ(main.has_value(), c.kind != Page::Foreign) << page->href();
    if (!main) {
        EXPECT_EQ(main.error().message, "Command plugin:opener|open_url not allowed by ACL");
    } else {
        ASSERT_EQ(main->size(), 1u);
        ASSERT_TRUE(main->front()->scope);
        // A grant does not hold its scope but a key into command_scopes; at() throws if the key
        // has no entry there.
        auto const& scope = lists.command_scopes.at(*main->front()->scope);
        std::vector<std::string> urls;
        for (auto const& entry : scope.allow)
            urls.push_back(entry.at("url").get<std::string>());
        // Compared as a list, so the order of the entries counts as well as their number. With no
        // deny entries, these four patterns are the whole scope.
        EXPECT_EQ(urls, (std::vector<std::string> { "mailto:*", "tel:*", "http://*", "https://*" }));
        EXPECT_TRUE(scope.deny.empty());
    }
    EXPECT_FALSE(check_command(lists, command, "settings", "settings", *page));
}

TEST_P(CheckCommandPages, refuses_every_other_command)
{
    auto const& c = GetParam();
    auto page = url::Url::parse(page_url_text(c));
    ASSERT_TRUE(page);
    // The first names are near misses of a granted command: wrong case, a space before or after, a
    // doubled or missing bar, a colon in its place. They show that names are matched exactly, with
    // no trimming or folding. Then come commands of other services, and of the opener beyond the
    // one that is granted.
    constexpr std::string_view refused[] = {
        "plugin:notification|unknown_command",
        "plugin:notification|Notify",
        "plugin:notification|notify ",
        "plugin:notification| notify",
        "plugin:notification||notify",
        "plugin:notification",
        "plugin:notification|",
        "plugin:notification:notify",
        "plugin:Notification|notify",
        "plugin:opener|open_path",
        "plugin:opener|reveal_item_in_dir",
        "plugin:window-state|filename",
        "plugin:window-state|save_window_state",
        "plugin:deep-link|get_current",
        "plugin:window|close",
        "plugin:event|listen",
        "plugin:path|resolve_directory",
        "plugin:webview|create_webview",
        "plugin:app|version",
    };
    for (auto command : refused) {
        auto result = check_command(build_permissions(), command, "main", "main", *page);
        ASSERT_FALSE(result) << command;
        EXPECT_EQ(result.error().message, "Command " + std::string(command) + " not allowed by ACL");
    }
}

TEST_P(CheckCommandPages, names_without_the_plugin_prefix_pass_from_local_pages_only)
{
    auto const& c = GetParam();
    auto page = url::Url::parse(page_url_text(c));
    ASSERT_TRUE(page);
    // Without "plugin:" at the start a name is not looked up among the grants, not even
    // "notification|notify" or the empty name; the kind of page alone decides.
    for (auto command : { "notify", "notification|notify", "greet", "" }) {
        auto result = check_command(build_permissions(), command, "main", "main", *page);
        EXPECT_EQ(result.has_value(), c.kind == Page::Local) << command;
        // Success comes with an empty list here, so a caller must not take the first grant without
        // checking that there is one.
        if (result)
            EXPECT_TRUE(result->empty());
        else
            EXPECT_EQ(result.error().message, "Command " + std::string(command) + " not allowed by ACL");
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, CheckCommandPages, ::testing::ValuesIn(page_cases),
    [](auto const& test) { return std::string(test.param.name); });

TEST(PermissionLists, hold_a_local_then_a_remote_grant_for_each_of_the_sixteen_commands)
{
    auto const& lists = build_permissions();
    EXPECT_TRUE(lists.denied_commands.empty());
    // The opener's open_url grants (local, then remote) carry one scope each.
    EXPECT_EQ(lists.command_scopes.size(), 2u);
    EXPECT_TRUE(lists.global_scopes.empty());
    // The sixteen notification commands and open_url, so 17 names in all. The exact size means
    // that a newly granted command fails this test until it is added here.
    ASSERT_EQ(lists.allowed_commands.size(), notification_commands.size() + 1);
    EXPECT_EQ(lists.allowed_commands.at("plugin:opener|open_url").size(), 2u);
    auto app = url::Url::parse(build_info::app_url);
    for (auto command : notification_commands) {
        auto found = lists.allowed_commands.find(command);
        ASSERT_NE(found, lists.allowed_commands.end()) << command;
        auto const& grants = found->second;
        ASSERT_EQ(grants.size(), 2u);
        // The order is fixed, local before remote, and a local grant has no address pattern
        // because the page's kind is enough.
        EXPECT_EQ(grants[0].context, GrantContext::Local);
        EXPECT_FALSE(grants[0].url_pattern);
        EXPECT_EQ(grants[1].context, GrantContext::Remote);
        ASSERT_TRUE(grants[1].url_pattern);
        EXPECT_EQ(grants[1].url_pattern->protocol(), "https");
        EXPECT_EQ(grants[1].url_pattern->hostname(), build_info::app_host);
        // The pattern keeps its port as text, and it is empty when the app address names none.
        EXPECT_EQ(grants[1].url_pattern->port(), app->port() ? std::to_string(*app->port()) : "");
        for (auto const& grant : grants) {
            // The window label is what ties these grants to the main window; with no webview
            // pattern, the webview's label cannot grant anything by itself.
            EXPECT_EQ(grant.window_patterns, std::vector<std::string> { "main" });
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope);
        }
    }
}

TEST(PermissionLists, a_webview_pattern_alone_grants_and_a_remote_pattern_that_fails_grants_nothing)
{
    // "*" stands for a run of characters and "?" for exactly one, so "panel?" takes "panel1" but
    // not "panel12".
    constexpr std::string_view windows[] = { "settings-*" };
    constexpr std::string_view webviews[] = { "panel?" };
    // The first grant applies if either the window or the webview matches. The second has no
    // window pattern and depends on the webview alone. The third has an address pattern that does
    // not parse, while its labels would match the calls below.
    GrantSource const grants[] = {
        { GrantContext::Local, {}, windows, webviews },
        { GrantContext::Remote, "https://app.example", {}, webviews },
        { GrantContext::Remote, "https://[broken", windows, webviews },
    };
    CommandGrantsSource const allowed[] = { { "plugin:demo|run", grants } };
    // A denied command needs no grants of its own; its name is enough.
    CommandGrantsSource const denied[] = { { "plugin:demo|stop", {} } };
    auto const lists = make_permissions({ allowed, denied });
    auto const local = url::Url::parse("qfapp://localhost/");
    auto const remote = url::Url::parse("https://app.example/x");

    // The window matches "settings-*" here although the webview "x" matches nothing; in the next
    // call it is the other way round.
    EXPECT_TRUE(check_command(lists, "plugin:demo|run", "settings-1", "x", *local));
    EXPECT_TRUE(check_command(lists, "plugin:demo|run", "other", "panel1", *local));
    EXPECT_FALSE(check_command(lists, "plugin:demo|run", "other", "panel12", *local));
    auto const by_webview = check_command(lists, "plugin:demo|run", "settings-1", "panel1", *remote);
    ASSERT_TRUE(by_webview);
    // Both labels match, so a broken pattern that was taken as "any address" would add the third
    // grant and make this 2.
    EXPECT_EQ(by_webview->size(), 1u);
    // The second grant needs a webview like "panel1", and "x" is none. The window would satisfy
    // the third grant, so this also fails if its broken address is let through.
    EXPECT_FALSE(check_command(lists, "plugin:demo|run", "settings-1", "x", *remote));
    // A denied name is refused even from a local page, with the usual message.
    auto const stopped = check_command(lists, "plugin:demo|stop", "settings-1", "panel1", *local);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Command plugin:demo|stop not allowed by ACL");
}

TEST(PermissionCatalogue, covers_the_fourteen_services_with_the_notification_default_set_in_order)
{
    auto const catalogue = permission_catalogue();
    std::vector<std::string_view> keys;
    for (auto const& service : catalogue)
        keys.push_back(service.key);
    // The order of the services in the catalogue does not matter, unlike the order inside a
    // default set, which is compared as it stands.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
        (std::vector<std::string_view> { "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
            "core:resources", "core:tray", "core:webview", "core:window", "deep-link", "notification", "opener",
            "window-state" }));
    for (auto const& service : catalogue) {
        // This service has no permissions of its own. Its default set names the default sets of
        // the other core services, each written as the service's key followed by ":default".
        if (service.key == "core") {
            EXPECT_TRUE(service.permissions.empty());
            EXPECT_EQ(std::vector<std::string_view>(service.default_set.begin(), service.default_set.end()),
                (std::vector<std::string_view> { "core:path:default", "core:event:default", "core:window:default",
                    "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
                    "core:menu:default", "core:tray:default" }));
        }
        if (service.key != "notification")
            continue;
        // Asserted because the loop below indexes both lists with the same i.
        ASSERT_EQ(service.default_set.size(), notification_commands.size());
        for (std::size_t i = 0; i < notification_commands.size(); ++i) {
            // From "plugin:notification|is_permission_granted" the part after the bar is the
            // command, and with "_" turned into "-" the identifiers are
            // "allow-is-permission-granted" and "deny-is-permission-granted".
            std::string command(notification_commands[i].substr(notification_commands[i].find('|') + 1));
            std::string id = command;
            std::replace(id.begin(), id.end(), '_', '-');
            EXPECT_EQ(service.default_set[i], "allow-" + id);
            // Each permission allows exactly its command, and a matching deny-permission exists.
            auto allow = std::find_if(service.permissions.begin(), service.permissions.end(),
                [&](auto const& p) { return p.identifier == "allow-" + id; });
            // Stops the test before a missing permission would be read through the end iterator;
            // the check on deny below does the same.
            ASSERT_NE(allow, service.permissions.end());
            ASSERT_EQ(allow->allow.size(), 1u);
            EXPECT_EQ(allow->allow[0], command);
            EXPECT_TRUE(allow->deny.empty());
            auto deny = std::find_if(service.permissions.begin(), service.permissions.end(),
                [&](auto const& p) { return p.identifier == "deny-" + id; });
            ASSERT_NE(deny, service.permissions.end());
            ASSERT_EQ(deny->deny.size(), 1u);
            EXPECT_EQ(deny->deny[0], command);
        }
    }
}

} // namespace
} // namespace qf
