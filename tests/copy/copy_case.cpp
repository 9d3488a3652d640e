// Helpers of the copy engine's tests (see copy_case.h).
#include "copy_case.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

Bpb custom_bpb(unsigned base_kilobytes, uint16_t bytes_per_sector,
               uint16_t total_sectors, uint16_t sectors_per_track,
               uint16_t heads) {
    Bpb bpb = sim_standard_bpb(base_kilobytes);
    bpb.bytes_per_sector = bytes_per_sector;
    bpb.total_sectors = total_sectors;
    bpb.sectors_per_track = sectors_per_track;
    bpb.heads = heads;
    return bpb;
}

size_t image_bytes(const Bpb &bpb) {
    return size_t{bpb.total_sectors} * bpb.bytes_per_sector;
}

size_t track_bytes(const Bpb &bpb) {
    return size_t{bpb.sectors_per_track} * bpb.bytes_per_sector;
}

size_t track_offset(const Bpb &bpb, unsigned cylinder, unsigned head) {
    return (size_t{cylinder} * bpb.heads + head) * track_bytes(bpb);
}

unsigned cylinders_of(const Bpb &bpb) {
    return bpb.total_sectors / bpb.sectors_per_track / bpb.heads;
}

std::vector<uint8_t> patterned_image(const Bpb &bpb, uint8_t salt) {
    std::vector<uint8_t> image(image_bytes(bpb));
    for (size_t i = 0; i < image.size(); ++i) {
        size_t sector = i / bpb.bytes_per_sector;
        image[i] = static_cast<uint8_t>((sector * 7 + i * 13 + salt) % 251 + 1);
    }
    return image;
}

std::vector<uint8_t> diskette_bytes(SimDiskette *diskette) {
    const uint8_t *data = sim_diskette_data(diskette);
    return std::vector<uint8_t>(data, data + sim_diskette_size(diskette));
}

std::string progress_lines(const std::string &prefix, unsigned cylinders,
                           unsigned heads) {
    std::string lines;
    char line[64];
    for (unsigned c = 0; c < cylinders; ++c) {
        for (unsigned h = 0; h < heads; ++h) {
            std::snprintf(line, sizeof line, "track %2u, head %u", c, h);
            lines += "\r" + prefix + line;
        }
    }
    return lines;
}

size_t count_of(const std::string &text, const std::string &piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

std::vector<std::string> dir_entries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}
