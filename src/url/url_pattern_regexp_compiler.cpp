// Parser and code generator for Regexp: ECMAScript pattern syntax under the "v" flag, compiled to
// the backtracking program of url_pattern_regexp_program.h.

#include "url/url_pattern_regexp_program.h"
#include "url/url_pattern_unicode.h"

#include <algorithm>
#include <memory>
#include <string>

namespace qf::url::pattern {

namespace {

// Levels of parse_disjunction and parse_class open at once. The outermost disjunction takes one,
// so 63 nested groups parse and a 64th is refused. The limit also bounds the recursion of
// is_nullable, unwrap and emit, which walk the same tree.
constexpr std::size_t max_nesting_depth = 64;
// Limit on emitted instructions. Counted repeats are unrolled into copies, so a short source such
// as "a{30000}" reaches it and fails to compile.
constexpr std::size_t max_program_size = 20000;
constexpr char32_t max_code_point = 0x10FFFF;

// Sorts the ranges and merges those that overlap or touch, so {a-f, c-k, l-m} becomes {a-m}. The
// other set functions and set_contains depend on this form: ascending, disjoint, with a gap
// between neighbours.
CodePointSet normalized(CodePointSet set)
{
    std::sort(set.begin(), set.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    CodePointSet out;
    for (auto const& range : set) {
        if (!out.empty() && range.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, range.last);
        else
            out.push_back(range);
    }
    return out;
}

CodePointSet set_union(CodePointSet a, CodePointSet const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

// Collects the gaps between the ranges, so the input must be normalized. For {0-9} it gives U+0000
// to "/" and ":" to U+10FFFF. The empty set gives every code point.
CodePointSet set_complement(CodePointSet const& set)
{
    CodePointSet out;
    char32_t next = 0;
    for (auto const& range : set) {
        if (range.first > next)
            out.push_back({ next, range.first - 1 });
        next = range.last + 1;
    }
    // A set that reaches U+10FFFF leaves `next` one past the maximum, and no tail is added.
    if (next <= max_code_point)
        out.push_back({ next, max_code_point });
    return out;
}

// Walks both normalized sets in step, and the result is normalized too. For {a-m} and {c-f, k-z}
// it gives {c-f, k-m}.
CodePointSet set_intersection(CodePointSet const& a, CodePointSet const& b)
{
    CodePointSet out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t const first = std::max(a[i].first, b[j].first);
        char32_t const last = std::min(a[i].last, b[j].last);
        if (first <= last)
            out.push_back({ first, last });
        // The range that ends first can overlap nothing further in the other set, so that is the
        // one to leave behind.
        if (a[i].last < b[j].last)
            ++i;
        else
            ++j;
    }
    return out;
}

CodePointSet set_difference(CodePointSet const& a, CodePointSet const& b)
{
    return set_intersection(a, set_complement(b));
}

// MaybeSimpleCaseFolding: the set of the folded members.
CodePointSet fold_set(CodePointSet const& set)
{
    // The original members stay beside the folded ones. A complement taken afterwards then leaves
    // out both cases: "[^A]" with ignoreCase excludes "A" and "a".
    CodePointSet out = set;
    for (auto const& range : set) {
        // Clips the range to A-Z. Folding keeps the order of these letters, so folding the two
        // ends folds the whole piece: X-c has the piece X-Z, which adds x-z.
        char32_t const upper_first = std::max(range.first, U'A');
        char32_t const upper_last = std::min(range.last, U'Z');
        if (upper_first <= upper_last)
            out.push_back({ fold_case(upper_first), fold_case(upper_last) });
        if (range.first <= 0x017F && range.last >= 0x017F)
            out.push_back({ U's', U's' });
        if (range.first <= 0x212A && range.last >= 0x212A)
            out.push_back({ U'k', U'k' });
    }
    return normalized(std::move(out));
}

CodePointSet digit_set()
{
    return { { U'0', U'9' } };
}
// Written in ascending order without overlaps, the form that set_complement and set_contains need.
CodePointSet word_set()
{
    return { { U'0', U'9' }, { U'A', U'Z' }, { U'_', U'_' }, { U'a', U'z' } };
}
CodePointSet space_set()
{
    return normalized({ { 0x09, 0x0D }, { 0x20, 0x20 }, { 0xA0, 0xA0 }, { 0x1680, 0x1680 }, { 0x2000, 0x200A },
        { 0x2028, 0x2029 }, { 0x202F, 0x202F }, { 0x205F, 0x205F }, { 0x3000, 0x3000 }, { 0xFEFF, 0xFEFF } });
}

enum class NodeKind : std::uint8_t {
    Empty,
    Char,
    Any,
    Class,
    Sequence,
    Alternation,
    Group,
    Assertion,
    Lookahead,
    Backreference,
    Repeat
};

// One node type for all kinds; which fields count depends on `kind`. `code_point` belongs to Char,
// `set` to Class, `assertion` to Assertion, `negative` to Lookahead, and `min`, `max`, `unbounded`
// and `greedy` to Repeat. When `unbounded` is set, `max` is not used.
struct Node {
    NodeKind kind { NodeKind::Empty };
    char32_t code_point { 0 };
    CodePointSet set;
    std::vector<std::unique_ptr<Node>> children;
    std::uint32_t capture { 0 }; // Group: 0 for non-capturing; Backreference: the group
    RegexpOp assertion { RegexpOp::AssertStart };
    bool negative { false };
    std::uint32_t min { 0 };
    std::uint32_t max { 0 };
    bool unbounded { false };
    bool greedy { true };
    std::uint32_t first_group { 0 }; // groups first_group .. end_group - 1 lie inside
    std::uint32_t end_group { 0 };
};

using NodePtr = std::unique_ptr<Node>;

NodePtr make_node(NodeKind kind)
{
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

bool is_syntax_character(char c)
{
    return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos;
}

// Characters that must be escaped to stand for themselves inside a class. "-" is among them, so
// "[a-]" and "[-a]" are syntax errors here.
bool is_class_set_syntax_character(char c)
{
    return std::string_view("()[]{}/-\\|").find(c) != std::string_view::npos;
}

// Characters that may stand alone in a class but not doubled: "[!]" is valid and "[!!]" is not.
bool is_class_set_reserved_double_punctuator_char(char c)
{
    return std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos;
}

bool is_class_set_reserved_punctuator(char c)
{
    return std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos;
}

// Recursive descent over the source. A null node or empty optional means a syntax error or an
// unsupported feature, and callers pass it straight up. State such as m_depth is not restored on
// failure, so a Parser serves for one call of parse().
class Parser {
public:
    Parser(std::string_view source, bool ignore_case)
        : m_source(source)
        , m_ignore_case(ignore_case)
    {
    }

    NodePtr parse()
    {
        auto node = parse_disjunction();
        // A disjunction stops at the end of the source or at a ")". Anything left over is
        // therefore an unmatched ")".
        if (!node || m_pos != m_source.size())
            return nullptr;
        // References are checked after the whole source is read, because a pattern may refer to a
        // group that opens later, as in "\2(a)(b)".
        for (auto* reference : m_numbered_references) {
            if (reference->capture == 0 || reference->capture > m_group_count)
                return nullptr;
        }
        // A name's position in m_group_names gives its group number. Unnamed groups hold "" there
        // to keep the positions aligned, and since parse_group_name refuses an empty name, no
        // reference can find them.
        for (auto& [reference, name] : m_named_references) {
            auto it = std::find(m_group_names.begin(), m_group_names.end(), name);
            if (it == m_group_names.end())
                return nullptr;
            reference->capture = static_cast<std::uint32_t>(it - m_group_names.begin()) + 1;
        }
        return node;
    }

    [[nodiscard]] std::uint32_t group_count() const { return m_group_count; }

private:
    [[nodiscard]] bool at_end() const { return m_pos >= m_source.size(); }
    // Gives '\0' past the end, so lookahead needs no bounds check. A NUL in the source looks the
    // same, which is why loops that must tell the two apart also ask at_end().
    [[nodiscard]] char peek(std::size_t ahead = 0) const
    {
        return m_pos + ahead < m_source.size() ? m_source[m_pos + ahead] : '\0';
    }
    bool eat(char c)
    {
        if (at_end() || m_source[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }
    bool eat(std::string_view text)
    {
        if (m_source.substr(m_pos, text.size()) != text)
            return false;
        m_pos += text.size();
        return true;
    }

    NodePtr parse_disjunction();
    NodePtr parse_alternative();
    NodePtr parse_term(bool& is_assertion);
    bool parse_quantifier(NodePtr& atom);
    std::optional<std::uint32_t> parse_decimal();
    NodePtr parse_atom_escape();
    std::optional<char32_t> parse_character_escape(bool in_class);
    std::optional<char32_t> parse_hex(std::size_t digits);
    std::optional<std::string> parse_group_name();
    std::optional<CodePointSet> parse_class();
    std::optional<CodePointSet> parse_class_contents();
    std::optional<CodePointSet> parse_class_operand(bool& single, char32_t& single_code_point);
    std::optional<char32_t> parse_class_set_character();
    std::optional<CodePointSet> parse_class_escape_set();

    CodePointSet maybe_fold(CodePointSet set) const { return m_ignore_case ? fold_set(set) : set; }

    std::string_view m_source;
    std::size_t m_pos { 0 };
    bool m_ignore_case;
    std::size_t m_depth { 0 };
    std::uint32_t m_group_count { 0 };
    std::vector<std::string> m_group_names; // by group index - 1; "" for unnamed groups
    // These pointers stay valid while the tree is built: moving a NodePtr into a parent changes
    // its owner, not the node's address.
    std::vector<Node*> m_numbered_references;
    std::vector<std::pair<Node*, std::string>> m_named_references;
};

// Without a "|" the single alternative is returned as it is, so an Alternation node has at least
// two children.
NodePtr Parser::parse_disjunction()
{
    if (++m_depth > max_nesting_depth)
        return nullptr;
    auto first = parse_alternative();
    if (!first)
        return nullptr;
    if (peek() != '|') {
        --m_depth;
        return first;
    }
    auto alternation = make_node(NodeKind::Alternation);
    alternation->children.push_back(std::move(first));
    while (eat('|')) {
        auto next = parse_alternative();
        if (!next)
            return nullptr;
        alternation->children.push_back(std::move(next));
    }
    --m_depth;
    return alternation;
}

// An empty alternative, as in "a|" or "()", gives a Sequence without children, which matches the
// empty string.
NodePtr Parser::parse_alternative()
{
    auto sequence = make_node(NodeKind::Sequence);
    while (!at_end() && peek() != '|' && peek() != ')') {
        bool is_assertion = false;
        auto term = parse_term(is_assertion);
        if (!term)
            return nullptr;
        // "^", "$", "\b", "\B" and lookaheads take no quantifier. A second quantifier, as in
        // "a**", is not read here: the next parse_term meets "*" as a syntax character and fails.
        if (!at_end() && std::string_view("*+?{").find(peek()) != std::string_view::npos) {
            if (is_assertion)
                return nullptr;
            if (!parse_quantifier(term))
                return nullptr;
        }
        sequence->children.push_back(std::move(term));
    }
    return sequence;
}

// Reads one assertion or atom without its quantifier. `is_assertion` is set for the terms that may
// not be repeated; the caller clears it beforehand.
NodePtr Parser::parse_term(bool& is_assertion)
{
    char const c = peek();
    if (c == '^' || c == '$') {
        ++m_pos;
        is_assertion = true;
        auto node = make_node(NodeKind::Assertion);
        node->assertion = c == '^' ? RegexpOp::AssertStart : RegexpOp::AssertEnd;
        return node;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
        m_pos += 2;
        is_assertion = true;
        auto node = make_node(NodeKind::Assertion);
        node->assertion = c == '\\' && m_source[m_pos - 1] == 'b' ? RegexpOp::WordBoundary : RegexpOp::NotWordBoundary;
        return node;
    }
    if (c == '(') {
        ++m_pos;
        if (eat("?=") || eat("?!")) {
            bool const negative = m_source[m_pos - 1] == '!';
            std::uint32_t const first_group = m_group_count;
            auto body = parse_disjunction();
            if (!body || !eat(')'))
                return nullptr;
            is_assertion = true;
            auto node = make_node(NodeKind::Lookahead);
            node->negative = negative;
            node->first_group = first_group;
            node->end_group = m_group_count;
            node->children.push_back(std::move(body));
            return node;
        }
        auto node = make_node(NodeKind::Group);
        if (eat("?:")) {
            node->capture = 0;
        } else if (peek() == '?' && peek(1) == '<' && peek(2) != '=' && peek(2) != '!') {
            m_pos += 2;
            // A name may occur once in the pattern; a repeat is refused even when the two groups
            // lie in different alternatives.
            auto name = parse_group_name();
            if (!name || std::find(m_group_names.begin(), m_group_names.end(), *name) != m_group_names.end())
                return nullptr;
            // The number is taken before the body is parsed, so groups count by their opening
            // parenthesis: in "((a)b)" the outer group is 1 and the inner one 2.
            node->capture = ++m_group_count;
            m_group_names.push_back(std::move(*name));
        } else if (peek() == '?') {
            return nullptr; // lookbehind and inline modifiers are not supported
        } else {
            node->capture = ++m_group_count;
            m_group_names.emplace_back();
        }
        // A capturing group's range begins with itself, a non-capturing one's with the next group
        // to open. At the start of a pattern "(?:(a)(b))" gets first_group 1 and end_group 3,
        // while "(?:x)" gets 1 and 1, an empty range.
        node->first_group = node->capture ? node->capture : m_group_count + 1;
        auto body = parse_disjunction();
        if (!body || !eat(')'))
            return nullptr;
        node->end_group = m_group_count + 1;
        node->children.push_back(std::move(body));
        return node;
    }
    if (c == '.') {
        ++m_pos;
        return make_node(NodeKind::Any);
    }
    if (c == '[') {
        ++m_pos;
        auto set = parse_class();
        if (!set)
            return nullptr;
        auto node = make_node(NodeKind::Class);
        node->set = std::move(*set);
        return node;
    }
    if (c == '\\') {
        ++m_pos;
        return parse_atom_escape();
    }
    // This also refuses a bare "]", "{" or "}", which must be escaped outside a class. A
    // quantifier with nothing before it ends here as well.
    if (is_syntax_character(c))
        return nullptr;
    auto const decoded = decode_utf8(m_source, m_pos);
    m_pos += decoded.length;
    auto node = make_node(NodeKind::Char);
    node->code_point = decoded.code_point;
    return node;
}

// Reads as many digits as follow and stops growing at 0xFFFFFFFF instead of wrapping. A wrapped
// value could turn a huge count or group number into a small valid one. Nothing is consumed when
// no digit comes first.
std::optional<std::uint32_t> Parser::parse_decimal()
{
    if (!is_ascii_digit(static_cast<unsigned char>(peek())))
        return std::nullopt;
    std::uint64_t value = 0;
    while (is_ascii_digit(static_cast<unsigned char>(peek()))) {
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(peek() - '0'), 0xFFFF'FFFFu);
        ++m_pos;
    }
    return static_cast<std::uint32_t>(value);
}

// Replaces `atom` with a Repeat node that owns it. "{3}" gives min 3 and max 3, "{3,}" gives min 3
// and unbounded, and "{3,5}" gives 3 and 5. A "{" that starts no valid count is an error, not
// literal text.
bool Parser::parse_quantifier(NodePtr& atom)
{
    auto repeat = make_node(NodeKind::Repeat);
    char const c = peek();
    if (c == '*' || c == '+' || c == '?') {
        ++m_pos;
        repeat->min = c == '+' ? 1 : 0;
        repeat->max = 1;
        repeat->unbounded = c != '?';
    } else {
        ++m_pos; // "{"
        auto const min = parse_decimal();
        if (!min)
            return false;
        repeat->min = *min;
        repeat->max = *min;
        if (eat(',')) {
            if (auto const max = parse_decimal())
                repeat->max = *max;
            else
                repeat->unbounded = true;
        }
        if (!eat('}'))
            return false;
        if (!repeat->unbounded && repeat->max < repeat->min)
            return false;
    }
    if (eat('?'))
        repeat->greedy = false;
    // Of the atoms that can be quantified, only a group can contain captures. The others get the
    // empty range 0 to 0, so no captures are cleared between iterations.
    repeat->first_group = atom->kind == NodeKind::Group ? atom->first_group : 0;
    repeat->end_group = atom->kind == NodeKind::Group ? atom->end_group : 0;
    repeat->children.push_back(std::move(atom));
    atom = std::move(repeat);
    return true;
}

std::optional<std::string> Parser::parse_group_name()
{
    std::string name;
    bool first = true;
    while (!at_end() && peek() != '>') {
        auto const decoded = decode_utf8(m_source, m_pos);
        if (!(first ? is_identifier_start(decoded.code_point) : is_identifier_part(decoded.code_point)))
            return std::nullopt;
        name += m_source.substr(m_pos, decoded.length);
        m_pos += decoded.length;
        first = false;
    }
    if (name.empty() || !eat('>'))
        return std::nullopt;
    return name;
}

// Needs exactly `digits` hex digits. On failure the digits read so far stay consumed, so a caller
// that wants to go on must restore m_pos itself.
std::optional<char32_t> Parser::parse_hex(std::size_t digits)
{
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int const digit = hex_digit_value(peek());
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
        ++m_pos;
    }
    return value;
}

// CharacterEscape (after the backslash); in a class, also "\b" and the reserved punctuators.
std::optional<char32_t> Parser::parse_character_escape(bool in_class)
{
    if (at_end())
        return std::nullopt;
    char const c = m_source[m_pos++];
    switch (c) {
    case 'f':
        return U'\f';
    case 'n':
        return U'\n';
    case 'r':
        return U'\r';
    case 't':
        return U'\t';
    case 'v':
        return U'\v';
    case 'c': {
        char const letter = peek();
        if (!is_ascii_alpha(letter))
            return std::nullopt;
        ++m_pos;
        // The low five bits give the control character: "\cJ" and "\cj" are both 10, a line feed.
        return static_cast<char32_t>(letter % 32);
    }
    case '0':
        // "\0" followed by a digit would be a legacy octal escape, which has no place in this
        // syntax.
        if (is_ascii_digit(static_cast<unsigned char>(peek())))
            return std::nullopt;
        return U'\0';
    case 'x':
        return parse_hex(2);
    case 'u': {
        if (eat('{')) {
            char32_t value = 0;
            std::size_t digits = 0;
            while (hex_digit_value(peek()) >= 0) {
                value = value * 16 + static_cast<char32_t>(hex_digit_value(peek()));
                ++m_pos;
                ++digits;
                // Checked after each digit, so a long run of digits is refused before the value
                // can overflow.
                if (value > max_code_point)
                    return std::nullopt;
            }
            if (digits == 0 || !eat('}'))
                return std::nullopt;
            return value;
        }
        auto const lead = parse_hex(4);
        if (!lead)
            return std::nullopt;
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            std::size_t const saved = m_pos;
            m_pos += 2;
            auto const trail = parse_hex(4);
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF)
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            // No trail surrogate followed. The second escape is put back to be read by itself, and
            // the lead stands alone.
            m_pos = saved;
        }
        return lead;
    }
    default:
        break;
    }
    if (is_syntax_character(c) || c == '/')
        return static_cast<char32_t>(c);
    if (in_class && c == 'b')
        return U'\b';
    if (in_class && is_class_set_reserved_punctuator(c))
        return static_cast<char32_t>(c);
    return std::nullopt;
}

NodePtr Parser::parse_atom_escape()
{
    char const c = peek();
    // The whole number is read as one reference. In a pattern with a single group "\10" is refused
    // in parse(), not read as "\1" and a "0". "\0" is not a reference and goes on to
    // parse_character_escape.
    if (c >= '1' && c <= '9') {
        auto node = make_node(NodeKind::Backreference);
        node->capture = *parse_decimal();
        m_numbered_references.push_back(node.get());
        return node;
    }
    if (c == 'k') {
        ++m_pos;
        if (!eat('<'))
            return nullptr;
        auto name = parse_group_name();
        if (!name)
            return nullptr;
        auto node = make_node(NodeKind::Backreference);
        // The group number is not known yet; parse() fills in `capture` once every group has been
        // seen.
        m_named_references.emplace_back(node.get(), std::move(*name));
        return node;
    }
    if (auto set = parse_class_escape_set()) {
        auto node = make_node(NodeKind::Class);
        node->set = std::move(*set);
        return node;
    }
    if (c == 'p' || c == 'P' || c == 'q')
        return nullptr;
    auto const code_point = parse_character_escape(false);
    if (!code_point)
        return nullptr;
    auto node = make_node(NodeKind::Char);
    node->code_point = *code_point;
    return node;
}

// "\d" and its kin, after the backslash; nothing (and nothing consumed) for any other escape.
std::optional<CodePointSet> Parser::parse_class_escape_set()
{
    CodePointSet set;
    switch (peek()) {
    case 'd':
    case 'D':
        set = digit_set();
        break;
    case 's':
    case 'S':
        set = space_set();
        break;
    case 'w':
    case 'W':
        set = word_set();
        break;
    default:
        return std::nullopt;
    }
    // Read before the letter is consumed: an upper-case letter asks for the complement.
    bool const negated = peek() >= 'A' && peek() <= 'Z';
    ++m_pos;
    set = maybe_fold(std::move(set));
    return negated ? set_complement(set) : set;
}

// After "[": the class up to and including "]".
std::optional<CodePointSet> Parser::parse_class()
{
    if (++m_depth > max_nesting_depth)
        return std::nullopt;
    bool const negated = eat('^');
    auto contents = parse_class_contents();
    if (!contents || !eat(']'))
        return std::nullopt;
    --m_depth;
    // The contents are already folded when ignoreCase is set, and that has to come first: the
    // complement of an unfolded {A} would still contain "a".
    return negated ? set_complement(*contents) : std::move(*contents);
}

// The text after the first operand decides what kind of class this is: an intersection with "&&",
// a difference with "--", or a union. The kinds cannot be mixed at one level, so "[a-z&&b]" is
// refused and "[[a-z]&&b]" is accepted. Operators apply from left to right. The closing "]" is
// left for parse_class.
std::optional<CodePointSet> Parser::parse_class_contents()
{
    if (peek() == ']')
        return CodePointSet {};
    bool single = false;
    char32_t single_code_point = 0;
    auto first = parse_class_operand(single, single_code_point);
    if (!first)
        return std::nullopt;
    if (peek() == '&' && peek(1) == '&') {
        CodePointSet result = std::move(*first);
        while (eat("&&")) {
            if (peek() == '&')
                return std::nullopt;
            auto operand = parse_class_operand(single, single_code_point);
            if (!operand)
                return std::nullopt;
            result = set_intersection(result, *operand);
        }
        if (peek() != ']')
            return std::nullopt;
        return result;
    }
    if (peek() == '-' && peek(1) == '-') {
        CodePointSet result = std::move(*first);
        while (eat("--")) {
            auto operand = parse_class_operand(single, single_code_point);
            if (!operand)
                return std::nullopt;
            result = set_difference(result, *operand);
        }
        if (peek() != ']')
            return std::nullopt;
        return result;
    }
    CodePointSet result;
    // Adds one operand to the union. If it is a single character followed by one "-", it is the
    // low end of a range, and the high end is read here. The high end must be a single character
    // too, so "[a-\d]" fails, and so does "[z-a]" because it runs backwards.
    auto add_operand_or_range = [&](CodePointSet operand, bool is_single, char32_t low) -> bool {
        if (is_single && peek() == '-' && peek(1) != '-') {
            ++m_pos;
            auto const high = parse_class_set_character();
            if (!high || *high < low)
                return false;
            // The range replaces the operand. It is built from the ends as written and folded
            // afterwards, so "[Z-a]" stays valid with ignoreCase; with folded ends it would run
            // backwards from "z" to "a".
            operand = maybe_fold({ { low, *high } });
        }
        result = set_union(std::move(result), operand);
        return true;
    };
    if (!add_operand_or_range(std::move(*first), single, single_code_point))
        return std::nullopt;
    while (!at_end() && peek() != ']') {
        // Reached by "[ab--c]" or "[a-z&&b]": an operator after a union has begun.
        if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-'))
            return std::nullopt;
        auto operand = parse_class_operand(single, single_code_point);
        if (!operand || !add_operand_or_range(std::move(*operand), single, single_code_point))
            return std::nullopt;
    }
    return result;
}

// Reads a nested class, an escape such as "\d", a "\q{...}" or one character. `single` is set for
// the last kind alone, since nothing else can start a range, and `single_code_point` then holds
// the character unfolded.
std::optional<CodePointSet> Parser::parse_class_operand(bool& single, char32_t& single_code_point)
{
    single = false;
    if (eat('['))
        return parse_class();
    if (peek() == '\\') {
        ++m_pos;
        if (auto set = parse_class_escape_set())
            return set;
        if (eat("q{")) {
            // A string disjunction; only single code points are supported.
            CodePointSet set;
            while (true) {
                if (eat('}'))
                    return maybe_fold(normalized(std::move(set)));
                auto const c = parse_class_set_character();
                // Each alternative must end after one code point: "\q{a|b}" gives {a, b}, while
                // "\q{ab}" fails.
                if (!c || !(peek() == '|' || peek() == '}'))
                    return std::nullopt;
                set.push_back({ *c, *c });
                eat('|');
            }
        }
        if (peek() == 'p' || peek() == 'P')
            return std::nullopt;
        // Puts the backslash back, because parse_class_set_character expects to see it to treat
        // the next character as an escape.
        --m_pos;
    }
    auto const c = parse_class_set_character();
    if (!c)
        return std::nullopt;
    single = true;
    single_code_point = *c;
    return maybe_fold({ { *c, *c } });
}

std::optional<char32_t> Parser::parse_class_set_character()
{
    if (at_end())
        return std::nullopt;
    char const c = peek();
    if (c == '\\') {
        ++m_pos;
        return parse_character_escape(true);
    }
    if (is_class_set_syntax_character(c))
        return std::nullopt;
    if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c)
        return std::nullopt;
    auto const decoded = decode_utf8(m_source, m_pos);
    m_pos += decoded.length;
    return decoded.code_point;
}

// Whether the node can match without consuming input; emit uses this to decide if a loop needs a
// progress check. A back-reference counts as nullable because its group may be empty or unset.
bool is_nullable(Node const& node)
{
    switch (node.kind) {
    case NodeKind::Empty:
    case NodeKind::Assertion:
    case NodeKind::Lookahead:
    case NodeKind::Backreference:
        return true;
    case NodeKind::Char:
    case NodeKind::Any:
    case NodeKind::Class:
        return false;
    case NodeKind::Sequence:
        return std::all_of(
            node.children.begin(), node.children.end(), [](auto const& child) { return is_nullable(*child); });
    case NodeKind::Alternation:
        return std::any_of(
            node.children.begin(), node.children.end(), [](auto const& child) { return is_nullable(*child); });
    case NodeKind::Group:
        return is_nullable(*node.children[0]);
    case NodeKind::Repeat:
        return node.min == 0 || is_nullable(*node.children[0]);
    }
    return true;
}

// Unwraps non-capturing groups and one-element sequences.
Node const& unwrap(Node const& node)
{
    if ((node.kind == NodeKind::Group && node.capture == 0)
        || (node.kind == NodeKind::Sequence && node.children.size() == 1))
        return unwrap(*node.children[0]);
    return node;
}

// Writes the program in one pass over the tree. Jump targets that are not known yet are filled in
// after the code they skip. emit() returns false once the program is full, and the partly written
// program must then be dropped.
class CodeGenerator {
public:
    CodeGenerator(RegexpProgram& program)
        : m_program(program)
    {
    }

