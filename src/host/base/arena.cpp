// Conventional memory: one fixed arena with a DOS-style heap over it and
// the real-mode addresses of its bytes.
//
// The heap keeps a chain of blocks in the manner of DOS memory control
// blocks: each block starts with a one-paragraph header, requests are
// rounded up to whole paragraphs and served first fit, and a freed block
// merges with free neighbours, so that any freed memory serves the next
// request of any size (a copy cycle of another geometry finds the memory of
// the previous one). Pool allocators would round a track up to a power of
// two and keep freed memory per size class, losing much of a small arena.
//
// The arena sits at linear address ARENA_LINEAR_BASE, above the interrupt
// vector table as a DOS program does, so the address 0 never names an arena
// byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/host.h"
#include "dos/dos.h"

namespace {

constexpr uint32_t ARENA_LINEAR_BASE = 0x400;
constexpr uint32_t PARAGRAPH = 16;
constexpr unsigned ARENA_MAX_KB = 1024;
constexpr unsigned ARENA_DEFAULT_KB = 640;

struct BlockHeader {
    uint32_t paragraphs; // the whole block, header included
    uint32_t in_use;     // 1 allocated, 0 free
    uint32_t unused[2];
};
static_assert(sizeof(BlockHeader) == PARAGRAPH);

unsigned char *arena = nullptr;
uint32_t arena_bytes = 0;
bool arena_ready = false;

BlockHeader *header_at(uint32_t paragraph) {
    return reinterpret_cast<BlockHeader *>(arena + paragraph * PARAGRAPH);
}

uint32_t arena_paragraphs() {
    return arena_bytes / PARAGRAPH;
}

void ensure_arena() {
    if (!arena_ready) {
        host_memory_init(ARENA_DEFAULT_KB);
    }
}

// Offset of `pointer` in the arena, or -1 when it lies outside.
int64_t arena_offset(const void *pointer) {
    uintptr_t start = reinterpret_cast<uintptr_t>(arena);
    uintptr_t place = reinterpret_cast<uintptr_t>(pointer);
    if (arena == nullptr || place < start || place - start >= arena_bytes) {
        return -1;
    }
    return static_cast<int64_t>(place - start);
}

uint32_t linear_of(uint32_t real_address) {
    return (real_address >> 16) * PARAGRAPH + (real_address & 0xFFFF);
}

} // namespace

void host_memory_init(unsigned kilobytes) {
    if (kilobytes > ARENA_MAX_KB) {
        host_fatal("Conventional memory of %u KB is more than %u KB", kilobytes,
                   ARENA_MAX_KB);
    }
    std::free(arena);
    arena = nullptr;
    arena_bytes = kilobytes * 1024;
    arena_ready = true;
    if (arena_bytes == 0) {
        return;
    }
    // Zeroed by calloc, which for a block this large takes fresh pages that
    // are zero already: the arena costs no page until it is used, and a run
    // that needs little of it starts faster. A block not on a paragraph
    // boundary is taken again, aligned, and zeroed here.
    arena = static_cast<unsigned char *>(std::calloc(arena_bytes, 1));
    if (arena != nullptr && reinterpret_cast<uintptr_t>(arena) % PARAGRAPH) {
        std::free(arena);
        arena = static_cast<unsigned char *>(
            std::aligned_alloc(PARAGRAPH, arena_bytes));
        if (arena != nullptr) {
            std::memset(arena, 0, arena_bytes);
        }
    }
    if (arena == nullptr) {
        host_fatal("Cannot reserve %u KB of conventional memory", kilobytes);
    }
    BlockHeader *whole = header_at(0);
    whole->paragraphs = arena_paragraphs();
    whole->in_use = 0;
}

void *dos_alloc(uint16_t bytes) {
    host_service_entry();
    ensure_arena();
    uint32_t data_paragraphs = (bytes + PARAGRAPH - 1) / PARAGRAPH;
    uint32_t needed = 1 + (data_paragraphs == 0 ? 1 : data_paragraphs);
    for (uint32_t at = 0; at < arena_paragraphs();) {
        BlockHeader *block = header_at(at);
        if (block->in_use == 0 && block->paragraphs >= needed) {
            uint32_t rest = block->paragraphs - needed;
            if (rest > 0) {
                BlockHeader *remainder = header_at(at + needed);
                remainder->paragraphs = rest;
                remainder->in_use = 0;
                block->paragraphs = needed;
            }
            block->in_use = 1;
            return arena + (at + 1) * PARAGRAPH;
        }
        at += block->paragraphs;
    }
    host_set_error(DOS_ERROR_INSUFFICIENT_MEMORY);
    return nullptr;
}

// Frees the block whose data starts at `block`. Anything that is not the
// start of an allocated block (null, a pointer outside the arena or into
// the middle of a block, a block freed already) is ignored, as DOS refuses
// a request for a memory block that does not exist.
void dos_free(void *block) {
    host_service_entry();
    int64_t offset = arena_offset(block);
    if (offset < 0 || offset % PARAGRAPH != 0) {
        return;
    }
    uint32_t wanted = static_cast<uint32_t>(offset / PARAGRAPH) - 1;
    uint32_t previous_free = UINT32_MAX; // the free block just before, if any
    for (uint32_t at = 0; at < arena_paragraphs();) {
        BlockHeader *current = header_at(at);
        if (at == wanted) {
            if (current->in_use == 0) {
                return;
            }
            current->in_use = 0;
            uint32_t next = at + current->paragraphs;
            if (next < arena_paragraphs() && header_at(next)->in_use == 0) {
                current->paragraphs += header_at(next)->paragraphs;
            }
            if (previous_free != UINT32_MAX) {
                header_at(previous_free)->paragraphs += current->paragraphs;
            }
            return;
        }
        if (at > wanted) {
            return;
        }
        previous_free = current->in_use == 0 ? at : UINT32_MAX;
        at += current->paragraphs;
    }
}

// A normalised segment:offset (offset 0..15) where the segment can hold it;
// the top of a 1024 KB arena lies above FFFF:000F and keeps segment FFFFh
// with a larger offset, as the high memory area does.
uint32_t dos_real_address(const void *pointer) {
    int64_t offset = arena_offset(pointer);
    if (offset < 0) {
        return 0;
    }
    uint32_t linear = ARENA_LINEAR_BASE + static_cast<uint32_t>(offset);
    uint32_t segment = linear / PARAGRAPH;
    if (segment > 0xFFFF) {
        segment = 0xFFFF;
    }
    return segment << 16 | (linear - segment * PARAGRAPH);
}

// Any segment:offset pair naming the same linear address gives the same
// place, normalised or not.
void *dos_pointer(uint32_t real_address) {
    return host_arena_range(real_address, 1);
}

void *host_arena_range(uint32_t real_address, uint32_t length) {
    uint64_t linear = linear_of(real_address);
    if (arena == nullptr || linear < ARENA_LINEAR_BASE) {
        return nullptr;
    }
    uint64_t offset = linear - ARENA_LINEAR_BASE;
    uint64_t end = offset + (length == 0 ? 1 : length);
    if (end > arena_bytes) {
        return nullptr;
    }
    return arena + offset;
}
