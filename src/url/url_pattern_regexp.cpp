/*
 * Runs compiled regular expressions over UTF-8 input with a backtracking machine. Each exec call
 * builds a new Matcher, which tries start positions from left to right and returns the byte spans
 * of the capture groups. One stack holds both the choices still open and the old values of
 * overwritten slots and registers, so going back to a choice also restores the captures of that
 * moment. Work is bounded either by remembering visited states or by a step budget, and running
 * out of budget is reported as no match.
 */
#include "url/url_pattern_regexp.h"

#include "url/url_pattern_regexp_program.h"
#include "url/url_pattern_unicode.h"

#include <cstdint>
#include <limits>

namespace qf::url::pattern {

namespace {

// Marks a slot without a position; a real position never exceeds the input length.
constexpr std::size_t unset = std::numeric_limits<std::size_t>::max();
// Programs that cannot remember failed states may backtrack exponentially, as in JavaScript;
// past this many steps (plus a share per input byte) the attempt counts as no match.
constexpr std::uint64_t base_step_budget = 2'000'000;
constexpr std::uint64_t step_budget_per_byte = 4;
// 2^28 bits are 32 MiB; a larger state table is not allocated and the step budget applies instead.
constexpr std::uint64_t max_memo_bits = std::uint64_t { 1 } << 28;

// Branch frames are choices to resume from, undo frames are values to put back. Their order on the
// stack matters, since everything above a branch happened after it was taken.
struct Frame {
    enum class Kind : std::uint8_t { Branch, StarBranch, UndoSlot, UndoRegister };
    Kind kind;
    std::uint32_t index; // pc, slot or register
    std::size_t value; // position or previous value
    std::size_t star_start { 0 }; // StarBranch: the loop may give back characters down to here
};

// One exec: the backtracking machine over a program and an input.
class Matcher {
public:
    // Group g keeps its start in slot 2g and its end in slot 2g + 1.
    Matcher(RegexpProgram const& program, std::string_view input)
        : m_program(program)
        , m_input(input)
        , m_slots(2 * (program.group_count + 1), unset)
        , m_registers(program.register_count, unset)
    {
        // Positions run from 0 to the input length inclusive, hence the + 1. Ten instructions over
        // 100 bytes make 1010 states, which round up to 16 words. Each state is executed at most
        // once then, so no budget is needed.
        std::uint64_t const states = std::uint64_t { program.instructions.size() } * (input.size() + 1);
        if (program.can_memoize && states <= max_memo_bits) {
            m_visited.assign(static_cast<std::size_t>((states + 63) / 64), 0);
            m_budget = std::numeric_limits<std::uint64_t>::max();
        } else {
            m_budget = base_step_budget + step_budget_per_byte * input.size();
        }
    }

