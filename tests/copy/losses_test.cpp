// What the passes give up and what they say of it, on the simulated
// machine: a skipped source track keeps every sector that reads, the
// unreadable ones alone arrive as zeros, and the report before the next
// prompt names exactly those; a destination track given up is named for
// its copy; a run that loses nothing prints nothing new; and the source's
// map in ddrescue's mapfile format lands where FLOPDUP_MAPFILE says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy_case.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"
#include "support/temp_dir.h"

namespace {

const Bpb mb144 = diskette_bpb(1440);
constexpr unsigned SPT = 18;
constexpr unsigned TRACKS = 160;

unsigned sector_index(unsigned cylinder, unsigned head, unsigned sector) {
    return (cylinder * 2 + head) * SPT + (sector - 1);
}

std::vector<uint8_t> with_zero_sectors(std::vector<uint8_t> image,
                                       const std::vector<unsigned> &indexes) {
    for (unsigned index : indexes) {
        std::fill_n(image.begin() + size_t{index} * 512, 512, 0);
    }
    return image;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SalvageCase {
    const char *name;
    std::vector<unsigned> bad; // sector indexes of the medium
    unsigned skips;            // S answers: tracks with a bad sector
    const char *report;        // the report's track lines and total
};

class SourceSalvage : public ::testing::TestWithParam<SalvageCase> {};

// Each copy equals the source but for the unreadable sectors, which are
// zeros (not what the failed reads left), and the report lists exactly
// those; the tracks are read again one sector a request.
TEST_P(SourceSalvage, KeepsEveryReadableSectorAndNamesTheRest) {
    const SalvageCase &c = GetParam();
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 21);
    SimDiskette *source = sim_diskette(mb144, image);
    for (unsigned index : c.bad) {
        sim_bad_sector(source, index);
    }
    SimDiskette *first = sim_diskette(mb144);
    SimDiskette *second = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, first, second});

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys.assign(c.skips, sim_key_char('s'));
    SimRun run = sim_run(setup, [] {
        options.copies = 2;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> expected = with_zero_sectors(image, c.bad);
    EXPECT_TRUE(holds_image(first, expected));
    EXPECT_TRUE(holds_image(second, expected));
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK),
              TRACKS + c.skips * SPT);
    EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
    // Before the first destination prompt, and no copy lost anything.
    EXPECT_LT(run.out.find(c.report),
              run.out.find("\n\nInsert destination diskette 1"));
    EXPECT_EQ(count_of(run.out, "Copy "), 0u) << run.out;
}

const SalvageCase salvage_cases[] = {
    {"OneSector",
     {sector_index(5, 1, 7)},
     1,
     "\nThe source lost 1 sector that did not read; every copy has zeros "
     "there:"
     "\n  track  5, head 1: sector 7 unreadable"
     "\nTotal: 1 of 2880 sectors unreadable (512 bytes), on 1 of 160 "
     "tracks"},
    {"FirstAndLastOfATrack",
     {sector_index(0, 0, 1), sector_index(0, 0, 18)},
     1,
     "\n  track  0, head 0: sectors 1, 18 unreadable"
     "\nTotal: 2 of 2880 sectors unreadable (1024 bytes), on 1 of 160 "
     "tracks"},
    {"RunsOnTwoTracks",
     {sector_index(12, 0, 3), sector_index(12, 0, 4), sector_index(12, 0, 5),
      sector_index(12, 0, 9), sector_index(79, 1, 2)},
     2,
     "\n  track 12, head 0: sectors 3-5, 9 unreadable"
     "\n  track 79, head 1: sector 2 unreadable"
     "\nTotal: 5 of 2880 sectors unreadable (2560 bytes), on 2 of 160 "
     "tracks"},
};

INSTANTIATE_TEST_SUITE_P(Copy, SourceSalvage,
                         ::testing::ValuesIn(salvage_cases), case_name);

