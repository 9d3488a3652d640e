// The host's DOS file services: DOS names on mapped drives, creation that
// never opens an existing file or follows a link, private files, DOS error
// codes, a full disk, and the Ctrl-C poll at the start of every service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/host_test_hooks.h"
#include "dos/dos.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

// Reads through the host's own stream rather than the DOS services, so a check does not lean on
// the code it checks. A file that cannot be opened gives an empty string, just as an empty file
// does; tests that care whether a name exists ask access() or stat() as well.
std::string read_host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes or truncates the file behind the services' back: a file made here was not created by
// dos_create_file, and the tests on names this run created depend on that difference. The
// temporary stream is closed at the end of the statement, so the bytes are in the file on return.
// A failure is not reported.
void write_host_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Drive C: is a private directory; Q: is not mapped.
class FileServices : public ::testing::Test {
  protected:
    // Each test has its own fixture object and so its own `dir`; the last argument 1 makes setenv
    // replace the value the test before it left.
    void SetUp() override {
        setenv("FLOPDUP_DRIVE_C", dir.path().c_str(), 1);
        setenv("FLOPDUP_DRIVE_Q", "", 1);
    }

    // Creates DOS file `name`, writes `text`, closes it; false on failure.
    bool make_file(const char *name, const std::string &text) {
        uint16_t handle = 0;
        uint16_t done = 0;
        if (dos_create_file(name, 0, &handle) == 0) {
            return false;
        }
        // A short write counts as a failure, so `done` is compared with the full size. The count
        // is 16 bits wide: a text of 70000 bytes would be asked for as 4464 and give false.
        bool written =
            dos_write_file(handle, text.data(),
                           static_cast<uint16_t>(text.size()), &done) != 0 &&
            done == text.size();
        // The close stands first in the condition so that the handle is given back even when the
        // write failed.
        return dos_close_file(handle) != 0 && written;
    }

    TempDir dir;
};