    std::optional<std::vector<std::optional<Regexp::Span>>> exec();

private:
    bool run(std::uint32_t pc, std::size_t position, std::size_t& end);
    bool backtrack(std::size_t base, std::uint32_t& pc, std::size_t& position);
    void unwind(std::size_t base);
    // The old value goes on the stack first, so each slot change can be undone.
    void set_slot(std::uint32_t slot, std::size_t value)
    {
        m_stack.push_back({ Frame::Kind::UndoSlot, slot, m_slots[slot] });
        m_slots[slot] = value;
    }
    // Records the state; false when it was recorded before (and so has failed already).
    bool mark_visited(std::uint32_t pc, std::size_t position)
    {
        // Each instruction owns a row of length + 1 bits: with 4 input bytes, pc 2 and position 3
        // give 2 * 5 + 3 = 13. This is valid only where the outcome depends on pc and position
        // alone, which can_memoize has to vouch for.
        std::size_t const state = pc * (m_input.size() + 1) + position;
        std::uint64_t const bit = std::uint64_t { 1 } << (state % 64);
        if (m_visited[state / 64] & bit)
            return false;
        m_visited[state / 64] |= bit;
        return true;
    }
    char32_t canonical(char32_t c) const { return m_program.ignore_case ? fold_case(c) : c; }
    // Whether the one-character instruction matches at `position` (< input length).
    bool matches_one(RegexpInstruction const& instruction, std::size_t position) const
    {
        auto const decoded = decode_utf8(m_input, position);
        if (instruction.op == RegexpOp::Any)
            return !is_line_terminator(decoded.code_point);
        // Only the input is folded here, so with ignore_case the program's literals and sets must
        // already hold folded characters.
        char32_t const c = canonical(decoded.code_point);
        if (instruction.op == RegexpOp::Char)
            return c == instruction.x;
        return set_contains(m_program.classes[instruction.x], c);
    }
    bool is_word_at(std::size_t position) const
    {
        return position < m_input.size() && is_word_character(canonical(decode_utf8(m_input, position).code_point));
    }
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the previous character.
    // After a two-byte character at position 2 it goes from 1 to 0 and decodes there.
    bool is_word_before(std::size_t position) const
    {
        if (position == 0)
            return false;
        std::size_t start = position - 1;
        while (start > 0 && (static_cast<unsigned char>(m_input[start]) & 0xC0u) == 0x80u)
            --start;
        return is_word_at(start);
    }