// The whole report and map as the program prints them, between the last
// progress line and the first destination prompt: a track lost whole and
// one lost in part.
TEST(LossReport, SourceReportAndMapAsPrinted) {
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 22);
    SimDiskette *source = sim_diskette(mb144, image);
    // Every request of cylinder 41, head 0 fails, sector by sector too.
    sim_fault(source, IOCTL_READ_TRACK, 41, 0, -1, DOS_ERROR_SECTOR_NOT_FOUND);
    sim_bad_sector(source, sector_index(3, 1, 10));
    SimDiskette *destination = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('s'), sim_key_char('s')};
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report =
        "\rReading track 79, head 1"
        "\nThe source lost 19 sectors that did not read; every copy has zeros "
        "there:"
        "\n  track  3, head 1: sector 10 unreadable"
        "\n  track 41, head 0: all 18 sectors unreadable"
        "\nTotal: 19 of 2880 sectors unreadable (9728 bytes), on 2 of 160 "
        "tracks"
        "\nMap of the source (. read whole, x partly lost, X lost whole):"
        "\ncylinder 0    5    10   15   20   25   30   35"
        "\n  head 0 ........................................"
        "\n  head 1 ...x...................................."
        "\ncylinder 40   45   50   55   60   65   70   75"
        "\n  head 0 .X......................................"
        "\n  head 1 ........................................"
        "\n\nInsert destination diskette in drive A: and press Return";
    EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
    EXPECT_TRUE(
        holds_image(destination,
                    with_zero_sectors(
                        with_zero_sectors(image, {sector_index(3, 1, 10)}), [] {
                            std::vector<unsigned> track;
                            for (unsigned s = 1; s <= SPT; ++s) {
                                track.push_back(sector_index(41, 0, s));
                            }
                            return track;
                        }())));
    for (const std::string &line : {std::string("cylinder 40   45   50"),
                                    std::string("Map of the source (")}) {
        EXPECT_LE(line.size(), 79u);
    }
}

// The widest report there is fits an 80-column terminal: a 2.88 MB
// diskette with half its tracks lost whole, a track whose every other
// sector is lost (the list goes on under itself), and a copy that lost
// tracks too.
TEST(LossReport, EveryLineFitsEightyColumns) {
    const Bpb mb288 = diskette_bpb(2880);
    std::vector<uint8_t> image = pattern(image_bytes(mb288), 29);
    SimDiskette *source = sim_diskette(mb288, image);
    sim_fault(source, IOCTL_READ_TRACK, 0xFFFF, 1, -1, DOS_ERROR_CRC);
    for (unsigned sector = 0; sector < 36; sector += 2) {
        sim_bad_sector(source, sector);
    }
    SimDiskette *destination = sim_diskette(mb288);
    sim_fault(destination, IOCTL_WRITE_TRACK, 0xFFFF, 0, -1, DOS_ERROR_CRC);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys.assign(81 + 80, sim_key_char('s'));
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n  track  0, head 0: sectors 1, 3, 5, 7, 9, 11, "
                           "13, 15, 17, 19, 21, 23, 25, 27,"
                           "\n                    29, 31, 33, 35 unreadable"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nTotal: 2898 of 5760 sectors unreadable "
                           "(1483776 bytes), on 81 of 160 tracks"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nTotal: 2880 sectors not written, 0 not "
                           "verified, on 80 of 160 tracks"),
              std::string::npos);
    std::string line;
    for (char c : run.out) {
        if (c == '\n' || c == '\r') {
            EXPECT_LE(line.size(), 79u) << line;
            line.clear();
        } else {
            line += c;
        }
    }
}

// A reread that succeeds loses nothing: the output is what it was before
// losses were reported, with no report and no map.
TEST(LossReport, NothingNewAfterAPassThatLostNothing) {
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 23);
    SimDiskette *source = sim_diskette(mb144, image);
    sim_fault(source, IOCTL_READ_TRACK, 9, 1, 1, DOS_ERROR_CRC);
    SimDiskette *destination = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('r')};
    SimRun run = sim_run(setup, [] {
        unsetenv("FLOPDUP_MAPFILE");
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds_image(destination, image));
    std::string tail = "\rReading track 79, head 1"
                       "\n\nInsert destination diskette in drive A: and "
                       "press Return" +
                       progress_lines("Writing ", 80, 2) + "\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

struct CopySkipCase {
    const char *name;
    uint8_t failing_request;
    uint16_t verify_enabled;
    const char *line;
    const char *total;
    char mark;
};

class CopyLoss : public ::testing::TestWithParam<CopySkipCase> {};

// A destination track given up is named for its copy, after that copy and
// before the next prompt; the other copy says nothing.
TEST_P(CopyLoss, NamedForItsCopy) {
    const CopySkipCase &c = GetParam();
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 24);
    SimDiskette *first = sim_diskette(mb144);
    SimDiskette *second = sim_diskette(mb144);
    sim_fault(second, c.failing_request, 50, 1, 1, DOS_ERROR_WRITE_FAULT);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(mb144, image), first, second});

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('s')};
    SimRun run = sim_run(setup, [&] {
        options.copies = 2;
        options.verify_enabled = c.verify_enabled;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds_image(first, image));
    std::string report =
        std::string("\nCopy 2 lacks what could not be written or verified:") +
        c.line + c.total;
    size_t at = run.out.find(report);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_GT(at, run.out.find("\n\nInsert destination diskette 2"));
    EXPECT_EQ(count_of(run.out, "lacks what"), 1u);
    EXPECT_EQ(count_of(run.out, "The source lost"), 0u);
    // The map's row of head 1 for cylinders 40 to 79 marks cylinder 50.
    std::string row =
        "\n  head 1 " + std::string(10, '.') + c.mark + std::string(29, '.');
    EXPECT_NE(run.out.find(row, at), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 1), "\n");
}

