// Fuzz target: a sequence of XMS calls through the program's XMS layer to
// the host's driver emulation, against a model of what every block holds.
// Every call must succeed exactly when its handles, offsets and length are
// good, fail with one of the codes its faults call for otherwise, and no
// move may touch a byte outside its two ranges; at the end every block reads
// back as the model has it and freeing them all gives the pool back whole.
//
// Input: a stream of operations, one byte each followed by its arguments.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "dos/dos.h"
#include "fuzz_support.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t POOL_KB = 512;
constexpr uint16_t BUFFER_BYTES = 8192;
constexpr int HANDLES = 32;

constexpr uint16_t BAD_SOURCE_HANDLE = 0xA3;
constexpr uint16_t BAD_SOURCE_OFFSET = 0xA4;
constexpr uint16_t BAD_DEST_HANDLE = 0xA5;
constexpr uint16_t BAD_DEST_OFFSET = 0xA6;
constexpr uint16_t BAD_LENGTH = 0xA7;
constexpr uint16_t OUT_OF_MEMORY = 0xA0;
constexpr uint16_t OUT_OF_HANDLES = 0xA1;
constexpr uint16_t BAD_HANDLE = 0xA2;

// A byte the model knows (0..255), or UNKNOWN before anything was written.
constexpr int16_t UNKNOWN = -1;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    uint32_t next(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<uint32_t>(at < size ? data[at++] : 0)
                     << (8 * i);
        }
        return value;
    }
    bool done() const {
        return at >= size;
    }
};

uint8_t *buffer = nullptr; // conventional memory, in the arena
std::map<uint16_t, std::vector<int16_t>> blocks;

uint32_t used_kb() {
    uint32_t total = 0;
    for (const auto &[handle, bytes] : blocks) {
        total += static_cast<uint32_t>(bytes.size() / 1024);
    }
    return total;
}

// A handle to use: one of the model's blocks, or another number. Never 0,
// which names conventional memory, where a move could overwrite the arena.
uint16_t pick_handle(Reader &in) {
    uint32_t choice = in.next(1);
    if ((choice & 0x80) != 0 || blocks.empty()) {
        return static_cast<uint16_t>(1 + in.next(2) % 0xFFFF);
    }
    auto place = blocks.begin();
    std::advance(place, choice % blocks.size());
    return place->first;
}

// An offset into a block of `size` bytes: mostly inside or just past it.
uint32_t pick_offset(Reader &in, size_t size) {
    uint32_t raw = in.next(4);
    if ((raw & 0x80000000u) != 0) {
        return raw & 0x7FFFFFFFu;
    }
    return raw % static_cast<uint32_t>(size + 3);
}

// A move between the block and the conventional buffer (or a place outside
// the arena when `wild`), in either direction.
void move(Reader &in, bool to_block, bool wild) {
    uint16_t handle = pick_handle(in);
    auto block = blocks.find(handle);
    size_t block_size = block == blocks.end() ? 0 : block->second.size();
    uint32_t offset = pick_offset(in, block_size);
    uint32_t length = in.next(2) % (BUFFER_BYTES + 2);
    uint32_t conventional = in.next(2) % BUFFER_BYTES;
    if (conventional + length > BUFFER_BYTES) {
        conventional = BUFFER_BYTES - std::min<uint32_t>(length, BUFFER_BYTES);
    }
    uint32_t address = wild ? 0xFFFF0000u | (in.next(2) & 0xFFF0)
                            : dos_real_address(buffer + conventional);
    if (to_block) {
        uint8_t seed = static_cast<uint8_t>(in.next(1));
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
            buffer[i] = static_cast<uint8_t>(seed + i * 7);
        }
    } else {
        std::memset(buffer, 0x5A, BUFFER_BYTES);
    }
    std::vector<uint8_t> before(buffer, buffer + BUFFER_BYTES);

    uint16_t code = to_block
                        ? xms_move_to_emb(handle, offset, address, length)
                        : xms_move_from_emb(handle, offset, address, length);

    bool odd = (length & 1) != 0;
    bool bad_handle = block == blocks.end();
    bool bad_offset = !bad_handle && offset > block_size;
    bool bad_end = !bad_handle && !bad_offset && offset + length > block_size;
    bool good = !odd && !bad_handle && !bad_offset && !bad_end && !wild;
    FUZZ_CHECK((code == 0) == good,
               "move %s handle %u offset %u length %u%s: code %02X",
               to_block ? "to" : "from", handle, offset, length,
               wild ? " wild" : "", code);
    uint16_t block_handle_code = to_block ? BAD_DEST_HANDLE : BAD_SOURCE_HANDLE;
    uint16_t block_offset_code = to_block ? BAD_DEST_OFFSET : BAD_SOURCE_OFFSET;
    uint16_t memory_offset_code =
        to_block ? BAD_SOURCE_OFFSET : BAD_DEST_OFFSET;
    if (!good) {
        std::vector<uint16_t> allowed;
        if (odd) {
            allowed.push_back(BAD_LENGTH);
        }
        if (bad_handle) {
            allowed.push_back(block_handle_code);
        }
        if (bad_offset) {
            allowed.push_back(block_offset_code);
        }
        if (bad_end) {
            allowed.push_back(BAD_LENGTH);
        }
        if (wild) {
            allowed.push_back(memory_offset_code);
            allowed.push_back(BAD_LENGTH);
        }
        FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), code) !=
                       allowed.end(),
                   "error %02X is none of the move's faults", code);
        FUZZ_CHECK(xms_last_error() == code, "last error %02X, not %02X",
                   xms_last_error(), code);
        FUZZ_CHECK(std::equal(before.begin(), before.end(), buffer),
                   "a refused move changed conventional memory");
        return;
    }
    std::vector<int16_t> &bytes = block->second;
    if (to_block) {
        for (uint32_t i = 0; i < length; ++i) {
            bytes[offset + i] = buffer[conventional + i];
        }
        return;
    }
    for (uint32_t i = 0; i < BUFFER_BYTES; ++i) {
        bool moved = i >= conventional && i < conventional + length;
        int16_t want = moved ? bytes[offset + i - conventional] : before[i];
        FUZZ_CHECK(want == UNKNOWN || buffer[i] == want,
                   "conventional byte %u is %u, not %d (handle %u offset %u "
                   "length %u)",
                   i, buffer[i], want, handle, offset, length);
    }
}

