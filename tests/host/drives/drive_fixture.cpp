// The drive fixture: a private directory, a fresh arena, generic IOCTL
// requests with buffers in the arena.
#include "drive_fixture.h"

#include <cstdlib>
#include <cstring>

#include "base/host.h"
#include "drives/drive_test_hooks.h"
#include "drives/pass/sync_at_waits.h"
#include "support/fat_image.h"

// Runs before each test. The error is set to zero last, so nothing the two calls above leave in it
// reaches the test.
void DriveTest::SetUp() {
    host_memory_init(640);
    host_test_reset_drives();
    host_set_error(0);
}

void DriveTest::TearDown() {
    // Nothing a test wrote stays kept back for the next one.
    drives_sync();
    // The environment belongs to the process, so a variable left set would map the drive for the
    // next test too. A letter mapped twice stands here twice, which does no harm: unsetenv accepts
    // a name that is already gone.
    for (const std::string &name : mapped) {
        unsetenv(name.c_str());
    }
}

void DriveTest::map_drive(char letter, const std::string &path) {
    std::string name = std::string("FLOPDUP_DRIVE_") + letter;
    // The last argument lets a test map a letter again: the newer path replaces the older one.
    setenv(name.c_str(), path.c_str(), 1);
    mapped.push_back(name);
}

void DriveTest::wait_for_return() {
    host_return_wait_begins();
}

int DriveTest::get_params(uint16_t drive, DeviceParams &params) {
    // Cleared first, so that a field the request does not fill reads as zero and not as what the
    // caller had in it.
    std::memset(&params, 0, sizeof params);
    params.special_functions = GET_MEDIUM_BPB;
    return dos_generic_ioctl(drive, IOCTL_GET_DEVICE_PARAMS, &params);
}

int DriveTest::set_params(uint16_t drive, const DeviceParams &params) {
    // The request gets a writable copy, so the caller's block stays as it was and can be compared
    // or sent again.
    DeviceParams copy = params;
    return dos_generic_ioctl(drive, IOCTL_SET_DEVICE_PARAMS, &copy);
}

int DriveTest::read_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                          uint16_t first, uint16_t count, uint16_t sector_size,
                          std::vector<uint8_t> &data) {
    // The length must fit the 16 bits dos_alloc is asked with; 18 sectors of 512 bytes are 9216.
    size_t length = static_cast<size_t>(count) * sector_size;
    void *buffer = dos_alloc(static_cast<uint16_t>(length));
    EXPECT_NE(buffer, nullptr);
    // Bytes the request leaves alone stay 0xA5. The buffer is copied to `data` even when the
    // request fails, so a test can see how much of it was touched.
    std::memset(buffer, 0xA5, length);
    TrackIoBlock block{0,     head,  cylinder,
                       first, count, dos_real_address(buffer)};
    int done = dos_generic_ioctl(drive, IOCTL_READ_TRACK, &block);
    data.assign(static_cast<uint8_t *>(buffer),
                static_cast<uint8_t *>(buffer) + length);
    dos_free(buffer);
    return done;
}

int DriveTest::write_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                           uint16_t first, const std::vector<uint8_t> &data,
                           uint16_t sector_size) {
    void *buffer = dos_alloc(static_cast<uint16_t>(data.size()));
    EXPECT_NE(buffer, nullptr);
    std::memcpy(buffer, data.data(), data.size());
    // The sector count comes from the data: 9216 bytes at 512 a sector make 18. The division drops
    // a remainder, so `data` should hold whole sectors.
    TrackIoBlock block{0,
                       head,
                       cylinder,
                       first,
                       static_cast<uint16_t>(data.size() / sector_size),
                       dos_real_address(buffer)};
    int done = dos_generic_ioctl(drive, IOCTL_WRITE_TRACK, &block);
    dos_free(buffer);
    return done;
}

int DriveTest::verify_track(uint16_t drive, uint16_t head, uint16_t cylinder) {
    TrackFormatBlock block{0, head, cylinder};
    return dos_generic_ioctl(drive, IOCTL_VERIFY_TRACK, &block);
}

int DriveTest::format_track(uint16_t drive, uint16_t head, uint16_t cylinder) {
    TrackFormatBlock block{0, head, cylinder};
    return dos_generic_ioctl(drive, IOCTL_FORMAT_TRACK, &block);
}

int DriveTest::request(uint8_t minor, uint16_t drive, uint16_t head,
                       uint16_t cylinder) {
    constexpr uint16_t SECTOR = 512;
    std::vector<uint8_t> track;
    // What a read brings is dropped, as only the result matters here. Every minor code without a
    // case of its own ends in Format Track.
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS: {
        DeviceParams params;
        return get_params(drive, params);
    }
    case IOCTL_READ_TRACK:
        return read_track(drive, head, cylinder, 0, 18, SECTOR, track);
    case IOCTL_WRITE_TRACK:
        return write_track(drive, head, cylinder, 0, pattern(18 * SECTOR, 1),
                           SECTOR);
    case IOCTL_VERIFY_TRACK:
        return verify_track(drive, head, cylinder);
    default:
        return format_track(drive, head, cylinder);
    }
}

void DriveTest::write_diskette(uint8_t *buffer,
                               const std::vector<uint8_t> &image, bool verify) {
    constexpr size_t TRACK = 18 * 512;
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            // The image holds both heads of a cylinder before the next cylinder. Cylinder 1, head
            // 1 is track 3, at 3 * 9216 = 27648; the last track ends at 1474560.
            size_t at = (cylinder * 2u + head) * TRACK;
            // A failed ASSERT leaves this function only, so a caller that goes on must ask for the
            // failure itself.
            ASSERT_LE(at + TRACK, image.size());
            std::memcpy(buffer, image.data() + at, TRACK);
            TrackIoBlock io{0, head, cylinder, 0, 18, dos_real_address(buffer)};
            ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_WRITE_TRACK, &io), 1)
                << "track " << cylinder << "/" << head << ", error "
                << dos_get_extended_error();
            if (verify) {
                ASSERT_EQ(verify_track(DRIVE_A, head, cylinder), 1)
                    << "track " << cylinder << "/" << head;
            }
        }
    }
}

DeviceParams params_for(const Bpb &bpb) {
    DeviceParams params{};
    params.special_functions = SET_SAME_SIZE_SECTORS;
    params.bpb = bpb;
    params.layout_count = bpb.sectors_per_track;
    // All entries are filled, also those beyond the layout count, and sector numbers start at 1
    // while the index starts at 0.
    for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
        params.layout[i].sector_number = static_cast<uint16_t>(i + 1);
        params.layout[i].sector_size = bpb.bytes_per_sector;
    }
    return params;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    // A failed read marks the test as failed but does not end it; the caller still gets whatever
    // `bytes` holds.
    EXPECT_TRUE(read_file_bytes(path, bytes)) << path;
    return bytes;
}
