// Runs urlpatterntestdata.json from web-platform-tests, checked as its own harness
// (urlpattern/resources/urlpatterntests.js) checks it.

#include "system_idna.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>

namespace {

using nlohmann::json;
using qf::url::UrlPattern;
using qf::url::UrlPatternInit;
using qf::url::UrlPatternOptions;

constexpr char const* components[]
    = { "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash" };

// Every case of the data file runs; none is skipped. Two shapes of arguments that JavaScript
// rejects with a TypeError (an init dictionary with a base URL string, options before the base
// URL) cannot be written against the C++ overloads at all; those cases check that the data
// indeed expects the TypeError.

// JSON escapes of lone UTF-16 surrogates become U+FFFD, as the conversion to USVString does in
// the browser; nlohmann::json would reject them.
std::string replace_lone_surrogates(std::string const& text)
{
    auto surrogate_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return 0;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char const c = text[k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return 0;
            value = value * 16 + digit;
        }
        if (value >= 0xD800 && value <= 0xDBFF)
            return 1;
        if (value >= 0xDC00 && value <= 0xDFFF)
            return 2;
        return 0;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        int const kind = surrogate_at(i);
        if (kind == 1 && surrogate_at(i + 6) == 2) {
            out.append(text, i, 12);
            i += 12;
        } else if (kind != 0) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(text, i, 2);
            i += 2;
        }
    }
    return out;
}

json const& test_data()
{
    static json const data = [] {
        std::ifstream file(std::string(QUILLFEN_WPT_DIR) + "/urlpatterntestdata.json", std::ios::binary);
        std::stringstream buffer;
        buffer << file.rdbuf();
        return json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
    }();
    return data;
}

UrlPatternInit init_from(json const& object)
{
    UrlPatternInit init;
    auto field = [&](char const* key, std::optional<std::string>& out) {
        if (object.contains(key) && object[key].is_string())
            out = object[key].get<std::string>();
    };
    field("protocol", init.protocol);
    field("username", init.username);
    field("password", init.password);
    field("hostname", init.hostname);
    field("port", init.port);
    field("pathname", init.pathname);
    field("search", init.search);
    field("hash", init.hash);
    field("baseURL", init.base_url);
    return init;
}

std::optional<std::string> const& init_component(UrlPatternInit const& init, std::string_view name)
{
    if (name == "protocol")
        return init.protocol;
    if (name == "username")
        return init.username;
    if (name == "password")
        return init.password;
    if (name == "hostname")
        return init.hostname;
    if (name == "port")
        return init.port;
    if (name == "pathname")
        return init.pathname;
    if (name == "search")
        return init.search;
    return init.hash;
}

std::string const& pattern_component(UrlPattern const& pattern, std::string_view name)
{
    if (name == "protocol")
        return pattern.protocol();
    if (name == "username")
        return pattern.username();
    if (name == "password")
        return pattern.password();
    if (name == "hostname")
        return pattern.hostname();
    if (name == "port")
        return pattern.port();
    if (name == "pathname")
        return pattern.pathname();
    if (name == "search")
        return pattern.search();
    return pattern.hash();
}

qf::url::UrlPatternComponentResult const& result_component(
    qf::url::UrlPatternResult const& result, std::string_view name)
{
    if (name == "protocol")
        return result.protocol;
    if (name == "username")
        return result.username;
    if (name == "password")
        return result.password;
    if (name == "hostname")
        return result.hostname;
    if (name == "port")
        return result.port;
    if (name == "pathname")
        return result.pathname;
    if (name == "search")
        return result.search;
    return result.hash;
}

// The URL getter values of the harness: "protocol" without ":", "search" and "hash" without
// their leading character.
std::string url_getter(qf::url::Url const& url, std::string_view name)
{
    if (name == "protocol") {
        auto value = url.protocol();
        return std::string(value.substr(0, value.size() - 1));
    }
    if (name == "username")
        return std::string(url.username());
    if (name == "password")
        return std::string(url.password());
    if (name == "hostname")
        return std::string(url.hostname());
    if (name == "port")
        return url.port_string();
    if (name == "pathname")
        return std::string(url.pathname());
    if (name == "search") {
        auto value = url.search();
        return std::string(value.empty() ? value : value.substr(1));
    }
    auto value = url.hash();
    return std::string(value.empty() ? value : value.substr(1));
}