TEST_F(FileServices, CreateWriteSeekReadRoundTrip) {
    // With the umask at 0 nothing is masked from the mode the service asks for, so the 0600
    // checked at the end must come from the service itself. The mask belongs to the whole process
    // and is put back right after the creation.
    mode_t old_mask = umask(0);
    uint16_t handle = 0;
    ASSERT_EQ(dos_create_file("C:\\DATA.BIN", 0, &handle), 1);
    umask(old_mask);
    // DOS keeps handles 0 to 4 for the standard devices; files start at 5.
    EXPECT_GE(handle, 5);
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Neighbouring bytes differ (7, 38, 69, ...) and the pattern repeats only after 256 bytes,
        // so a read from a slightly wrong offset does not compare equal.
        bytes[i] = static_cast<char>(i * 31 + 7);
    }
    uint16_t done = 0;
    ASSERT_EQ(dos_write_file(handle, bytes.data(), 5000, &done), 1);
    EXPECT_EQ(done, 5000);
    // Starts at 1 so that the 0 expected below must have been stored by the seek.
    uint32_t position = 1;
    ASSERT_EQ(dos_seek_file(handle, 0, 0, &position), 1);
    EXPECT_EQ(position, 0u);
    std::string back(5000, 'x');
    ASSERT_EQ(dos_read_file(handle, back.data(), 5000, &done), 1);
    EXPECT_EQ(done, 5000);
    EXPECT_EQ(back, bytes);
    // From the end; a read that meets the end reports the bytes it got.
    ASSERT_EQ(dos_seek_file(handle, 2, -10, &position), 1);
    // Origin 2 counts from the end: 5000 - 10 = 4990, which leaves 10 bytes for the read of 100
    // that follows.
    EXPECT_EQ(position, 4990u);
    ASSERT_EQ(dos_read_file(handle, back.data(), 100, &done), 1);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(back.substr(0, 10), bytes.substr(4990));
    // At the end of the file a read still succeeds, with a count of 0; it is not an error.
    ASSERT_EQ(dos_read_file(handle, back.data(), 100, &done), 1);
    EXPECT_EQ(done, 0);
    // Origin 1 counts from the current position, which the reads left at 5000: 5000 - 20 = 4980.
    ASSERT_EQ(dos_seek_file(handle, 1, -20, &position), 1);
    EXPECT_EQ(position, 4980u);
    EXPECT_EQ(dos_close_file(handle), 1);

    struct stat info;
    ASSERT_EQ(stat(dir.file("DATA.BIN").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "private whatever the umask";
    EXPECT_EQ(read_host_file(dir.file("DATA.BIN")), bytes);
}

TEST_F(FileServices, ReopenedFileKeepsItsBytes) {
    ASSERT_TRUE(make_file("C:\\KEEP.TXT", "twelve bytes"));
    uint16_t handle = 0;
    // Access code 2 is read and write: even an open that allows writing must not truncate the
    // file.
    ASSERT_EQ(dos_open_file("C:\\KEEP.TXT", 2, &handle), 1);
    char text[12];
    uint16_t done = 0;
    ASSERT_EQ(dos_read_file(handle, text, 12, &done), 1);
    // The buffer has no terminating null, so the string is built from the count read.
    EXPECT_EQ(std::string(text, done), "twelve bytes");
    EXPECT_EQ(dos_close_file(handle), 1);
}

struct NameCase {
    const char *name;
    const char *host; // below the drive's directory
};

TEST_F(FileServices, DosNamesResolveOnTheDrivesDirectory) {
    ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0700), 0);
    // Both separators work, also mixed in one name; the drive letter may be lower case; and a name
    // right after the colon is taken from the drive's directory.
    const NameCase cases[] = {
        {"C:\\A.TXT", "A.TXT"},        {"C:/B.TXT", "B.TXT"},
        {"c:C.TXT", "C.TXT"},          {"C:\\SUB\\D.TXT", "SUB/D.TXT"},
        {"C:/SUB/E.TXT", "SUB/E.TXT"}, {"C:\\SUB/F.TXT", "SUB/F.TXT"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each file holds its own DOS name as its contents, so a name resolved to another case's
        // file shows up in the comparison.
        EXPECT_TRUE(make_file(c.name, c.name));
        EXPECT_EQ(read_host_file(dir.file(c.host)), c.name);
    }
    // Without a drive: the current directory.
    char *previous = getcwd(nullptr, 0);
    // The current directory belongs to the whole process, so it is put back before the results are
    // checked. The buffer getcwd allocated for `previous` is freed by hand.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(make_file("SUB\\G.TXT", "relative"));
    EXPECT_TRUE(make_file(".\\H.TXT", "here"));
    ASSERT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_EQ(read_host_file(dir.file("SUB/G.TXT")), "relative");
    EXPECT_EQ(read_host_file(dir.file("H.TXT")), "here");
}

struct ErrorCase {
    const char *what;
    const char *name;
    // What each of open, get attributes and delete must leave as the extended error for this name.
    uint16_t error;
};

