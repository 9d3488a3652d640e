// The reports of what a pass gave up, on standard output before the next
// prompt: one line a track with the sectors it lost, a total, and a map of
// the diskette that fits an 80-column terminal (one mark a track, cylinders
// across, heads down). Every line begins with a newline and the last one
// ends without one, as a progress line does, so that the prompt after it
// looks as it does after a pass that lost nothing.
#include <bit>
#include <cstdio>

#include "copy/copy.h"
#include "copy/losses.h"
#include "copy/mapfile.h"
#include "copy/pass_common.h"

// Columns a report line may take: one fewer than the terminal has, so that
// no terminal wraps it.
constexpr int REPORT_COLUMNS = 79;
constexpr uint16_t MAP_ROW_CYLINDERS = 40;
constexpr uint16_t MAP_TICK = 5;
// "cylinder " and "  head 0 ": the map's marks start in this column.
constexpr int MAP_LABEL_COLUMNS = 9;

constexpr char MARK_WHOLE = '.';
constexpr char MARK_PART = 'x';
constexpr char MARK_LOST = 'X';
constexpr char MARK_UNVERIFIED = 'v';

static int16_t visited_tracks() {
    const CopyState &state = copy_state;
    uint32_t tracks = uint32_t{state.src_cylinders} * state.src_bpb.heads;
    return static_cast<int16_t>(tracks > STORE_MAX_SLOTS ? STORE_MAX_SLOTS
                                                         : tracks);
}

static int sector_total(const PassLosses &pass, uint8_t reason) {
    int total = 0;
    for (int16_t slot = 0; slot < visited_tracks(); ++slot) {
        if (pass.reason[slot] == reason) {
            total += std::popcount(pass.sectors[slot]);
        }
    }
    return total;
}

// Prints `piece`, first going on a new line indented by `indent` when it
// would not fit on this one. Returns the column after it.
static int print_piece(const char *piece, int column, int indent) {
    int length = 0;
    while (piece[length] != '\0') {
        ++length;
    }
    if (column + length > REPORT_COLUMNS && column > indent) {
        std::printf("\n%*s", indent, "");
        column = indent;
        while (*piece == ' ') {
            ++piece;
            --length;
        }
    }
    std::printf("%s", piece);
    return column + length;
}

// "  track  5, head 1: sectors 3-5, 9 unreadable", as the progress line
// names the track, sectors numbered from 1; a long list goes on under it.
static void print_track_line(int16_t slot, uint64_t sectors, const char *what) {
    const CopyState &state = copy_state;
    char piece[48];
    int column =
        std::snprintf(piece, sizeof piece,
                      "  track %2d, head %d:", slot / state.src_bpb.heads,
                      slot % state.src_bpb.heads);
    std::printf("\n%s", piece);
    int indent = column + 1;
    if (sectors == losses_whole_track()) {
        std::snprintf(piece, sizeof piece, " all %u sectors",
                      state.src_bpb.sectors_per_track);
        column = print_piece(piece, column, indent);
    } else {
        column =
            print_piece(std::popcount(sectors) == 1 ? " sector" : " sectors",
                        column, indent);
        // Each item carries its comma, so that a line never starts with one.
        for (int first = 0; first < 64; ++first) {
            if ((sectors >> first & 1) == 0) {
                continue;
            }
            int last = first;
            while (last + 1 < 64 && (sectors >> (last + 1) & 1) != 0) {
                ++last;
            }
            const char *comma =
                last + 1 < 64 && (sectors >> (last + 1)) != 0 ? "," : "";
            if (last == first) {
                std::snprintf(piece, sizeof piece, " %d%s", first + 1, comma);
            } else {
                std::snprintf(piece, sizeof piece, " %d-%d%s", first + 1,
                              last + 1, comma);
            }
            column = print_piece(piece, column, indent);
            first = last;
        }
    }
    std::snprintf(piece, sizeof piece, " %s", what);
    print_piece(piece, column, indent);
}

// The mark of the track in `slot`: of the source alone (`copy` null), or
// of a copy, which also lacks what the source could not give it.
static char track_mark(int16_t slot, const PassLosses *copy) {
    const PassLosses &source = loss_record.source;
    if (copy != nullptr && copy->reason[slot] == LOST_NOT_WRITTEN) {
        return MARK_LOST;
    }
    if (source.sectors[slot] == losses_whole_track()) {
        return MARK_LOST;
    }
    if (source.sectors[slot] != 0) {
        return MARK_PART;
    }
    if (copy != nullptr && copy->reason[slot] == LOST_NOT_VERIFIED) {
        return MARK_UNVERIFIED;
    }
    return MARK_WHOLE;
}

