/*
 * Runs check_app_address over a table of addresses and checks which alternative of its result
 * comes back. An address spelled in canonical form must give AppHost with the expected host, and
 * every other row must give AppAddressRefused with a reason. A separate test checks that the
 * reason quotes the form to write instead.
 */
#include "app_address_check.h"

#include <gtest/gtest.h>

namespace qf::tools {
namespace {

struct AddressCase {
    std::string_view name, address;
    std::string_view host; // empty: refused
};

constexpr AddressCase address_cases[] = {
    { "plain_origin", "https://quillfen.pro", "quillfen.pro" },
    { "loopback_name_with_port", "https://localhost:47443", "localhost" },
    { "loopback_v4_with_port", "https://127.0.0.1:8443", "127.0.0.1" },
    { "loopback_v6_with_port", "https://[::1]:9000", "[::1]" },
    // The parser reads these as another host than the text shows; the window would refuse its app.
    { "hex_ipv4", "https://0x7f.1", "" },
    { "short_ipv4", "https://127.1:8443", "" },
    { "long_ipv6", "https://[0:0::1]:9000", "" },
    { "upper_case", "https://Quillfen.pro", "" },
    { "unicode_host",
        "https://b\xC3\xBC"
        "cher.de",
        "" },
    { "percent_encoded_host", "https://quill%66en.pro", "" },
    { "trailing_dot", "https://quillfen.pro.", "" },
    { "default_port", "https://quillfen.pro:443", "" },
    { "port_off_loopback", "https://quillfen.pro:8443", "" },
    { "port_out_of_range", "https://localhost:65536", "" },
    { "trailing_slash", "https://quillfen.pro/", "" },
    { "path", "https://quillfen.pro/app", "" },
    { "query", "https://quillfen.pro?x", "" },
    { "fragment", "https://quillfen.pro#x", "" },
    { "user_info", "https://me@quillfen.pro", "" },
    { "plain_http", "http://quillfen.pro", "" },
    { "upper_case_scheme", "HTTPS://quillfen.pro", "" },
    { "surrounding_space", " https://quillfen.pro", "" },
    { "empty", "", "" },
};

class AppAddressCheck : public testing::TestWithParam<AddressCase> { };

TEST_P(AppAddressCheck, only_a_canonical_https_origin_gives_its_parsed_host)
{
    auto const& c = GetParam();
    auto const checked = check_app_address(c.address);
    if (c.host.empty()) {
        // get_if gives null for the other alternative, so a wrongly accepted address fails here
        // and is not dereferenced.
        auto const* refused = std::get_if<AppAddressRefused>(&checked);
        ASSERT_NE(refused, nullptr) << c.address;
        EXPECT_FALSE(refused->reason.empty());
    } else {
        auto const* accepted = std::get_if<AppHost>(&checked);
        // The streamed text is evaluated only when the assertion fails, that is when the result
        // holds the refusal that std::get asks for.
        ASSERT_NE(accepted, nullptr) << std::get<AppAddressRefused>(checked).reason;
        EXPECT_EQ(accepted->host, c.host);
    }
}

std::string address_case_name(::testing::TestParamInfo<AddressCase> const& param_info)
{
    // GoogleTest needs these names to be unique and made of letters, digits and underscores, so a
    // new row's name must be too.
    return std::string(param_info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppAddressCheck, testing::ValuesIn(address_cases), address_case_name);

TEST(AppAddressCheckMessage, names_the_canonical_form_to_write)
{
    // In 0x7f.1 the first part is 127 and the last part fills the remaining three bytes with 1,
    // which gives 127.0.0.1.
    auto const checked = check_app_address("https://0x7f.1");
    ASSERT_TRUE(std::holds_alternative<AppAddressRefused>(checked));
    EXPECT_NE(std::get<AppAddressRefused>(checked).reason.find("https://127.0.0.1"), std::string::npos);
}

} // namespace
} // namespace qf::tools