    bool emit(Node const& node);

private:
    std::uint32_t here() const { return static_cast<std::uint32_t>(m_program.instructions.size()); }
    bool add(RegexpOp op, std::uint32_t x = 0, std::uint32_t y = 0)
    {
        if (m_program.instructions.size() >= max_program_size)
            return false;
        m_program.instructions.push_back({ op, x, y });
        return true;
    }
    bool emit_iteration(Node const& repeat, bool check_progress);

    RegexpProgram& m_program;
};

// Emits one pass of a loop body. Captures inside the body are cleared first, so groups report the
// last iteration alone: "(?:(a)|b)*" on "ab" leaves group 1 unset. With `check_progress` the body
// is put between SetMark and CheckProgress, which share a register used by no other iteration.
bool CodeGenerator::emit_iteration(Node const& repeat, bool check_progress)
{
    Node const& body = *repeat.children[0];
    std::uint32_t mark = 0;
    if (check_progress) {
        mark = m_program.register_count++;
        if (!add(RegexpOp::SetMark, mark))
            return false;
    }
    if (repeat.end_group > repeat.first_group && !add(RegexpOp::ClearCaptures, repeat.first_group, repeat.end_group))
        return false;
    if (!emit(body))
        return false;
    return !check_progress || add(RegexpOp::CheckProgress, mark);
}

bool CodeGenerator::emit(Node const& node)
{
    switch (node.kind) {
    case NodeKind::Empty:
        return true;
    case NodeKind::Char:
        return add(RegexpOp::Char, m_program.ignore_case ? fold_case(node.code_point) : node.code_point);
    case NodeKind::Any:
        return add(RegexpOp::Any);
    case NodeKind::Class:
        // Each unrolled copy stores its own set, so "[a-z]{3}" adds three entries to `classes`.
        m_program.classes.push_back(node.set);
        return add(RegexpOp::Class, static_cast<std::uint32_t>(m_program.classes.size() - 1));
    case NodeKind::Sequence:
        for (auto const& child : node.children) {
            if (!emit(*child))
                return false;
        }
        return true;
    // For "a|b|c" this gives 0 Split 1,3; 1 a; 2 Jump 7; 3 Split 4,6; 4 b; 5 Jump 7; 6 c. The
    // first target of a Split is the preferred one, which keeps the alternatives in source order.
    case NodeKind::Alternation: {
        std::vector<std::uint32_t> jumps_to_end;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            bool const last = i + 1 == node.children.size();
            std::uint32_t split = 0;
            if (!last) {
                split = here();
                if (!add(RegexpOp::Split, split + 1, 0))
                    return false;
            }
            if (!emit(*node.children[i]))
                return false;
            if (!last) {
                jumps_to_end.push_back(here());
                if (!add(RegexpOp::Jump))
                    return false;
                // Written through the index: the instruction vector may have been reallocated
                // while the alternative was emitted, so a reference taken earlier could dangle.
                m_program.instructions[split].y = here();
            }
        }
        for (auto jump : jumps_to_end)
            m_program.instructions[jump].x = here();
        return true;
    }
    case NodeKind::Group:
        // Group n uses save slots 2n and 2n + 1 for its start and end, so group 3 has 6 and 7.
        if (node.capture && !add(RegexpOp::Save, 2 * node.capture))
            return false;
        if (!emit(*node.children[0]))
            return false;
        return !node.capture || add(RegexpOp::Save, 2 * node.capture + 1);
    case NodeKind::Assertion:
        return add(node.assertion);
    case NodeKind::Lookahead: {
        std::uint32_t const start = here();
        if (!add(RegexpOp::Lookahead, 0, node.negative ? 1 : 0) || !emit(*node.children[0]) || !add(RegexpOp::SubMatch))
            return false;
        // The body ends with SubMatch, and `x` points just behind it, where matching goes on
        // outside the lookahead.
        m_program.instructions[start].x = here();
        return true;
    }
    case NodeKind::Backreference:
        return add(RegexpOp::Backreference, node.capture);
    case NodeKind::Repeat: {
        Node const& body = unwrap(*node.children[0]);
        // (?:X*)* and (?:X*)+ match what X* matches, in the same order, when X captures nothing;
        // the generated "((?:.*)*)" then needs no progress check and stays memoizable.
        if (node.unbounded && node.min <= 1 && body.kind == NodeKind::Repeat && body.unbounded && body.min == 0
            && body.greedy == node.greedy && body.end_group == body.first_group && node.end_group == node.first_group) {
            return emit(body);
        }
        bool const nullable = is_nullable(*node.children[0]);
        // The required iterations carry no progress check: they may match the empty string, as
        // ECMAScript checks for progress only once the minimum has been met.
        for (std::uint32_t i = 0; i < node.min; ++i) {
            if (!emit_iteration(node, false))
                return false;
        }
        // A greedy loop over one character backtracks by stepping back, with one frame in all.
        bool const single_character
            = body.kind == NodeKind::Char || body.kind == NodeKind::Any || body.kind == NodeKind::Class;
        // The one-character instruction directly after GreedyStar is its operand, so "a+" becomes
        // Char, GreedyStar, Char. Such a body consumes input each time and holds no captures, so
        // it needs neither a progress check nor ClearCaptures.
        if (node.unbounded && node.greedy && single_character)
            return add(RegexpOp::GreedyStar) && emit(body);
        if (node.unbounded) {
            std::uint32_t const loop = here();
            if (!add(RegexpOp::Split))
                return false;
            if (!emit_iteration(node, nullable) || !add(RegexpOp::Jump, loop))
                return false;
            // Taken only now, since emitting the body may move the instructions. A greedy loop
            // prefers the body and a lazy one the exit: "a+?" gives 0 a; 1 Split 4,2; 2 a; 3 Jump
            // 1.
            auto& split = m_program.instructions[loop];
            split.x = node.greedy ? loop + 1 : here();
            split.y = node.greedy ? here() : loop + 1;
            return true;
        }
        // Each optional iteration gets its own Split, and all of them leave to the same end:
        // "a{2,4}" gives 0 a; 1 a; 2 Split 3,6; 3 a; 4 Split 5,6; 5 a.
        std::vector<std::uint32_t> splits;
        for (std::uint32_t i = node.min; i < node.max; ++i) {
            splits.push_back(here());
            if (!add(RegexpOp::Split) || !emit_iteration(node, nullable))
                return false;
        }
        for (auto split_index : splits) {
            auto& split = m_program.instructions[split_index];
            split.x = node.greedy ? split_index + 1 : here();
            split.y = node.greedy ? here() : split_index + 1;
        }
        return true;
    }
    }
    return false;
}

} // namespace

