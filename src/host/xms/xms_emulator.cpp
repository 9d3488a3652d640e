// The XMS driver core: first-fit placement of blocks in one pool, so the pool
// fragments as a real driver's does, and moves that check every handle,
// offset and length before they touch a byte.
#include "xms_emulator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/host.h"

namespace {

constexpr uint16_t XMS_REVISION = 0x0001;

// Only BL takes the code and BH is kept: BX 1234h with code A0h becomes 12A0h. AX 0 is what tells
// the caller to look at BL.
void answer_failure(XmsRegisters &regs, uint8_t code) {
    regs.ax = 0;
    regs.bx = static_cast<uint16_t>((regs.bx & 0xFF00) | code);
}

void answer_success(XmsRegisters &regs) {
    regs.ax = 1;
    regs.bx = static_cast<uint16_t>(regs.bx & 0xFF00);
}

// Handle 0 gives index -1 and is refused here, so callers that accept 0 as conventional memory
// must test for it first. The pointer leads into the table itself, so changes through it change
// the entry.
XmsBlock *block_of(XmsEmulator &xms, uint16_t handle) {
    int index = handle - XMS_EMULATOR_FIRST_HANDLE;
    if (index < 0 || index >= XMS_EMULATOR_HANDLES) {
        return nullptr;
    }
    XmsBlock &block = xms.blocks[index];
    return block.in_use ? &block : nullptr;
}

// The free stretches of the pool lie between the occupied ones; `visit`
// sees each as (start KB, length KB), in pool order.
template <typename Visit>
void for_each_gap(const XmsEmulator &xms, Visit visit) {
    const XmsBlock *occupied[XMS_EMULATOR_HANDLES];
    int count = 0;
    for (const XmsBlock &block : xms.blocks) {
        // Blocks of 0 KB are stored with offset 0 but occupy nothing. Sorted after a real block at
        // 0, one would set `start` back to 0 and make that block's space look free.
        if (block.in_use && block.size_kb != 0) {
            occupied[count++] = &block;
        }
    }
    // Table order is not pool order, since a freed entry is reused for whatever place fits next.
    std::sort(occupied, occupied + count,
              [](const XmsBlock *a, const XmsBlock *b) {
                  return a->offset_kb < b->offset_kb;
              });
    // `start` is the end of the last block passed. With a pool of 100 KB and blocks at 0 to 10 and
    // 30 to 50, the visitor sees (10, 20) and then (50, 50).
    uint32_t start = 0;
    for (int i = 0; i < count; ++i) {
        if (occupied[i]->offset_kb > start) {
            if (visit(start, occupied[i]->offset_kb - start)) {
                return;
            }
        }
        start = occupied[i]->offset_kb + occupied[i]->size_kb;
    }
    if (xms.pool_kb > start) {
        visit(start, xms.pool_kb - start);
    }
}

uint32_t largest_free_kb(const XmsEmulator &xms) {
    uint32_t largest = 0;
    // Returning false keeps the walk going, so every gap is compared.
    for_each_gap(xms, [&](uint32_t, uint32_t length) {
        largest = std::max(largest, length);
        return false;
    });
    return largest;
}

void query_free(XmsEmulator &xms, XmsRegisters &regs) {
    uint32_t largest = largest_free_kb(xms);
    if (largest == 0) {
        regs.dx = 0;
        answer_failure(regs, XMS_ERROR_OUT_OF_MEMORY);
        return;
    }
    regs.ax = static_cast<uint16_t>(largest);
    // DX is the total free and AX the largest single gap. Gaps of 20 and 50 KB give AX 50 and DX
    // 70, so a request for 60 KB would still fail.
    regs.dx = static_cast<uint16_t>(xms.pool_kb - xms_emulator_kb_in_use(xms));
    regs.bx = static_cast<uint16_t>(regs.bx & 0xFF00);
}

// A full handle table is reported before the pool is looked at. The entry and DX change only once
// place and memory are both secured, so a failed call leaves the table as it was.
void allocate(XmsEmulator &xms, XmsRegisters &regs) {
    uint32_t kb = regs.dx;
    XmsBlock *free_entry = nullptr;
    for (XmsBlock &block : xms.blocks) {
        if (!block.in_use) {
            free_entry = &block;
            break;
        }
    }
    if (free_entry == nullptr) {
        answer_failure(regs, XMS_ERROR_OUT_OF_HANDLES);
        return;
    }
    uint32_t place = 0;
    // A request for 0 KB needs no gap, so it succeeds even in a full pool and costs only a handle.
    bool found = kb == 0;
    if (!found) {
        for_each_gap(xms, [&](uint32_t start, uint32_t length) {
            found = length >= kb;
            // `place` is overwritten at each gap visited; it counts only when `found` stops the
            // walk at the first gap that is long enough.
            place = start;
            return found;
        });
    }
    uint8_t *memory = nullptr;
    if (found && kb != 0) {
        memory = static_cast<uint8_t *>(
            std::calloc(static_cast<size_t>(kb) * 1024, 1));
        found = memory != nullptr;
    }
    if (!found) {
        answer_failure(regs, XMS_ERROR_OUT_OF_MEMORY);
        return;
    }
    *free_entry = XmsBlock{true, place, kb, memory};
    regs.dx = static_cast<uint16_t>(XMS_EMULATOR_FIRST_HANDLE +
                                    (free_entry - xms.blocks));
    answer_success(regs);
}

void release(XmsEmulator &xms, XmsRegisters &regs) {
    XmsBlock *block = block_of(xms, regs.dx);
    if (block == nullptr) {
        answer_failure(regs, XMS_ERROR_INVALID_HANDLE);
        return;
    }
    // A 0 KB block has null memory, which free accepts. Clearing the entry afterwards makes a
    // second release of the same handle fail with A2h, until a new allocation takes that number.
    std::free(block->memory);
    *block = XmsBlock{};
    answer_success(regs);
}

// One side of a move, as the move structure names it.
struct MoveSide {
    uint16_t handle;
    uint32_t offset;
    XmsBlock *block; // null for conventional memory
    uint8_t *start;
};

// Returns 0 when the side's handle is good, else `bad_handle`.
uint8_t check_handle(XmsEmulator &xms, MoveSide &side, uint8_t bad_handle) {
    if (side.handle == 0) {
        return 0;
    }
    side.block = block_of(xms, side.handle);
    return side.block == nullptr ? bad_handle : 0;
}

// Returns 0 when the side's offset names a place in its memory, `bad_offset`
// when it does not, XMS_ERROR_INVALID_LENGTH when `length` bytes from there
// run past the end; sets side.start on success.
uint8_t check_range(MoveSide &side, uint32_t length, uint8_t bad_offset) {
    if (side.handle == 0) {
        // A length of 0 is asked for as one byte, so the offset is still tested when nothing is to
        // be moved.
        side.start = static_cast<uint8_t *>(
            host_arena_range(side.offset, length == 0 ? 1 : length));
        if (side.start != nullptr) {
            return 0;
        }
        return dos_pointer(side.offset) == nullptr ? bad_offset
                                                   : XMS_ERROR_INVALID_LENGTH;
    }
    uint64_t size = static_cast<uint64_t>(side.block->size_kb) * 1024;
    // An offset equal to the size passes, but then only length 0 fits: in a 1 KB block, offset
    // 1024 with length 2 gives A7h.
    if (side.offset > size) {
        return bad_offset;
    }
    // The sum is taken in 64 bits because 32 would wrap: offset 2 plus length FFFFFFFEh would come
    // to 0 and pass.
    if (side.offset + static_cast<uint64_t>(length) > size) {
        return XMS_ERROR_INVALID_LENGTH;
    }
    side.start = side.block->memory == nullptr
                     ? nullptr
                     : side.block->memory + side.offset;
    return 0;
}

void move(XmsEmulator &xms, XmsRegisters &regs) {
    if (regs.ds_si == nullptr) {
        answer_failure(regs, XMS_ERROR_INVALID_SOURCE_OFFSET);
        return;
    }
    XmsMove request;
    std::memcpy(&request, regs.ds_si, sizeof request);
    MoveSide source{request.source_handle, request.source_offset, nullptr,
                    nullptr};
    MoveSide dest{request.dest_handle, request.dest_offset, nullptr, nullptr};
    // The first failing check decides the code. Both handles must be resolved before the ranges,
    // as check_range reads side.block for any handle other than 0.
    uint8_t code = (request.length & 1) != 0 ? XMS_ERROR_INVALID_LENGTH : 0;
    if (code == 0) {
        code = check_handle(xms, source, XMS_ERROR_INVALID_SOURCE_HANDLE);
    }
    if (code == 0) {
        code = check_handle(xms, dest, XMS_ERROR_INVALID_DEST_HANDLE);
    }
    if (code == 0) {
        code = check_range(source, request.length,
                           XMS_ERROR_INVALID_SOURCE_OFFSET);
    }
    if (code == 0) {
        code = check_range(dest, request.length, XMS_ERROR_INVALID_DEST_OFFSET);
    }
    if (code != 0) {
        answer_failure(regs, code);
        return;
    }
    if (request.length != 0) {
        // Overlapping moves within one block come out right either way.
        std::memmove(dest.start, source.start, request.length);
    }
    answer_success(regs);
}

} // namespace

