// url-conformance: runs web-platform-tests URL data files against qf::url.
//
// Usage: url-conformance FILE...
// Each file may be in the format of urltestdata.json, setters_tests.json, toascii.json (or
// IdnaTestV2.json), percent-encoding.json or urlencoded-parser-data.json; the format is recognised
// per case from its members. Prints one line per failed case, then "N passed, M failed". Exits 0
// only when nothing failed and every file could be read. On a system without a Unicode library for
// domain to ASCII (Wine, Windows before 1903), a failed case that needs one is counted as skipped.

#include "system_idna.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using qf::url::Url;

// Printable form of a value: bytes outside printable ASCII and UTF-8 are escaped.
std::string show(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s) {
        auto const c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

// The data uses JavaScript strings, where a lone surrogate is possible; a USVString conversion turns
// it into U+FFFD before the parser sees it. JSON parsers reject lone surrogates, so they are
// rewritten to \uFFFD in the text first.
std::string replace_lone_surrogates(std::string const& text)
{
    auto hex4 = [&text](std::size_t at) -> int {
        if (at + 4 > text.size())
            return -1;
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            char const c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (!in_string) {
            if (c == '"')
                in_string = true;
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text, i, 2);
            ++i;
            continue;
        }
        int const unit = hex4(i + 2);
        bool const high = unit >= 0xD800 && unit <= 0xDBFF;
        bool const low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0) {
            int const next = hex4(i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
        }
        if (high || low) {
            out += "\\uFFFD";
        } else {
            out.append(text, i, 6);
        }
        i += 5;
    }
    return out;
}