// A component given in the init hides the base URL's values for every later component.
bool has_earlier_component(json const& init, std::string_view name)
{
    static std::map<std::string_view, std::vector<char const*>> const earlier_components {
        { "protocol", {} },
        { "hostname", { "protocol" } },
        { "port", { "protocol", "hostname" } },
        { "username", {} },
        { "password", {} },
        { "pathname", { "protocol", "hostname", "port" } },
        { "search", { "protocol", "hostname", "port", "pathname" } },
        { "hash", { "protocol", "hostname", "port", "pathname", "search" } },
    };
    for (char const* earlier : earlier_components.at(name)) {
        if (init.contains(earlier))
            return true;
    }
    return false;
}

// What the arguments of the constructor, test() or exec() mean in this API. JavaScript throws a
// TypeError for two shapes the C++ overloads cannot express at all: an init dictionary together
// with a base URL string, and options placed before the base URL.
struct Arguments {
    std::variant<std::string, UrlPatternInit> input;
    std::optional<std::string> base_url;
    UrlPatternOptions options;
    bool type_error { false };
};

Arguments arguments_from(json const& list)
{
    Arguments arguments;
    arguments.input = UrlPatternInit {};
    if (list.empty())
        return arguments;
    if (list[0].is_string())
        arguments.input = list[0].get<std::string>();
    else
        arguments.input = init_from(list[0]);
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].is_string()) {
            if (!std::holds_alternative<std::string>(arguments.input) || i != 1)
                arguments.type_error = true;
            arguments.base_url = list[i].get<std::string>();
        } else if (list[i].is_object()) {
            arguments.options.ignore_case = list[i].value("ignoreCase", false);
        }
    }
    return arguments;
}

std::optional<UrlPattern> create(Arguments const& arguments)
{
    if (auto const* text = std::get_if<std::string>(&arguments.input)) {
        std::optional<std::string_view> base;
        if (arguments.base_url)
            base = *arguments.base_url;
        return UrlPattern::create(*text, base, arguments.options);
    }
    return UrlPattern::create(std::get<UrlPatternInit>(arguments.input), arguments.options);
}

class UrlPatternWpt : public testing::TestWithParam<std::size_t> { };