const CopySkipCase copy_skip_cases[] = {
    {"WriteGivenUp", IOCTL_WRITE_TRACK, 0,
     "\n  track 50, head 1: all 18 sectors not written",
     "\nTotal: 18 sectors not written, 0 not verified, on 1 of 160 tracks",
     'X'},
    {"VerifyGivenUp", IOCTL_VERIFY_TRACK, 1,
     "\n  track 50, head 1: all 18 sectors not verified",
     "\nTotal: 0 sectors not written, 18 not verified, on 1 of 160 tracks",
     'v'},
};

INSTANTIATE_TEST_SUITE_P(Copy, CopyLoss, ::testing::ValuesIn(copy_skip_cases),
                         case_name);

// A diskette started over takes its losses with it: only what the diskette
// that became the copy lacks is said.
TEST(CopyLossReport, ADiskettesStartedOverLossesAreForgotten) {
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 25);
    SimDiskette *spoiled = sim_diskette(mb144);
    sim_fault(spoiled, IOCTL_WRITE_TRACK, 2, 0, 1, DOS_ERROR_WRITE_FAULT);
    sim_fault(spoiled, IOCTL_WRITE_TRACK, 4, 0, 1, DOS_ERROR_WRITE_FAULT);
    SimDiskette *copy = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(mb144, image), spoiled, copy});

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('s'), sim_key_char('d')};
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holds_image(copy, image));
    EXPECT_EQ(count_of(run.out, "lacks what"), 0u) << run.out;
}

// FLOPDUP_MAPFILE: the source's map in ddrescue's format, every position
// and size in bytes over the whole medium; the next cycle's map goes to a
// name of its own, said on screen; no temporary file is left.
TEST(SourceMapfile, WrittenForEveryCycleUnderItsOwnName) {
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 26);
    SimDiskette *source = sim_diskette(mb144, image);
    sim_bad_sector(source, sector_index(0, 1, 1));
    sim_bad_sector(source, sector_index(0, 1, 2));
    sim_bad_sector(source, sector_index(79, 1, 18));
    SimDiskette *clean = sim_diskette(mb144, image);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {source, sim_diskette(mb144), clean, sim_diskette(mb144)});
    TempDir temp;
    std::string map = temp.file("disk.map");
    { std::ofstream(map) << "an earlier map\n"; }

    SimSetup setup;
    setup.stdin_text = "\n\n\n\n";
    setup.keys = {sim_key_char('s'), sim_key_char('s'), sim_key_char('y'),
                  sim_key_char('n')};
    SimRun run = sim_run(setup, [&] {
        setenv("FLOPDUP_MAPFILE", map.c_str(), 1);
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("FLOPDUP:"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\nMap of the source written to " + map +
                           "\n\nInsert destination"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nMap of the source written to " + map + ".2" +
                           "\n\nInsert destination"),
              std::string::npos)
        << run.out;
    const std::string body = "# current_pos  current_status  current_pass\n"
                             "0x00000000     +               1\n"
                             "#      pos        size  status\n";
    std::string first = read_file(map);
    EXPECT_EQ(first.substr(first.find("# current_pos")),
              body + "0x00000000  0x00002400  +\n"
                     "0x00002400  0x00000400  -\n"
                     "0x00002800  0x00165600  +\n"
                     "0x00167E00  0x00000200  -\n");
    std::string second = read_file(map + ".2");
    EXPECT_EQ(second.substr(second.find("# current_pos")),
              body + "0x00000000  0x00168000  +\n");
    EXPECT_EQ(first.rfind("# Mapfile. Created by FLOPDUP ", 0), 0u);
    EXPECT_EQ(dir_entries(temp.path()).size(), 2u);
}

std::string command_output(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
        char chunk[512];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, got);
        }
        if (pclose(pipe) != 0) {
            output += "\n(failed)";
        }
    }
    return output;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// GNU ddrescue itself reads the map: ddrescuelog counts the bad sectors,