std::optional<std::string> string_member(json const& object, char const* key)
{
    auto const it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The getters of the URL interface by their IDL names.
std::optional<std::string> getter(Url const& url, std::string const& name)
{
    if (name == "href")
        return url.href();
    if (name == "origin")
        return url.origin();
    if (name == "protocol")
        return std::string(url.protocol());
    if (name == "username")
        return std::string(url.username());
    if (name == "password")
        return std::string(url.password());
    if (name == "host")
        return std::string(url.host_and_port());
    if (name == "hostname")
        return std::string(url.hostname());
    if (name == "port")
        return url.port_string();
    if (name == "pathname")
        return std::string(url.pathname());
    if (name == "search")
        return std::string(url.search());
    if (name == "hash")
        return std::string(url.hash());
    if (name == "searchParams") {
        return qf::url::form_urlencoded_serialize(qf::url::form_urlencoded_parse(url.query().value_or("")));
    }
    return std::nullopt;
}

bool setter(Url& url, std::string const& name, std::string_view value)
{
    if (name == "href")
        return url.set_href(value);
    if (name == "protocol")
        return url.set_protocol(value);
    if (name == "username")
        return url.set_username(value);
    if (name == "password")
        return url.set_password(value);
    if (name == "host")
        return url.set_host(value);
    if (name == "hostname")
        return url.set_hostname(value);
    if (name == "port")
        return url.set_port(value);
    if (name == "pathname")
        return url.set_pathname(value);
    if (name == "search")
        return url.set_search(value);
    if (name == "hash")
        return url.set_hash(value);
    return false;
}

class Runner {
public:
    void run_document(json const& document);
    [[nodiscard]] int passed() const { return m_passed; }
    [[nodiscard]] int failed() const { return m_failed; }
    [[nodiscard]] int skipped() const { return m_skipped; }
    void fail(std::string const& line)
    {
        std::cout << "FAIL " << line << '\n';
        ++m_failed;
    }

private:
    // A case collects its mismatches; it passes when there are none.
    struct Case {
        std::string name;
        std::string problems;
        std::string_view input {}; // the text domain to ASCII may see
        void expect(std::string_view what, std::string_view want, std::string_view got)
        {
            if (want == got)
                return;
            problems += "; " + std::string(what) + " expected " + show(want) + " got " + show(got);
        }
        void problem(std::string_view text) { problems += "; " + std::string(text); }
    };
    void finish(Case const& c)
    {
        if (c.problems.empty()) {
            ++m_passed;
        } else if (qf::testing::needs_missing_idna(c.input)) {
            std::cout << "SKIP " << c.name << " (" << qf::testing::no_system_idna << ")\n";
            ++m_skipped;
        } else {
            fail(c.name + c.problems);
        }
    }

    void run_url_case(json const& test);
    void run_host_case(json const& test);
    void run_percent_encoding_case(json const& test);
    void run_urlencoded_case(json const& test);
    void run_setter_case(std::string const& attribute, json const& test);

    int m_passed { 0 };
    int m_failed { 0 };
    int m_skipped { 0 };
};

void Runner::run_document(json const& document)
{
    if (document.is_object()) {
        for (auto const& [attribute, tests] : document.items()) {
            if (attribute == "comment" || !tests.is_array())
                continue;
            for (auto const& test : tests) {
                if (test.is_object())
                    run_setter_case(attribute, test);
            }
        }
        return;
    }
    if (!document.is_array()) {
        fail("document is neither an array of cases nor an object of setter cases");
        return;
    }
    for (auto const& test : document) {
        if (!test.is_object())
            continue; // comments
        auto const output = test.find("output");
        if (test.contains("href") || test.contains("failure") || test.contains("base")) {
            run_url_case(test);
        } else if (output != test.end() && output->is_array()) {
            run_urlencoded_case(test);
        } else if (output != test.end() && output->is_object()) {
            run_percent_encoding_case(test);
        } else if (output != test.end() && (output->is_string() || output->is_null())) {
            run_host_case(test);
        } else {
            fail("unrecognised case " + test.dump());
        }
    }
}

void Runner::run_url_case(json const& test)
{
    std::string const input = string_member(test, "input").value_or("");
    std::optional<std::string> const base = string_member(test, "base");
    Case c { "parse " + show(input) + (base ? " against " + show(*base) : std::string(" without base")), {}, input };

    std::optional<Url> parsed_base;
    if (base)
        parsed_base = Url::parse(*base);
    std::optional<Url> const url = base ? Url::parse(input, *base) : Url::parse(input);
    bool const expect_failure = test.value("failure", false);

    bool const can = parsed_base ? Url::can_parse(input, &*parsed_base) : (!base && Url::can_parse(input));
    if (can != url.has_value())
        c.problem("can_parse disagrees with parse");

    if (expect_failure) {
        if (url)
            c.problem("expected failure, got " + show(url->href()));
        finish(c);
        return;
    }
    if (!url) {
        c.problem("unexpected failure");
        finish(c);
        return;
    }
    for (char const* member : { "href", "origin", "protocol", "username", "password", "host", "hostname", "port",
             "pathname", "search", "hash", "searchParams" }) {
        if (auto const want = string_member(test, member))
            c.expect(member, *want, *getter(*url, member));
    }
    // The serializer's output must parse back to the same URL.
    auto const reparsed = Url::parse(url->href());
    if (!reparsed) {
        c.problem("href does not parse again");
    } else {
        c.expect("href after re-parse", url->href(), reparsed->href());
    }
    finish(c);
}

void Runner::run_host_case(json const& test)
{
    std::string const input = string_member(test, "input").value_or("");
    if (input.empty())
        return; // an empty host cannot be written into a URL
    std::optional<std::string> const output = string_member(test, "output");
    Case c { "host " + show(input), {}, input };

    auto const url = Url::parse("https://" + input + "/x");
    if (!output) {
        if (url)
            c.problem("expected failure, got " + show(url->href()));
    } else if (!url) {
        c.problem("unexpected failure");
    } else {
        c.expect("host", *output, url->host_and_port());
        c.expect("hostname", *output, url->hostname());
        c.expect("pathname", "/x", url->pathname());
        c.expect("href", "https://" + *output + "/x", url->href());
    }

    auto with_host = Url::parse("https://x/x");
    with_host->set_host(input);
    c.expect("host after set_host", output.value_or("x"), with_host->host_and_port());
    auto with_hostname = Url::parse("https://x/x");
    with_hostname->set_hostname(input);
    c.expect("hostname after set_hostname", output.value_or("x"), with_hostname->hostname());
    finish(c);
}

void Runner::run_percent_encoding_case(json const& test)
{
    std::string const input = string_member(test, "input").value_or("");
    Case c { "percent-encode " + show(input), {} };
    // Only UTF-8 is supported; the legacy encodings of HTML documents do not reach this library.
    auto const expected = string_member(test["output"], "utf-8");
    if (!expected)
        return;
    auto const url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    if (!url) {
        c.problem("unexpected failure");
    } else {
        c.expect("search", "?" + *expected, url->search());
        c.expect("hash", "#" + *expected, url->hash());
    }
    finish(c);
}

void Runner::run_urlencoded_case(json const& test)
{
    std::string const input = string_member(test, "input").value_or("");
    Case c { "urlencoded " + show(input), {} };
    auto const got = qf::url::form_urlencoded_parse(input);
    auto const& want = test["output"];
    if (got.size() != want.size()) {
        c.problem("expected " + std::to_string(want.size()) + " pairs, got " + std::to_string(got.size()));
    } else {
        for (std::size_t i = 0; i < got.size(); ++i) {
            auto const& pair = want[i];
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                c.problem("malformed expected pair");
                continue;
            }
            c.expect("name " + std::to_string(i), pair[0].get<std::string>(), got[i].first);
            c.expect("value " + std::to_string(i), pair[1].get<std::string>(), got[i].second);
        }
    }
    finish(c);
}

void Runner::run_setter_case(std::string const& attribute, json const& test)
{
    std::string const href = string_member(test, "href").value_or("");
    std::string const value = string_member(test, "new_value").value_or("");
    Case c { "set " + attribute + " of " + show(href) + " to " + show(value), {}, value };
    auto url = Url::parse(href);
    if (!url) {
        c.problem("href does not parse");
        finish(c);
        return;
    }
    setter(*url, attribute, value);
    auto const expected = test.find("expected");
    if (expected != test.end() && expected->is_object()) {
        for (auto const& [name, want] : expected->items()) {
            if (!want.is_string())
                continue;
            auto const got = getter(*url, name);
            if (!got) {
                c.problem("unknown attribute " + name);
            } else {
                c.expect(name, want.get<std::string>(), *got);
            }
        }
    }
    finish(c);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: url-conformance FILE...\n";
        return 2;
    }
    Runner runner;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            runner.fail(std::string("cannot read ") + argv[i]);
            continue;
        }
        std::stringstream text;
        text << file.rdbuf();
        json document = json::parse(replace_lone_surrogates(text.str()), nullptr, false);
        if (document.is_discarded()) {
            runner.fail(std::string("not valid JSON: ") + argv[i]);
            continue;
        }
        runner.run_document(document);
    }
    std::cout << runner.passed() << " passed, " << runner.failed() << " failed";
    if (runner.skipped() > 0)
        std::cout << ", " << runner.skipped() << " skipped";
    std::cout << '\n';
    return runner.failed() == 0 ? 0 : 1;
}