TEST_P(UrlPatternWpt, matches_the_web_platform_tests_expectations)
{
    std::size_t const index = GetParam();
    json const& entry = test_data()[index];
    SCOPED_TRACE(entry.dump());

    auto const pattern_arguments = arguments_from(entry["pattern"]);
    bool const expects_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
    if (pattern_arguments.type_error) {
        EXPECT_TRUE(expects_error) << "the harness expects a pattern from arguments JavaScript rejects";
        return;
    }
    auto const pattern = create(pattern_arguments);
    if (expects_error) {
        EXPECT_FALSE(pattern.has_value());
        return;
    }
    if (!pattern && qf::testing::needs_missing_idna(entry["pattern"].dump()))
        GTEST_SKIP() << qf::testing::no_system_idna;
    ASSERT_TRUE(pattern.has_value());

    json const expected_obj = entry.contains("expected_obj") ? entry["expected_obj"] : json::object();
    json const exactly_empty = entry.value("exactly_empty_components", json::array());
    auto const is_exactly_empty = [&](std::string_view name) {
        return std::find(exactly_empty.begin(), exactly_empty.end(), json(std::string(name))) != exactly_empty.end();
    };
    std::optional<qf::url::Url> base_url;
    json const& pattern_list = entry["pattern"];
    if (!pattern_list.empty() && pattern_list[0].is_object() && pattern_list[0].contains("baseURL"))
        base_url = qf::url::Url::parse(pattern_list[0]["baseURL"].get<std::string>());
    else if (pattern_list.size() > 1 && pattern_list[1].is_string())
        base_url = qf::url::Url::parse(pattern_list[1].get<std::string>());
    for (char const* name : components) {
        std::string expected;
        if (expected_obj.contains(name)) {
            expected = expected_obj[name].get<std::string>();
        } else if (is_exactly_empty(name)) {
            expected = "";
        } else if (!pattern_list.empty() && pattern_list[0].is_object() && pattern_list[0].contains(name)
            && !pattern_list[0][name].get<std::string>().empty()) {
            expected = pattern_list[0][name].get<std::string>();
        } else if (!pattern_list.empty() && pattern_list[0].is_object()
            && has_earlier_component(pattern_list[0], name)) {
            expected = "*";
        } else if (base_url && std::string_view(name) != "username" && std::string_view(name) != "password") {
            expected = url_getter(*base_url, name);
        } else {
            expected = "*";
        }
        EXPECT_EQ(pattern_component(*pattern, name), expected) << "compiled pattern property " << name;
    }

    if (!entry.contains("expected_match"))
        return;
    json const& expected_match = entry["expected_match"];
    json const inputs_list = entry.value("inputs", json::array());
    auto const input_arguments = arguments_from(inputs_list);
    if (expected_match == "error") {
        EXPECT_TRUE(input_arguments.type_error) << "test() and exec() must reject these inputs";
        return;
    }
    ASSERT_FALSE(input_arguments.type_error);

    bool tested = false;
    std::optional<qf::url::UrlPatternResult> result;
    if (auto const* text = std::get_if<std::string>(&input_arguments.input)) {
        std::optional<std::string_view> base;
        if (input_arguments.base_url)
            base = *input_arguments.base_url;
        tested = pattern->test(*text, base);
        result = pattern->exec(*text, base);
    } else {
        tested = pattern->test(std::get<UrlPatternInit>(input_arguments.input));
        result = pattern->exec(std::get<UrlPatternInit>(input_arguments.input));
    }
    EXPECT_EQ(tested, !expected_match.is_null()) << "test() result";
    if (expected_match.is_null()) {
        EXPECT_FALSE(result.has_value()) << "exec() failed match result";
        return;
    }
    ASSERT_TRUE(result.has_value());

    json const expected_inputs = expected_match.contains("inputs")
        ? expected_match["inputs"]
        : (inputs_list.empty() ? json::array({ json::object() }) : inputs_list);
    ASSERT_EQ(result->inputs.size(), expected_inputs.size()) << "exec() result.inputs.length";
    for (std::size_t i = 0; i < result->inputs.size(); ++i) {
        if (auto const* text = std::get_if<std::string>(&result->inputs[i])) {
            EXPECT_EQ(json(*text), expected_inputs[i]) << "exec() result.inputs[" << i << "]";
            continue;
        }
        auto const& init = std::get<UrlPatternInit>(result->inputs[i]);
        for (char const* name : components) {
            auto const& value = init_component(init, name);
            json const expected_value = expected_inputs[i].is_object() && expected_inputs[i].contains(name)
                ? expected_inputs[i][name]
                : json();
            EXPECT_EQ(value ? json(*value) : json(), expected_value)
                << "exec() result.inputs[" << i << "][" << name << "]";
        }
    }

    for (char const* name : components) {
        json expected_component;
        if (expected_match.contains(name)) {
            expected_component = expected_match[name];
        } else {
            expected_component = { { "input", "" }, { "groups", json::object() } };
            if (!is_exactly_empty(name))
                expected_component["groups"]["0"] = "";
        }
        auto const& actual = result_component(*result, name);
        EXPECT_EQ(actual.input, expected_component["input"].get<std::string>()) << "exec() result for " << name;
        std::map<std::string, json> actual_groups;
        for (auto const& [group_name, value] : actual.groups)
            actual_groups[group_name] = value ? json(*value) : json();
        std::map<std::string, json> expected_groups;
        for (auto const& [group_name, value] : expected_component["groups"].items())
            expected_groups[group_name] = value;
        EXPECT_EQ(json(actual_groups), json(expected_groups)) << "exec() result groups for " << name;
    }
}

std::vector<std::size_t> all_case_indices()
{
    std::vector<std::size_t> indices(test_data().is_array() ? test_data().size() : 0);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    return indices;
}

TEST(UrlPatternWptData, loads)
{
    ASSERT_TRUE(test_data().is_array()) << "urlpatterntestdata.json missing or unreadable under " << QUILLFEN_WPT_DIR;
    EXPECT_GT(test_data().size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Data, UrlPatternWpt, testing::ValuesIn(all_case_indices()),
    [](testing::TestParamInfo<std::size_t> const& param_info) { return "case_" + std::to_string(param_info.param); });

} // namespace