// Binary search in a normalized set. The only range that can hold `c` is the last one starting at
// or before it. For "_" in {0-9, a-z} that is 0-9, which ends too early, so the answer is no.
bool set_contains(CodePointSet const& set, char32_t c)
{
    auto it = std::upper_bound(
        set.begin(), set.end(), c, [](char32_t value, CodePointRange const& range) { return value < range.first; });
    if (it == set.begin())
        return false;
    --it;
    return c <= it->last;
}

// Parses the source, generates the code, then derives the two flags from the finished
// instructions. Nothing is returned if either step fails.
std::optional<RegexpProgram> compile_regexp_program(std::string_view source, bool ignore_case)
{
    Parser parser(source, ignore_case);
    auto root = parser.parse();
    if (!root)
        return std::nullopt;
    RegexpProgram program;
    program.ignore_case = ignore_case;
    program.group_count = parser.group_count();
    CodeGenerator generator(program);
    // A program that is exactly full is refused as well, which leaves room for the final Match
    // within max_program_size.
    if (!generator.emit(*root) || program.instructions.size() >= max_program_size)
        return std::nullopt;
    program.instructions.push_back({ RegexpOp::Match });
    // Instruction 0 is on every path, so an AssertStart there holds for the whole pattern. "^a"
    // and "(?:^a)" qualify; "^a|b" begins with a Split and "(^a)" with a Save, so they do not.
    program.anchored = !program.instructions.empty() && program.instructions[0].op == RegexpOp::AssertStart;
    // With these instructions the outcome from a given instruction and position also depends on
    // captures, marks or an enclosing lookahead, so a remembered failure could be wrong the next
    // time that state is reached.
    program.can_memoize
        = std::none_of(program.instructions.begin(), program.instructions.end(), [](auto const& instruction) {
              return instruction.op == RegexpOp::Backreference || instruction.op == RegexpOp::Lookahead
                  || instruction.op == RegexpOp::CheckProgress;
          });
    return program;
}

} // namespace qf::url::pattern
