// Encoding and decoding replay files; the layout is described in the header.
#include "game/replay_file.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace nyrel {
namespace {

// CRC-32 (the polynomial of zip and PNG), by a table built at compile time.
constexpr std::array<std::uint32_t, 256> CRC_TABLE = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Eight steps work one byte into the remainder, low bit first: where a 1 bit falls out,
        // the bit-reversed polynomial is xored in. crc32() can then take a whole byte per lookup.
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    // The low byte of the remainder, mixed with the next input byte, picks the table entry, and
    // the other three bytes move down. Starting from all ones makes leading zero bytes count; with
    // the final inversion, empty input gives 0.
    for (const char byte : bytes) c = CRC_TABLE[(c ^ static_cast<std::uint8_t>(byte)) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

namespace {

constexpr std::string_view MAGIC = "NYRP";

// Head bytes of an entry.
constexpr std::uint8_t FULL = 0x80;
// A compact head is the held keys themselves, below 0x80, and a full head with all its flag bits
// set is 0x8f. The marks have to stay above that, because read_body() takes every head below
// RESUME as frames.
constexpr std::uint8_t RESUME = 0x90;
constexpr std::uint8_t NEW_HANDLING = 0xa0;
// Fields of a full Frames head.
constexpr std::uint8_t DT_MASK = 0x03;
// The dt has the same bits as in the Frames entry before, and nothing is stored for it. The value
// 3, left over in these two bits, is refused by read_frames().
constexpr std::uint8_t DT_SAME = 0;
constexpr std::uint8_t DT_TICKS = 1;
constexpr std::uint8_t DT_FLOAT = 2;
constexpr std::uint8_t COUNTDOWN = 0x04;
// Set when the pressed keys differ from the newly held ones; a byte with them then follows the
// held byte.
constexpr std::uint8_t PRESSED = 0x08;

// What the first entry is written against.
constexpr std::uint32_t FIRST_TICKS = 80;

constexpr std::uint8_t IN_PLAY = 0;
constexpr std::uint8_t ENDED = 1;

// --- writing ------------------------------------------------------------------

void put_byte(std::string& out, std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

// Seven bits to a byte, lowest first, with the top bit set on all but the last byte. 300 (0x12c)
// goes out as 0xac, 0x02, and 0 still takes one byte. This is the shortest form, which
// Reader::varint() insists on.
void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        put_byte(out, static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    put_byte(out, static_cast<std::uint8_t>(value));
}

void put_u32(std::string& out, std::uint32_t value) {
    // Low byte first by shifting, so the bytes do not depend on the byte order of the machine.
    for (int shift = 0; shift < 32; shift += 8) put_byte(out, static_cast<std::uint8_t>(value >> shift));
}

// Stores the bits of the float, not a rounded number, so that playback gets exactly the recorded
// value.
void put_float(std::string& out, float value) { put_u32(out, std::bit_cast<std::uint32_t>(value)); }

void put_handling(std::string& out, const Handling& handling) {
    // The flag and the three floats have no tags: read_handling() must take them in this same
    // order.
    put_byte(out, handling.charge_ready ? 1 : 0);
    put_float(out, handling.repeat_delay);
    put_float(out, handling.repeat_interval);
    put_float(out, handling.soft_drop);
}

// What the compact form of a Frames entry takes from the entry before.
struct Before {
    // Nothing is held before the first entry, so whatever that entry holds counts as fresh.
    std::uint8_t held = 0;
    // Kept as bits because == on floats takes 0.0 and -0.0 as equal and fails to match a NaN with
    // itself. A first frame whose dt is tick_time(80) can already be compact.
    std::uint32_t dt_bits = std::bit_cast<std::uint32_t>(tick_time(FIRST_TICKS));
    bool countdown = false;

    // The keys held now that were not held before: with 0x01 before and 0x03 now, the result is
    // 0x02.
    std::uint8_t fresh(std::uint8_t held_now) const { return static_cast<std::uint8_t>(held_now & ~held); }
    void follow(const RunFrame& frame) {
        held = frame.held;
        dt_bits = std::bit_cast<std::uint32_t>(frame.dt);
        countdown = frame.countdown;
    }
};

// Writes the Frames entry at `at`, and where it is a fresh press of one
// frame and the entry after it the frames the press is then held for, that
// one too, as one compact entry. Returns the entry after those written.
std::size_t put_frames(std::string& out, const std::vector<ReplayEntry>& entries, std::size_t at, Before& before) {
    const ReplayEntry& entry = entries[at];
    const RunFrame& frame = entry.frame;
    const std::uint32_t dt_bits = std::bit_cast<std::uint32_t>(frame.dt);
    const bool same_dt = dt_bits == before.dt_bits;
    const std::uint8_t fresh = before.fresh(frame.held);
    const bool edge = frame.pressed == fresh;
    // A compact entry of a fresh press is its frame and the frames it is
    // held for after it: a press of more than one frame is written in full.
    const bool compact =
        frame.held < FULL && edge && same_dt && frame.countdown == before.countdown && (fresh == 0 || entry.count == 1);
    // Must come after the comparisons above, which need the previous state. The entry merged below
    // has the same held keys, dt and countdown, so this one call covers both.
    before.follow(frame);
    if (compact) {
        std::uint32_t count = entry.count;
        std::size_t next = at + 1;
        const RunFrame held_on{frame.held, 0, frame.dt, frame.countdown};
        // The press has a count of 1 here, so a neighbour below UINT32_MAX keeps the sum within 32
        // bits. The bits of dt are compared too, or a change from 0.0 to -0.0 would be lost. With
        // dt and countdown unchanged, a fresh 0x02 for one frame and then held for 4 becomes the
        // bytes 0x02, 0x05.
        if (fresh != 0 && next < entries.size() && entries[next].kind == EntryKind::Frames &&
            entries[next].frame == held_on && std::bit_cast<std::uint32_t>(entries[next].frame.dt) == dt_bits &&
            entries[next].count < UINT32_MAX) {
            count += entries[next].count;
            ++next;
        }
        put_byte(out, frame.held);
        put_varint(out, count);
        return next;
    }
    // Ticks are tried when dt has changed, and taken only if they turn back into the same bits;
    // otherwise the float itself is written.
    const std::optional<std::uint32_t> ticks = same_dt ? std::nullopt : whole_ticks(frame.dt);
    std::uint8_t head = FULL;
    head |= same_dt ? DT_SAME : ticks ? DT_TICKS : DT_FLOAT;
    if (frame.countdown) head |= COUNTDOWN;
    if (!edge) head |= PRESSED;
    // The order from here is head, held, pressed if flagged, dt if changed, count. read_frames()
    // depends on it.
    put_byte(out, head);
    put_byte(out, frame.held);
    if (!edge) put_byte(out, frame.pressed);
    if (ticks) {
        put_varint(out, *ticks);
    } else if (!same_dt) {
        put_float(out, frame.dt);
    }
    put_varint(out, entry.count);
    return at + 1;
}

std::string encode_file(const Recording& recording, const ReplayResult* result) {
    std::string body;
    put_byte(body, result != nullptr ? ENDED : IN_PLAY);
    put_byte(body, static_cast<std::uint8_t>(recording.start.mode));
    put_varint(body, recording.start.seed);
    put_handling(body, recording.start.handling);
    put_varint(body, recording.start.program.size());
    body += recording.start.program;
    if (result != nullptr) {
        put_varint(body, result->score);
        put_varint(body, result->lines);
        put_varint(body, result->pieces);
        put_float(body, result->elapsed);
        put_byte(body, result->won ? 1 : 0);
        const auto ended_at = static_cast<std::uint64_t>(result->ended_at);
        // Folds the sign into the lowest bit, so that small negative times stay short too: 1
        // becomes 2, -1 becomes 1 and -2 becomes 3.
        put_varint(body, (ended_at << 1) ^ (result->ended_at < 0 ? ~std::uint64_t{0} : 0));
    }
    Before before;
    for (std::size_t at = 0; at < recording.entries.size();) {
        const ReplayEntry& entry = recording.entries[at];
        switch (entry.kind) {
        // put_frames() has already moved past the one or two entries it wrote, hence no ++at.
        // Marks leave `before` alone, here as in read_body(), so frames after a mark are still
        // written against the frames before it.
        case EntryKind::Frames: at = put_frames(body, recording.entries, at, before); continue;
        case EntryKind::Resume: put_byte(body, RESUME); break;
        case EntryKind::Handling:
            put_byte(body, NEW_HANDLING);
            put_handling(body, entry.handling);
            break;
        }
        ++at;
    }

    std::string out(MAGIC);
    put_varint(out, REPLAY_FORMAT);
    // The body's length stands ahead of it, which is why the body is built in a string of its own
    // first.
    put_varint(out, body.size());
    out += body;
    // The checksum covers all that precedes it, including the magic, version and length.
    put_u32(out, crc32(out));
    return out;
}

// --- reading ------------------------------------------------------------------

// Reads from a span of bytes; every read past the end fails.
struct Reader {
    std::string_view bytes;
    std::size_t at = 0;

    std::size_t left() const { return bytes.size() - at; }

    std::optional<std::uint8_t> byte() {
        if (at >= bytes.size()) return std::nullopt;
        return static_cast<std::uint8_t>(bytes[at++]);
    }

    // A varint of at most 64 bits, in its shortest form.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::optional<std::uint8_t> next = byte();
            if (!next) return std::nullopt;
            const std::uint64_t bits = *next & 0x7fu;
            // The tenth byte has room for just one bit, since nine bytes already hold 63; more
            // would overflow 64 bits.
            if (shift == 63 && bits > 1) return std::nullopt;
            value |= bits << shift;
            if ((*next & 0x80u) == 0) {
                if (*next == 0 && shift > 0) return std::nullopt;  // a longer form than needed
                return value;
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> u32() {
        // Tested up front so that the four byte() results below can be dereferenced without a
        // check.
        if (left() < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{*byte()} << shift;
        return value;
    }

    std::optional<float> real() {
        const std::optional<std::uint32_t> bits = u32();
        if (!bits) return std::nullopt;
        return std::bit_cast<float>(*bits);
    }

    std::optional<bool> flag() {
        const std::optional<std::uint8_t> value = byte();
        if (!value || *value > 1) return std::nullopt;
        return *value == 1;
    }
};

std::optional<std::uint32_t> varint32(Reader& in) {
    const std::optional<std::uint64_t> value = in.varint();
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<Handling> read_handling(Reader& in) {
    Handling handling;
    const std::optional<bool> charge = in.flag();
    const std::optional<float> delay = in.real();
    const std::optional<float> interval = in.real();
    const std::optional<float> soft = in.real();
    // One test serves all four reads: if one failed, whatever the later ones returned is dropped
    // with it.
    if (!charge || !delay || !interval || !soft) return std::nullopt;
    handling.charge_ready = *charge;
    handling.repeat_delay = *delay;
    handling.repeat_interval = *interval;
    handling.soft_drop = *soft;
    return handling;
}

// Reads a Frames entry, which a compact fresh press of more than one frame
// makes two: its frame, and the frames it is held for.
bool read_frames(Reader& in, std::uint8_t head, Before& before, std::vector<ReplayEntry>& entries,
                 std::uint64_t& frames) {
    ReplayEntry entry;
    RunFrame& frame = entry.frame;
    if (head < FULL) {
        frame.held = head;
        // A compact entry stores no pressed keys: they are worked out from the held keys of the
        // entry before, as the writer did.
        frame.pressed = before.fresh(head);
        frame.dt = std::bit_cast<float>(before.dt_bits);
        frame.countdown = before.countdown;
    } else {
        const std::optional<std::uint8_t> held = in.byte();
        if (!held) return false;
        frame.held = *held;
        // Stands unless the PRESSED flag brings a byte that replaces it.
        frame.pressed = before.fresh(*held);
        if ((head & PRESSED) != 0) {
            const std::optional<std::uint8_t> pressed = in.byte();
            if (!pressed) return false;
            frame.pressed = *pressed;
        }
        frame.countdown = (head & COUNTDOWN) != 0;
        switch (head & DT_MASK) {
        case DT_SAME: frame.dt = std::bit_cast<float>(before.dt_bits); break;
        case DT_TICKS: {
            const std::optional<std::uint64_t> ticks = in.varint();
            // The limit is tested on the 64-bit value, before the cast to 32 bits could cut it
            // down.
            if (!ticks || *ticks > MOST_TICKS) return false;
            frame.dt = tick_time(static_cast<std::uint32_t>(*ticks));
            break;
        }
        case DT_FLOAT: {
            const std::optional<float> dt = in.real();
            if (!dt) return false;
            frame.dt = *dt;
            break;
        }
        default: return false;
        }
    }
    // Bits outside the known keys are refused, whichever form of entry they came in.
    if (((frame.held | frame.pressed) & ~keys::ALL) != 0) return false;
    const std::optional<std::uint32_t> count = varint32(in);
    if (!count || *count == 0) return false;
    // Summed over all entries in 64 bits and tested after each one, so a few bytes with huge
    // counts cannot stand for an endless run.
    frames += *count;
    if (frames > REPLAY_MAX_FRAMES) return false;
    entry.kind = EntryKind::Frames;
    entry.count = *count;
    before.follow(frame);
    // Undoes the merge in put_frames(): head 0x02 as a fresh press with count 5 becomes one frame
    // with 0x02 pressed, then 4 frames with it held and nothing pressed. A full entry is not
    // split, whatever its count.
    const bool split = head < FULL && frame.pressed != 0 && *count > 1;
    // A split adds two entries, so both must fit under the limit before either is pushed.
    if (entries.size() + (split ? 2 : 1) > REPLAY_MAX_ENTRIES) return false;
    if (split) {
        entry.count = 1;
        entries.push_back(entry);
        entry.frame.pressed = 0;
        entry.count = *count - 1;
    }
    entries.push_back(entry);
    return true;
}

// The body, whose bytes are all there and checked: any fault in it is damage.
std::optional<Replay> read_body(std::string_view bytes, bool& ended) {
    Reader in{bytes};
    Replay replay;
    ReplayStart& start = replay.recording.start;

    const std::optional<std::uint8_t> state = in.byte();
    const std::optional<std::uint8_t> mode = in.byte();
    if (!state || *state > ENDED || !mode || *mode >= MODE_COUNT) return std::nullopt;
    ended = *state == ENDED;
    start.mode = static_cast<Mode>(*mode);
    const std::optional<std::uint64_t> seed = in.varint();
    // Without a seed the handling is not read, so the test below covers both.
    const std::optional<Handling> handling = seed ? read_handling(in) : std::nullopt;
    if (!handling) return std::nullopt;
    start.seed = *seed;
    start.handling = *handling;
    const std::optional<std::uint64_t> length = in.varint();
    // The length is checked against the bytes left before it is used to cut out the text and move
    // on.
    if (!length || *length > REPLAY_MAX_PROGRAM || *length > in.left()) return std::nullopt;
    start.program.assign(bytes.substr(in.at, static_cast<std::size_t>(*length)));
    in.at += static_cast<std::size_t>(*length);

    if (ended) {
        ReplayResult& result = replay.result;
        const std::optional<std::uint32_t> score = varint32(in);
        const std::optional<std::uint32_t> lines = varint32(in);
        const std::optional<std::uint32_t> pieces = varint32(in);
        const std::optional<float> elapsed = in.real();
        const std::optional<bool> won = in.flag();
        const std::optional<std::uint64_t> ended_at = in.varint();
        if (!score || !lines || !pieces || !elapsed || !won || !ended_at) return std::nullopt;
        result.score = *score;
        result.lines = *lines;
        result.pieces = *pieces;
        result.elapsed = *elapsed;
        result.won = *won;
        // Reverses the folding done in encode_file(): an odd value is xored with all ones, so 3
        // gives 1 and then -2, while 2 gives 1.
        result.ended_at = static_cast<std::int64_t>((*ended_at >> 1) ^ (0 - (*ended_at & 1)));
    }

    std::vector<ReplayEntry>& entries = replay.recording.entries;
    Before before;
    std::uint64_t frames = 0;
    while (in.left() > 0) {
        const std::uint8_t head = *in.byte();
        if (head < RESUME) {
            if (!read_frames(in, head, before, entries, frames)) return std::nullopt;
            continue;
        }
        // For the marks, which add one entry each; read_frames() makes its own check.
        if (entries.size() == REPLAY_MAX_ENTRIES) return std::nullopt;
        if (head == RESUME) {
            entries.push_back({EntryKind::Resume, {}, 0, {}});
        } else if (head == NEW_HANDLING) {
            const std::optional<Handling> next = read_handling(in);
            if (!next) return std::nullopt;
            entries.push_back({EntryKind::Handling, {}, 0, *next});
        } else {
            return std::nullopt;
        }
    }
    return replay;
}

// The checks of the frame around the body, then the body.
struct Decoded {
    std::optional<Replay> replay;
    bool ended = false;
    // The default lets decode_file() return early for damage without setting it. It stays in place
    // on success too, so the fault has meaning only when `replay` is empty.
    ReplayFault fault = ReplayFault::Damaged;
};

Decoded decode_file(std::string_view bytes) {
    Decoded out;
    if (bytes.size() < MAGIC.size()) {
        // Fewer bytes than the magic may still be the start of a replay: "NY" or no bytes at all
        // is cut short, "NX" is not a replay.
        out.fault = MAGIC.starts_with(bytes) ? ReplayFault::CutShort : ReplayFault::NotReplay;
        return out;
    }
    if (!bytes.starts_with(MAGIC)) {
        out.fault = ReplayFault::NotReplay;
        return out;
    }
    Reader in{bytes, MAGIC.size()};
    // A varint that runs to the end of the bytes is cut short; one that
    // cannot be a varint at all is damage.
    auto header_varint = [&in, &out]() -> std::optional<std::uint64_t> {
        const std::size_t from = in.at;
        const std::optional<std::uint64_t> value = in.varint();
        if (!value) {
            bool open = true;
            for (std::size_t i = from; i < in.bytes.size() && open; ++i) {
                open = (static_cast<std::uint8_t>(in.bytes[i]) & 0x80u) != 0;
            }
            // Cut short means that every byte up to the end asks for another and there are fewer
            // than ten, the most a varint can have. No bytes at all counts as well.
            out.fault = open && in.bytes.size() - from < 10 ? ReplayFault::CutShort : ReplayFault::Damaged;
        }
        return value;
    };
    const std::optional<std::uint64_t> version = header_varint();
    if (!version) return out;
    if (*version == 0) return out;
    // Decided before the length and checksum are looked at, since a newer format need not keep
    // this layout.
    if (*version > REPLAY_FORMAT) {
        out.fault = ReplayFault::NewerFormat;
        return out;
    }
    const std::optional<std::uint64_t> length = header_varint();
    if (!length) return out;
    if (*length > REPLAY_MAX_BODY) return out;
    // The 4 is the checksum. With the test below, exactly the body and those four bytes remain, so
    // the u32() read further down has its bytes.
    if (in.left() < *length + 4) {
        out.fault = ReplayFault::CutShort;
        return out;
    }
    if (in.left() > *length + 4) return out;  // bytes after the checksum
    const auto body_length = static_cast<std::size_t>(*length);
    // From the first byte of the file to the end of the body, the same span that encode_file()
    // sums.
    const std::string_view checked = bytes.substr(0, in.at + body_length);
    Reader sum{bytes, checked.size()};
    if (*sum.u32() != crc32(checked)) return out;
    out.replay = read_body(bytes.substr(in.at, body_length), out.ended);
    return out;
}

}  // namespace

float tick_time(std::uint32_t ticks) {
    // Divided in double, which holds every 32-bit count exactly, and rounded to float once at the
    // end.
    return static_cast<float>(static_cast<double>(ticks) / static_cast<double>(TICKS_PER_SECOND));
}

std::optional<std::uint32_t> whole_ticks(float dt) {
    const double ticks = static_cast<double>(dt) * TICKS_PER_SECOND;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
    if (!(ticks >= 0.0 && ticks <= MOST_TICKS)) return std::nullopt;
    const auto count = static_cast<std::uint32_t>(std::lround(ticks));
    // The rounded count is good only if it gives back the same bits. -0.0 rounds to 0 ticks, which
    // gives 0.0, so it is refused and the writer stores the float.
    if (std::bit_cast<std::uint32_t>(tick_time(count)) != std::bit_cast<std::uint32_t>(dt)) return std::nullopt;
    return count;
}

const char* describe(ReplayFault fault) {
    switch (fault) {
    case ReplayFault::Damaged: return "damaged";
    case ReplayFault::CutShort: return "cut short";
    case ReplayFault::NewerFormat: return "newer format";
    case ReplayFault::NotReplay: return "not a replay";
    case ReplayFault::InPlay: return "a run still in play";
    }
    // Reached only by a value outside the enumerators.
    return "damaged";
}

std::string encode(const Replay& replay) { return encode_file(replay.recording, &replay.result); }

// The null result marks the file as a run in play and leaves the numbers out.
std::string encode(const Recording& recording) { return encode_file(recording, nullptr); }

DecodedReplay decode_replay(std::string_view bytes) {
    Decoded decoded = decode_file(bytes);
    DecodedReplay out;
    out.fault = decoded.fault;
    // An intact file of an unfinished run has no result to give, so it is reported as a fault
    // here, while decode_recording() accepts it.
    if (decoded.replay && !decoded.ended) {
        out.fault = ReplayFault::InPlay;
    } else if (decoded.replay) {
        out.replay = std::move(decoded.replay);
    }
    return out;
}

DecodedRecording decode_recording(std::string_view bytes) {
    Decoded decoded = decode_file(bytes);
    DecodedRecording out;
    out.fault = decoded.fault;
    // Finished runs are taken as well as those in play; the result of a finished one is dropped.
    if (decoded.replay) out.recording = std::move(decoded.replay->recording);
    return out;
}

}  // namespace nyrel