// and ddrescue, given the copy and the map, reads again exactly the
// sectors the map marks bad and nothing else.
TEST(SourceMapfile, DdrescueRetriesExactlyTheBadSectors) {
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 28);
    SimDiskette *source = sim_diskette(mb144, image);
    std::vector<unsigned> bad = {sector_index(7, 0, 4), sector_index(7, 0, 5),
                                 sector_index(66, 1, 18)};
    for (unsigned index : bad) {
        sim_bad_sector(source, index);
    }
    SimDiskette *destination = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});
    TempDir temp;
    std::string map = temp.file("disk.map");

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('s'), sim_key_char('s')};
    SimRun run = sim_run(setup, [&] {
        setenv("FLOPDUP_MAPFILE", map.c_str(), 1);
        options.prompt_enabled = 0;
        copy_loop(1);
    });
    ASSERT_EQ(run.status, 0) << run.err;

    std::string totals = command_output("ddrescuelog -t '" + map + "'");
    EXPECT_NE(totals.find("bad-sector:     1536 B,  in      2 area(s)"),
              std::string::npos)
        << totals;
    EXPECT_NE(totals.find("mapfile extent:    1474 kB,  in      5 area(s)"),
              std::string::npos)
        << totals;

    // The diskette read again later, every byte of it now different: only
    // the sectors the map marks bad may come from it.
    std::vector<uint8_t> later = image;
    for (uint8_t &byte : later) {
        byte = static_cast<uint8_t>(byte ^ 0xFF);
    }
    std::string later_path = temp.file("later.img");
    std::string copy_path = temp.file("copy.img");
    write_file(later_path, later);
    write_file(copy_path, diskette_bytes(destination));
    std::string rescue = command_output("ddrescue -r1 '" + later_path + "' '" +
                                        copy_path + "' '" + map + "'");
    ASSERT_EQ(rescue.find("(failed)"), std::string::npos) << rescue;
    std::vector<uint8_t> expected = image;
    for (unsigned index : bad) {
        std::copy_n(later.begin() + size_t{index} * 512, 512,
                    expected.begin() + size_t{index} * 512);
    }
    std::string copied = read_file(copy_path);
    EXPECT_TRUE(same_tracks(std::vector<uint8_t>(copied.begin(), copied.end()),
                            expected, mb144));
}

struct MapFailureCase {
    const char *name;
    const char *setting; // under the test's directory; null: empty
    bool directory;      // a directory stands at the map's name
    const char *message; // after the name
};

class SourceMapfileFailure : public ::testing::TestWithParam<MapFailureCase> {};

// A map that cannot be written is said on standard error, the copy goes
// on to its end and the exit status stays 0; no temporary file is left
// (one that was made goes again when its rename is refused).
TEST_P(SourceMapfileFailure, IsReportedAndTheCopyGoesOn) {
    const MapFailureCase &c = GetParam();
    std::vector<uint8_t> image = pattern(image_bytes(mb144), 27);
    SimDiskette *destination = sim_diskette(mb144);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(mb144, image), destination});
    TempDir temp;
    std::string map = c.setting != nullptr ? temp.file(c.setting) : "";
    if (c.directory) {
        ASSERT_EQ(mkdir(map.c_str(), 0700), 0);
    }

    SimSetup setup;
    setup.stdin_text = "\n\n";
    SimRun run = sim_run(setup, [&] {
        setenv("FLOPDUP_MAPFILE", map.c_str(), 1);
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected =
        c.setting == nullptr
            ? std::string(c.message)
            : "\nFLOPDUP: Couldn't write the map of the source to " + map +
                  c.message;
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out.find("Map of the source written"), std::string::npos);
    EXPECT_TRUE(holds_image(destination, image));
    EXPECT_EQ(dir_entries(temp.path()).size(), c.directory ? 1u : 0u);
}

const MapFailureCase map_failure_cases[] = {
    {"NoSuchDirectory", "missing/disk.map", false,
     ": no such directory (DOS error 3)\n"},
    {"ADirectoryAtTheName", "disk.map", true,
     ": access denied (DOS error 5)\n"},
    {"EmptySetting", nullptr, false,
     "\nFLOPDUP: FLOPDUP_MAPFILE is empty: no map of the source written\n"},
};

INSTANTIATE_TEST_SUITE_P(Copy, SourceMapfileFailure,
                         ::testing::ValuesIn(map_failure_cases), case_name);

} // namespace