    RegexpProgram const& m_program;
    std::string_view m_input;
    std::vector<std::size_t> m_slots;
    std::vector<std::size_t> m_registers;
    std::vector<Frame> m_stack;
    std::vector<std::uint64_t> m_visited;
    std::uint64_t m_steps { 0 };
    std::uint64_t m_budget { 0 };
    bool m_exhausted { false };
};

// Drops open branches without resuming them. Newest records are undone first, so a slot written
// twice gets its oldest value back.
void Matcher::unwind(std::size_t base)
{
    while (m_stack.size() > base) {
        Frame const frame = m_stack.back();
        m_stack.pop_back();
        if (frame.kind == Frame::Kind::UndoSlot)
            m_slots[frame.index] = frame.value;
        else if (frame.kind == Frame::Kind::UndoRegister)
            m_registers[frame.index] = frame.value;
    }
}

// Pops to the newest branch above `base`, undoing what was done since; false when none is left.
bool Matcher::backtrack(std::size_t base, std::uint32_t& pc, std::size_t& position)
{
    while (m_stack.size() > base) {
        // Copied, because the pop ends the element's life and the push below may reuse its place.
        Frame const frame = m_stack.back();
        m_stack.pop_back();
        switch (frame.kind) {
        case Frame::Kind::Branch:
            pc = frame.index;
            position = frame.value;
            return true;
        case Frame::Kind::StarBranch: {
            // One frame stands for all shorter runs of the loop. For a* over "aaa" from 0 the
            // value is 3; successive calls resume at 2, 1 and 0, and nothing is pushed again once
            // the start is reached. The value is above star_start whenever a frame is pushed, so
            // the subtraction cannot wrap.
            std::size_t previous = frame.value - 1;
            while (previous > frame.star_start && (static_cast<unsigned char>(m_input[previous]) & 0xC0u) == 0x80u)
                --previous;
            if (previous > frame.star_start)
                m_stack.push_back({ Frame::Kind::StarBranch, frame.index, previous, frame.star_start });
            pc = frame.index;
            position = previous;
            return true;
        }
        case Frame::Kind::UndoSlot:
            m_slots[frame.index] = frame.value;
            break;
        case Frame::Kind::UndoRegister:
            m_registers[frame.index] = frame.value;
            break;
        }
    }
    return false;
}

// On success the frames above the entry level stay on the stack for the caller to handle, and end
// is set. On failure or exhaustion they are all undone and end is left alone.
bool Matcher::run(std::uint32_t pc, std::size_t position, std::size_t& end)
{
    // Nested runs share the stack; this level keeps them from consuming the branches of their
    // caller.
    std::size_t const base = m_stack.size();
    std::size_t const length = m_input.size();
    auto const& instructions = m_program.instructions;
    while (true) {
        bool ok = true;
        if (++m_steps > m_budget) {
            m_exhausted = true;
            unwind(base);
            return false;
        }
        // A state seen before counts as a failure and leads to backtracking.
        if (!m_visited.empty())
            ok = mark_visited(pc, position);
        if (ok) {
            auto const& instruction = instructions[pc];
            switch (instruction.op) {
            case RegexpOp::Char:
            case RegexpOp::Any:
            case RegexpOp::Class:
                ok = position < length && matches_one(instruction, position);
                if (ok) {
                    position += decode_utf8(m_input, position).length;
                    ++pc;
                }
                break;
            // The one-character body is at pc + 1 and the code after the loop at pc + 2. The
            // longest run is tried first.
            case RegexpOp::GreedyStar: {
                std::size_t const start = position;
                while (position < length && matches_one(instructions[pc + 1], position)) {
                    position += decode_utf8(m_input, position).length;
                    // Where an earlier pass of this loop already went, every longer run has
                    // been tried: stop there, so each position is scanned once per exec.
                    if (!m_visited.empty() && !mark_visited(pc, position))
                        break;
                }
                // The scanned bytes count as steps, or long runs would cost the budget almost
                // nothing.
                m_steps += position - start;
                if (position > start)
                    m_stack.push_back({ Frame::Kind::StarBranch, pc + 2, position, start });
                pc += 2;
                break;
            }
            case RegexpOp::Split:
                // x is tried first and y only after x fails, so their order decides whether a
                // choice is greedy or lazy.
                m_stack.push_back({ Frame::Kind::Branch, instruction.y, position });
                pc = instruction.x;
                break;
            case RegexpOp::Jump:
                pc = instruction.x;
                break;
            case RegexpOp::Save:
                set_slot(instruction.x, position);
                ++pc;
                break;
            case RegexpOp::ClearCaptures:
                // The group range is half open: x = 1 and y = 3 clear slots 2 to 5, which are
                // groups 1 and 2. Slots already unset are skipped to save undo frames.
                for (std::uint32_t slot = 2 * instruction.x; slot < 2 * instruction.y; ++slot) {
                    if (m_slots[slot] != unset)
                        set_slot(slot, unset);
                }
                ++pc;
                break;
            case RegexpOp::SetMark:
                m_stack.push_back({ Frame::Kind::UndoRegister, instruction.x, m_registers[instruction.x] });
                m_registers[instruction.x] = position;
                ++pc;
                break;
            case RegexpOp::CheckProgress:
                // Fails when nothing was consumed since the matching SetMark; a loop such as (a?)*
                // could otherwise repeat on empty text forever. Moving pc even on failure does no
                // harm, as backtrack overwrites it.
                ok = position != m_registers[instruction.x];
                ++pc;
                break;
            case RegexpOp::AssertStart:
                ok = position == 0;
                ++pc;
                break;
            case RegexpOp::AssertEnd:
                ok = position == length;
                ++pc;
                break;
            case RegexpOp::WordBoundary:
            case RegexpOp::NotWordBoundary: {
                // The input's edges count as non-word, so position 0 of "ab" is a boundary.
                bool const boundary = is_word_before(position) != is_word_at(position);
                ok = boundary == (instruction.op == RegexpOp::WordBoundary);
                ++pc;
                break;
            }
            case RegexpOp::Lookahead: {
                std::size_t const sub_base = m_stack.size();
                std::size_t sub_end = 0;
                // The body starts at pc + 1 and ends at SubMatch. Its end position is dropped
                // because a lookahead consumes nothing.
                bool const matched = run(pc + 1, position, sub_end);
                if (m_exhausted) {
                    unwind(base);
                    return false;
                }
                bool const negative = instruction.y != 0;
                if (matched && !negative) {
                    // Lookahead is atomic: drop its branches, keep its undo records.
                    std::size_t kept = sub_base;
                    // Keeping the undo records lets captures set in the lookahead survive, yet be
                    // restored if an earlier branch is resumed.
                    for (std::size_t i = sub_base; i < m_stack.size(); ++i) {
                        if (m_stack[i].kind != Frame::Kind::Branch && m_stack[i].kind != Frame::Kind::StarBranch)
                            m_stack[kept++] = m_stack[i];
                    }
                    m_stack.resize(kept);
                } else if (matched) {
                    // A negative lookahead whose body matched must leave no captures behind.
                    unwind(sub_base);
                }
                ok = matched != negative;
                pc = instruction.x;
                break;
            }
            case RegexpOp::Backreference: {
                std::size_t const start = m_slots[2 * instruction.x];
                std::size_t const stop = m_slots[2 * instruction.x + 1];
                ++pc;
                // A group that has not taken part matches the empty string.
                if (start == unset || stop == unset)
                    break;
                std::size_t i = start;
                std::size_t j = position;
                while (ok && i < stop) {
                    if (j >= length) {
                        ok = false;
                        break;
                    }
                    // Both sides advance by their own length, since characters equal after folding
                    // can differ in UTF-8 size.
                    auto const a = decode_utf8(m_input, i);
                    auto const b = decode_utf8(m_input, j);
                    ok = canonical(a.code_point) == canonical(b.code_point);
                    i += a.length;
                    j += b.length;
                }
                if (ok)
                    position = j;
                break;
            }
            case RegexpOp::SubMatch:
            case RegexpOp::Match:
                end = position;
                return true;
            }
        }
        if (!ok && !backtrack(base, pc, position))
            return false;
    }
}

// Searches for the first start that matches. Visited states and spent steps carry over between
// starts: a state that failed once fails from later starts too, and the budget covers the whole
// call. A failed run has already restored the slots.
std::optional<std::vector<std::optional<Regexp::Span>>> Matcher::exec()
{
    std::size_t start = 0;
    // The end of the input is a start as well, so an empty match can succeed there.
    while (start <= m_input.size()) {
        std::size_t end = 0;
        m_stack.clear();
        if (run(0, start, end)) {
            std::vector<std::optional<Regexp::Span>> groups;
            groups.reserve(m_program.group_count);
            for (std::uint32_t group = 1; group <= m_program.group_count; ++group) {
                std::size_t const group_start = m_slots[2 * group];
                std::size_t const group_end = m_slots[2 * group + 1];
                // A group that did not take part gives an empty optional, which differs from a
                // span of length zero. Group n is at index n - 1.
                if (group_start == unset || group_end == unset)
                    groups.emplace_back();
                else
                    groups.push_back(Regexp::Span { group_start, group_end });
            }
            return groups;
        }
        // An anchored program is tried at position 0 only.
        if (m_exhausted || m_program.anchored || start == m_input.size())
            break;
        // Steps by whole characters so that a start never falls inside one.
        start += decode_utf8(m_input, start).length;
    }
    return std::nullopt;
}

} // namespace

// Nothing when the source does not compile. Case handling is fixed here, since exec reads it from
// the program.
std::optional<Regexp> Regexp::compile(std::string_view source, bool ignore_case)
{
    auto program = compile_regexp_program(source, ignore_case);
    if (!program)
        return std::nullopt;
    return Regexp(std::make_shared<RegexpProgram const>(std::move(*program)));
}

// Finds a match anywhere in the input unless the pattern itself is anchored; the spans are byte
// offsets into it.
std::optional<std::vector<std::optional<Regexp::Span>>> Regexp::exec(std::string_view input) const
{
    return Matcher(*m_program, input).exec();
}

// Equals the number of entries in a successful exec result.
std::size_t Regexp::capture_count() const
{
    return m_program->group_count;
}

} // namespace qf::url::pattern