// The cylinder numbers over a row of the map, every MAP_TICK cylinders.
static void print_map_ticks(uint16_t first, uint16_t count) {
    char line[MAP_LABEL_COLUMNS + MAP_ROW_CYLINDERS + 8];
    int end = std::snprintf(line, sizeof line, "cylinder ");
    for (uint16_t i = 0; i < count; i = static_cast<uint16_t>(i + MAP_TICK)) {
        int at = MAP_LABEL_COLUMNS + i;
        while (end < at) {
            line[end++] = ' ';
        }
        end += std::snprintf(line + end, sizeof line - static_cast<size_t>(end),
                             "%u", static_cast<unsigned>(first + i));
    }
    line[end] = '\0';
    std::printf("\n%s", line);
}

static void print_map(const PassLosses *copy) {
    const CopyState &state = copy_state;
    uint16_t heads = state.src_bpb.heads;
    for (uint16_t first = 0; first < state.src_cylinders;
         first = static_cast<uint16_t>(first + MAP_ROW_CYLINDERS)) {
        uint16_t count = static_cast<uint16_t>(state.src_cylinders - first);
        if (count > MAP_ROW_CYLINDERS) {
            count = MAP_ROW_CYLINDERS;
        }
        print_map_ticks(first, count);
        for (uint16_t head = 0; head < heads; ++head) {
            char label[16];
            std::snprintf(label, sizeof label, "head %u", head);
            std::printf("\n%*s ", MAP_LABEL_COLUMNS - 1, label);
            for (uint16_t i = 0; i < count; ++i) {
                uint32_t slot = (uint32_t{first} + i) * heads + head;
                std::putchar(slot < static_cast<uint32_t>(visited_tracks())
                                 ? track_mark(static_cast<int16_t>(slot), copy)
                                 : ' ');
            }
        }
    }
}

void report_source_losses() {
    const CopyState &state = copy_state;
    const PassLosses &source = loss_record.source;
    if (source.tracks > 0) {
        int lost = sector_total(source, LOST_UNREADABLE);
        std::printf("\nThe source lost %d sector%s that did not read; every "
                    "copy has zeros there:",
                    lost, lost == 1 ? "" : "s");
        for (int16_t slot = 0; slot < visited_tracks(); ++slot) {
            if (source.reason[slot] != 0) {
                print_track_line(slot, source.sectors[slot], "unreadable");
            }
        }
        std::printf("\nTotal: %d of %d sectors unreadable (%lu bytes), on %d "
                    "of %d tracks",
                    lost, visited_tracks() * state.src_bpb.sectors_per_track,
                    static_cast<unsigned long>(lost) *
                        state.src_bpb.bytes_per_sector,
                    source.tracks, visited_tracks());
        std::printf("\nMap of the source (%c read whole, %c partly lost, %c "
                    "lost whole):",
                    MARK_WHOLE, MARK_PART, MARK_LOST);
        print_map(nullptr);
    }
    mapfile_after_source_pass();
    show_now();
}

void report_copy_losses(int16_t copy_number) {
    const PassLosses &copy = loss_record.copy;
    if (copy.tracks == 0) {
        return;
    }
    int unwritten = sector_total(copy, LOST_NOT_WRITTEN);
    int unverified = sector_total(copy, LOST_NOT_VERIFIED);
    std::printf("\nCopy %d lacks what could not be written or verified:",
                copy_number);
    for (int16_t slot = 0; slot < visited_tracks(); ++slot) {
        if (copy.reason[slot] != 0) {
            print_track_line(slot, copy.sectors[slot],
                             copy.reason[slot] == LOST_NOT_WRITTEN
                                 ? "not written"
                                 : "not verified");
        }
    }
    std::printf("\nTotal: %d sectors not written, %d not verified, on %d of "
                "%d tracks",
                unwritten, unverified, copy.tracks, visited_tracks());
    std::printf("\nMap of copy %d (%c whole, %c partly lost, %c lost whole, %c "
                "not verified):",
                copy_number, MARK_WHOLE, MARK_PART, MARK_LOST, MARK_UNVERIFIED);
    if (loss_record.source.tracks > 0) {
        std::printf("\n(the sectors the source lost are lost here too)");
    }
    print_map(&copy);
    show_now();
}