// The old block pointers are freed first, so `xms` must be zero-initialised or already set up,
// never raw storage.
void xms_emulator_init(XmsEmulator &xms, uint16_t version, uint32_t pool_kb) {
    for (XmsBlock &block : xms.blocks) {
        std::free(block.memory);
    }
    xms = XmsEmulator{};
    xms.version = version;
    xms.revision = XMS_REVISION;
    // Sizes are answered in 16-bit registers, so a larger pool could not be reported.
    xms.pool_kb = std::min<uint32_t>(pool_kb, 0xFFFF);
}

void xms_emulator_call(XmsEmulator &xms, XmsRegisters &regs) {
    switch (regs.ax >> 8) {
    case XMS_GET_VERSION:
        regs.ax = xms.version;
        regs.bx = xms.revision;
        regs.dx = 0; // no high memory area
        break;
    case XMS_QUERY_FREE:
        query_free(xms, regs);
        break;
    case XMS_ALLOCATE:
        allocate(xms, regs);
        break;
    case XMS_FREE:
        release(xms, regs);
        break;
    case XMS_MOVE:
        move(xms, regs);
        break;
    default:
        answer_failure(regs, XMS_ERROR_NOT_IMPLEMENTED);
        break;
    }
}

// Blocks of 0 KB count here, though they add nothing to xms_emulator_kb_in_use.
int xms_emulator_blocks_in_use(const XmsEmulator &xms) {
    return static_cast<int>(
        std::count_if(std::begin(xms.blocks), std::end(xms.blocks),
                      [](const XmsBlock &block) { return block.in_use; }));
}

uint32_t xms_emulator_kb_in_use(const XmsEmulator &xms) {
    uint32_t total = 0;
    for (const XmsBlock &block : xms.blocks) {
        if (block.in_use) {
            total += block.size_kb;
        }
    }
    return total;
}