void allocate(Reader &in) {
    uint16_t largest = xms_query_free();
    uint32_t free_kb = POOL_KB - used_kb();
    FUZZ_CHECK((largest == 0) == (free_kb == 0) && largest <= free_kb,
               "largest free %u of %u KB free", largest, free_kb);
    // Mostly small blocks, so that a run is quick; sometimes one of about the
    // largest free size, or any size at all.
    uint32_t raw = in.next(2);
    uint32_t kb_wanted = (raw & 0x8000) != 0   ? raw
                         : (raw & 0x4000) != 0 ? raw % (largest + 2u)
                                               : raw % 65;
    auto kb = static_cast<uint16_t>(kb_wanted);
    uint16_t handle = xms_alloc(kb);
    bool room = static_cast<int>(blocks.size()) < HANDLES;
    bool expected = room && kb <= largest;
    FUZZ_CHECK((handle != 0) == expected,
               "allocation of %u KB (largest %u, %zu handles): handle %u", kb,
               largest, blocks.size(), handle);
    if (handle == 0) {
        uint16_t code = xms_last_error();
        FUZZ_CHECK(code == (room ? OUT_OF_MEMORY : OUT_OF_HANDLES),
                   "allocation error %02X", code);
        return;
    }
    FUZZ_CHECK(blocks.count(handle) == 0, "handle %u given twice", handle);
    blocks[handle].assign(size_t{kb} * 1024, UNKNOWN);
}

void release(Reader &in) {
    uint16_t handle = pick_handle(in);
    uint16_t code = xms_free(handle);
    bool known = blocks.erase(handle) == 1;
    FUZZ_CHECK((code == 0) == known, "free of handle %u: %02X", handle, code);
    FUZZ_CHECK(known || code == BAD_HANDLE, "free error %02X", code);
}

// Every block read back against the model, then all freed: the pool is
// whole again and every handle can be had.
void check_and_free_all() {
    for (auto &[handle, bytes] : blocks) {
        for (size_t at = 0; at < bytes.size(); at += BUFFER_BYTES) {
            auto length = static_cast<uint32_t>(
                std::min<size_t>(BUFFER_BYTES, bytes.size() - at));
            FUZZ_CHECK(xms_move_from_emb(handle, static_cast<uint32_t>(at),
                                         dos_real_address(buffer), length) == 0,
                       "read back of handle %u failed", handle);
            for (uint32_t i = 0; i < length; ++i) {
                FUZZ_CHECK(bytes[at + i] == UNKNOWN ||
                               buffer[i] == bytes[at + i],
                           "handle %u byte %zu is %u, not %d", handle, at + i,
                           buffer[i], bytes[at + i]);
            }
        }
        FUZZ_CHECK(xms_free(handle) == 0, "free of handle %u", handle);
    }
    blocks.clear();
    FUZZ_CHECK(xms_query_free() == POOL_KB, "pool not whole after the frees");
    uint16_t handles[HANDLES];
    for (uint16_t &handle : handles) {
        handle = xms_alloc(0);
        FUZZ_CHECK(handle != 0, "a handle is lost");
    }
    FUZZ_CHECK(xms_alloc(0) == 0 && xms_last_error() == OUT_OF_HANDLES,
               "more handles than the table has");
    for (uint16_t handle : handles) {
        FUZZ_CHECK(xms_free(handle) == 0, "free of handle %u", handle);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_setup();
    setenv("FLOPDUP_XMS_KB", "512", 1);
    buffer = static_cast<uint8_t *>(dos_alloc(BUFFER_BYTES));
    if (buffer == nullptr || xms_init() != XMS_OK) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    int operations = 0;
    while (!in.done() && operations++ < 256) {
        switch (in.next(1) % 6) {
        case 0:
            allocate(in);
            break;
        case 1:
            release(in);
            break;
        case 2:
            move(in, true, false);
            break;
        case 3:
            move(in, false, false);
            break;
        case 4:
            move(in, (in.next(1) & 1) != 0, true);
            break;
        default: {
            uint16_t largest = xms_query_free();
            FUZZ_CHECK(largest <= POOL_KB - used_kb(), "largest free %u",
                       largest);
            break;
        }
        }
    }
    check_and_free_all();
    return 0;
}