TEST_F(FileServices, MissingNamesGiveTheirDosErrors) {
    const ErrorCase cases[] = {
        {"no such file", "C:\\NONE.TXT", DOS_ERROR_FILE_NOT_FOUND},
        {"no such directory", "C:\\NODIR\\NONE.TXT", DOS_ERROR_PATH_NOT_FOUND},
        {"drive not mapped", "Q:\\NONE.TXT", DOS_ERROR_PATH_NOT_FOUND},
        {"drive letter unknown", "Z:\\NONE.TXT", DOS_ERROR_PATH_NOT_FOUND},
        {"empty name", "", DOS_ERROR_FILE_NOT_FOUND},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t handle = 0;
        uint16_t attributes = 0;
        EXPECT_EQ(dos_open_file(c.name, 0, &handle), 0);
        // Asked straight after each failed call, so that the code belongs to that call and not to
        // a later one.
        EXPECT_EQ(dos_get_extended_error(), c.error);
        EXPECT_EQ(dos_get_file_attributes(c.name, &attributes), 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
        EXPECT_EQ(dos_delete_file(c.name), 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
    }
    uint16_t handle = 0;
    // Creation is checked apart from the loop: a missing last part of the name is no error for it,
    // only a missing directory or drive is.
    EXPECT_EQ(dos_create_file("C:\\NODIR\\NEW.TXT", 0, &handle), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create_file("Q:\\NEW.TXT", 0, &handle), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_PATH_NOT_FOUND);
}

// Whatever stands at the name, creation fails and leaves it as it was.
TEST_F(FileServices, CreateNeverOpensWhatExists) {
    write_host_file(dir.file("FILE"), "old contents");
    write_host_file(dir.file("TARGET"), "target contents");
    ASSERT_EQ(symlink(dir.file("TARGET").c_str(), dir.file("LINK").c_str()), 0);
    // The link's target does not exist. A creation that followed the link would make NOWHERE,
    // which the last check looks for.
    ASSERT_EQ(
        symlink(dir.file("NOWHERE").c_str(), dir.file("DANGLING").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("DIR").c_str(), 0700), 0);
    for (const char *name :
         {"C:\\FILE", "C:\\LINK", "C:\\DANGLING", "C:\\DIR"}) {
        SCOPED_TRACE(name);
        uint16_t handle = 0;
        EXPECT_EQ(dos_create_file(name, 0, &handle), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_FILE_EXISTS);
    }
    EXPECT_EQ(read_host_file(dir.file("FILE")), "old contents");
    EXPECT_EQ(read_host_file(dir.file("TARGET")), "target contents");
    EXPECT_EQ(access(dir.file("NOWHERE").c_str(), F_OK), -1);
}

TEST_F(FileServices, OpenTakesOnlyRegularFilesAndNoLinks) {
    write_host_file(dir.file("TARGET"), "target contents");
    ASSERT_EQ(symlink(dir.file("TARGET").c_str(), dir.file("LINK").c_str()), 0);
    // A plain blocking open of a FIFO for reading waits until a writer comes, so an implementation
    // that opened first and looked at the type afterwards could hang here.
    ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("DIR").c_str(), 0700), 0);
    for (const char *name : {"C:\\LINK", "C:\\FIFO", "C:\\DIR"}) {
        for (uint8_t access_code : {0, 2}) {
            SCOPED_TRACE(std::string(name) + " access " +
                         std::to_string(access_code));
            uint16_t handle = 0;
            EXPECT_EQ(dos_open_file(name, access_code, &handle), 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        }
    }
    uint16_t handle = 0;
    // TARGET is a regular file that stands at its own name, so the access code 3 is the only thing
    // wrong with the request.
    EXPECT_EQ(dos_open_file("C:\\TARGET", 3, &handle), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_ACCESS);
}

TEST_F(FileServices, AttributesOfWhatExists) {
    write_host_file(dir.file("FILE"), "x");
    write_host_file(dir.file("READONLY"), "x");
    chmod(dir.file("READONLY").c_str(), 0400);
    ASSERT_EQ(
        symlink(dir.file("NOWHERE").c_str(), dir.file("DANGLING").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("DIR").c_str(), 0700), 0);
    // The values are DOS attribute bits: 0x01 read-only, 0x10 directory, 0x20 archive. A file
    // without write permission gives 0x20 + 0x01 = 0x21. The dangling link gives 0x20, which can
    // only describe the link itself, and the drive's root counts as a directory with or without
    // the backslash.
    const std::pair<const char *, uint16_t> cases[] = {
        {"C:\\FILE", 0x20}, {"C:\\READONLY", 0x21}, {"C:\\DANGLING", 0x20},
        {"C:\\DIR", 0x10},  {"C:\\", 0x10},         {"C:", 0x10},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        uint16_t attributes = 0;
        EXPECT_EQ(dos_get_file_attributes(name, &attributes), 1);
        EXPECT_EQ(attributes, expected);
    }
}

TEST_F(FileServices, DeleteRemovesTheNameOnly) {
    write_host_file(dir.file("TARGET"), "target contents");
    ASSERT_EQ(symlink(dir.file("TARGET").c_str(), dir.file("LINK").c_str()), 0);
    ASSERT_TRUE(make_file("C:\\GONE.TXT", "x"));
    EXPECT_EQ(dos_delete_file("C:\\GONE.TXT"), 1);
    EXPECT_EQ(access(dir.file("GONE.TXT").c_str(), F_OK), -1);
    // Deleting a link takes away the link; the file it points to keeps its name and bytes.
    EXPECT_EQ(dos_delete_file("C:\\LINK"), 1);
    EXPECT_EQ(read_host_file(dir.file("TARGET")), "target contents");
    EXPECT_EQ(dos_delete_file("C:\\GONE.TXT"), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_FILE_NOT_FOUND);
}

// What stands at a name this run created after the run closed it: the
// same file (moved away and back) is opened and deleted; another file put
// there (a hard link to someone's file, a new file after ours was moved
// away) is neither written nor deleted.
struct SwapCase {
    const char *label;
    // A plain function pointer, so the lambdas in the table capture nothing and are handed the
    // directory.
    void (*swap)(const TempDir &dir); // OURS.TMP is closed; VICTIM exists
    // True when open and delete must succeed; false when both must be refused with access denied.
    bool ours_still_there;
};

const SwapCase SWAP_CASES[] = {
    {"untouched", [](const TempDir &) {}, true},
    {"moved away and back",
     [](const TempDir &dir) {
         // Renaming keeps the same file under its inode number, so after the two steps the name
         // stands for the file it was created with.
         rename(dir.file("OURS.TMP").c_str(), dir.file("AWAY").c_str());
         rename(dir.file("AWAY").c_str(), dir.file("OURS.TMP").c_str());
     },
     true},
    {"hard link to another file",
     [](const TempDir &dir) {
         // link() fails when the new name exists, so our file has to go first.
         unlink(dir.file("OURS.TMP").c_str());
         // A link that failed would leave the case testing nothing.
         ASSERT_EQ(
             link(dir.file("VICTIM").c_str(), dir.file("OURS.TMP").c_str()), 0);
     },
     false},
    {"moved away, another file made in its place",
     [](const TempDir &dir) {
         // Our file lives on as AWAY, so its inode number stays taken and the new file cannot get
         // the same one.
         rename(dir.file("OURS.TMP").c_str(), dir.file("AWAY").c_str());
         write_host_file(dir.file("OURS.TMP"), "someone else's");
     },
     false},
};

TEST_F(FileServices, ANameThisRunCreatedReachesOnlyTheFileItCreated) {
    for (const SwapCase &c : SWAP_CASES) {
        // Each case starts from a new VICTIM and a new OURS.TMP. The clean-up at the end of the
        // loop is needed for that: make_file fails while anything stands at its name.
        write_host_file(dir.file("VICTIM"), "victim's bytes");
        ASSERT_TRUE(make_file("C:\\OURS.TMP", "ours")) << c.label;
        c.swap(dir);
        // Taken after the swap and before any service is called: what a refused open and delete
        // must leave in place.
        const std::string there = read_host_file(dir.file("OURS.TMP"));

        uint16_t handle = 0;
        int opened = dos_open_file("C:\\OURS.TMP", 2, &handle);
        if (c.ours_still_there) {
            ASSERT_EQ(opened, 1) << c.label;
            EXPECT_EQ(dos_close_file(handle), 1);
            EXPECT_EQ(dos_delete_file("C:\\OURS.TMP"), 1) << c.label;
            EXPECT_EQ(access(dir.file("OURS.TMP").c_str(), F_OK), -1);
        } else {
            EXPECT_EQ(opened, 0) << c.label;
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
            EXPECT_EQ(dos_delete_file("C:\\OURS.TMP"), 0) << c.label;
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
            EXPECT_EQ(read_host_file(dir.file("OURS.TMP")), there) << c.label;
            // The service refused to delete it, so the host removes it to free the name for the
            // next case.
            unlink(dir.file("OURS.TMP").c_str());
        }
        // In the hard link case VICTIM and OURS.TMP are one file, so a write through the wrong
        // name would show here.
        EXPECT_EQ(read_host_file(dir.file("VICTIM")), "victim's bytes")
            << c.label;
        // AWAY is left over only by the last case; in the others this unlink finds nothing and its
        // result is ignored.
        unlink(dir.file("AWAY").c_str());
        unlink(dir.file("VICTIM").c_str());
    }
}

// A name this run never created is opened and deleted as DOS does it.
TEST_F(FileServices, OtherNamesOpenAndDeleteAsBefore) {
    // Made by the host and not by dos_create_file, so the check on created files must not get in
    // the way.
    write_host_file(dir.file("OTHER.TXT"), "other");
    uint16_t handle = 0;
    ASSERT_EQ(dos_open_file("C:\\OTHER.TXT", 0, &handle), 1);
    EXPECT_EQ(dos_close_file(handle), 1);
    EXPECT_EQ(dos_delete_file("C:\\OTHER.TXT"), 1);
}

TEST_F(FileServices, HandlesAreCheckedAndFew) {
    std::vector<uint16_t> handles;
    ASSERT_TRUE(make_file("C:\\F", "x"));
    uint16_t handle = 0;
    while (dos_open_file("C:\\F", 0, &handle) != 0) {
        handles.push_back(handle);
        // Stops the loop should the handles never run out.
        ASSERT_LT(handles.size(), 100u);
    }
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_TOO_MANY_OPEN_FILES);
    ASSERT_EQ(handles.size(), 15u); // 5 to 19, as DOS with 20 handles
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    uint16_t closed = handles[3];
    EXPECT_EQ(dos_close_file(closed), 1);
    char byte;
    uint16_t done = 0;
    uint32_t position = 0;
    // Below the file handles (0 and 4), inside their range but closed, just above it (20), and the
    // largest value 16 bits hold.
    for (uint16_t bad :
         {uint16_t{0}, uint16_t{4}, closed, uint16_t{20}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(dos_read_file(bad, &byte, 1, &done), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_HANDLE);
        EXPECT_EQ(dos_write_file(bad, &byte, 1, &done), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_HANDLE);
        EXPECT_EQ(dos_seek_file(bad, 0, 0, &position), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_HANDLE);
        EXPECT_EQ(dos_close_file(bad), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_HANDLE);
    }
    // The freed handle serves the next file.
    EXPECT_EQ(dos_open_file("C:\\F", 0, &handle), 1);
    // All the other handles are still in use, so the one closed above is the only one that can be
    // given out.
    EXPECT_EQ(handle, closed);
    handles[3] = handle;
    // Closing all 15 leaves the handles free for tests that run later in the same process.
    for (uint16_t open_handle : handles) {
        EXPECT_EQ(dos_close_file(open_handle), 1);
    }
}

TEST_F(FileServices, SeeksThatCannotBeDoneChangeNothing) {
    ASSERT_TRUE(make_file("C:\\F", "0123456789"));
    uint16_t handle = 0;
    ASSERT_EQ(dos_open_file("C:\\F", 0, &handle), 1);
    uint32_t position = 0;
    ASSERT_EQ(dos_seek_file(handle, 0, 4, &position), 1);
    // Origins are 0, 1 and 2; a 3 is refused as an invalid function.
    EXPECT_EQ(dos_seek_file(handle, 3, 0, &position), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_FUNCTION);
    // From position 4 this would end at -1, before the start of the file; the next seek asks for
    // -1 outright.
    EXPECT_EQ(dos_seek_file(handle, 1, -5, &position), 0);
    EXPECT_EQ(dos_seek_file(handle, 0, -1, &position), 0);
    char byte = 0;
    uint16_t done = 0;
    ASSERT_EQ(dos_read_file(handle, &byte, 1, &done), 1);
    // In this file each digit equals its offset, so reading '4' proves that none of the three
    // failed seeks moved the position.
    EXPECT_EQ(byte, '4');
    EXPECT_EQ(dos_close_file(handle), 1);
}

TEST_F(FileServices, WriteOfNothingSetsTheLength) {
    ASSERT_TRUE(make_file("C:\\F", std::string(100, 'x')));
    uint16_t handle = 0;
    ASSERT_EQ(dos_open_file("C:\\F", 2, &handle), 1);
    uint32_t position = 0;
    // Starts at 7 so that the 0 below must have been stored by the write.
    uint16_t done = 7;
    ASSERT_EQ(dos_seek_file(handle, 0, 40, &position), 1);
    // In DOS a write of zero bytes cuts or extends the file to the current position: here 100
    // bytes become 40.
    ASSERT_EQ(dos_write_file(handle, "", 0, &done), 1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(dos_close_file(handle), 1);
    EXPECT_EQ(read_host_file(dir.file("F")), std::string(40, 'x'));
}

// A file extended by a seek and a write has no hole: the disk space is
// taken as the write is made, as on DOS.
TEST_F(FileServices, WriteBeyondTheEndTakesTheSpaceBetween) {
    uint16_t handle = 0;
    ASSERT_EQ(dos_create_file("C:\\BIG", 0, &handle), 1);
    uint32_t position = 0;
    uint16_t done = 0;
    // The seek past the end of the empty file succeeds; one byte written at offset 1048575 then
    // makes the size exactly 1048576.
    ASSERT_EQ(dos_seek_file(handle, 0, 1024 * 1024 - 1, &position), 1);
    ASSERT_EQ(dos_write_file(handle, "", 1, &done), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(dos_close_file(handle), 1);
    struct stat info;
    ASSERT_EQ(stat(dir.file("BIG").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1024 * 1024);
    // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048 of them. A sparse file has
    // the same st_size but fewer blocks.
    EXPECT_GE(static_cast<long long>(info.st_blocks) * 512, 1024LL * 1024);
    EXPECT_EQ(read_host_file(dir.file("BIG")), std::string(1024 * 1024, '\0'));
}

// A disk with room for 10000 bytes (a file-size limit in a child).
TEST_F(FileServices, FullDiskGivesAShortCountThenDiskFull) {
    std::string name = dir.file("FULL");
    // Run in a child because the limit holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    ChildResult result = child_run([&] {
        // The default action of SIGXFSZ ends the process; with the signal ignored, a write past
        // the limit fails with an error the service can translate.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string bytes(16000, 'b');
        uint16_t handle = 0;
        uint16_t done = 0;
        std::string log;
        auto write_some = [&](uint16_t count) {
            int written = dos_write_file(handle, bytes.data(), count, &done);
            // The count is logged for failures too: after the first write left 10000 in `done`,
            // the refused one must set it back to 0.
            log += std::to_string(written) + " " + std::to_string(done);
            if (written == 0) {
                log += " error " + std::to_string(dos_get_extended_error());
            }
            log += ", ";
        };
        dos_create_file("C:\\FULL", 0, &handle);
        write_some(16000);
        write_some(100);
        // No room either for a file stretched past the limit.
        uint32_t position = 0;
        dos_seek_file(handle, 0, 20000, &position);
        write_some(1);
        child_note(log);
    });
    EXPECT_EQ(result.status, 0) << result.err;
    // Of 16000 bytes the first 10000 fit, which is a success with a short count. The next write
    // starts at the limit and gets nothing, and so does the one at 20000; 39 is the DOS code for a
    // full disk.
    EXPECT_EQ(result.notes, "1 10000, 0 0 error 39, 0 0 error 39, ");
}

// Every service first runs a pending Ctrl-C, before it does anything.
TEST_F(FileServices, EveryServiceRunsAPendingCtrlCFirst) {
    ASSERT_TRUE(make_file("C:\\F", "x"));
    ChildResult result = child_run([] {
        dos_set_ctrl_c_handler([] {
            child_note("^C ");
            return 1; // resume
        });
        uint16_t handle = 0;
        uint16_t done = 0;
        uint16_t attributes = 0;
        uint32_t position = 0;
        char byte = 0;
        // The service is called while the arguments are evaluated, before this body runs, so the
        // handler's note lands ahead of the service's name. A result of 1 shows that the service
        // went on after the handler resumed.
        auto ctrl_c_then = [](const char *service, int result_code) {
            child_note(std::string(service) + " " +
                       std::to_string(result_code) + ", ");
        };
        // Set again before every service, since each one must show its own ^C. The order of the
        // services matters too: open supplies the handle for the next four, and delete must come
        // before create, which refuses a name that exists.
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("open", dos_open_file("C:\\F", 2, &handle));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("read", dos_read_file(handle, &byte, 1, &done));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("write", dos_write_file(handle, &byte, 1, &done));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("seek", dos_seek_file(handle, 0, 0, &position));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("close", dos_close_file(handle));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("attributes",
                    dos_get_file_attributes("C:\\F", &attributes));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("delete", dos_delete_file("C:\\F"));
        host_test_ctrl_c_at_call(1);
        ctrl_c_then("create", dos_create_file("C:\\F", 0, &handle));
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.notes, "^C open 1, ^C read 1, ^C write 1, ^C seek 1, "
                            "^C close 1, ^C attributes 1, ^C delete 1, "
                            "^C create 1, ");
}

// Rename replaces the file at the new name in one step (the map of a
// source pass goes into place so), refuses a directory there and an old
// name whose file is no longer the one this run created; commit syncs.
TEST_F(FileServices, RenameReplacesInOneStepAndCommitSyncs) {
    write_host_file(dir.file("OLD.MAP"), "an earlier map\n");
    uint16_t handle = 0;
    uint16_t done = 0;
    ASSERT_EQ(dos_create_file("C:\\NEW.TMP", 0, &handle), 1);
    ASSERT_EQ(dos_write_file(handle, "map\n", 4, &done), 1);
    EXPECT_EQ(dos_commit_file(handle), 1);
    ASSERT_EQ(dos_close_file(handle), 1);
    // The handle was closed just above, so commit must refuse it as any service does with a stale
    // handle.
    EXPECT_EQ(dos_commit_file(handle), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_HANDLE);

    // The new name is given as a host path here, while the old one is a DOS name.
    ASSERT_EQ(dos_rename_file("C:\\NEW.TMP", dir.file("OLD.MAP").c_str()), 1);
    EXPECT_EQ(read_host_file(dir.file("OLD.MAP")), "map\n");
    EXPECT_NE(access(dir.file("NEW.TMP").c_str(), F_OK), 0);

    ASSERT_EQ(mkdir(dir.file("DIR").c_str(), 0700), 0);
    // The old name is good, so the directory at the new name is what causes the refusal.
    EXPECT_EQ(dos_rename_file("C:\\OLD.MAP", "C:\\DIR"), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos_rename_file("C:\\NONE.MAP", "C:\\X.MAP"), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_FILE_NOT_FOUND);

    // Another file put at a name this run created is not moved.
    ASSERT_TRUE(make_file("C:\\MINE.TMP", "mine"));
    write_host_file(dir.file("OTHER"), "someone else's");
    // The file created as MINE.TMP loses its name to the other one, so the name is known to this
    // run but the file behind it is not.
    ASSERT_EQ(rename(dir.file("OTHER").c_str(), dir.file("MINE.TMP").c_str()),
              0);
    EXPECT_EQ(dos_rename_file("C:\\MINE.TMP", "C:\\OLD.MAP"), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    // Still the contents from the first rename: neither the refusal at the directory nor this one
    // touched OLD.MAP.
    EXPECT_EQ(read_host_file(dir.file("OLD.MAP")), "map\n");
}

} // namespace
