// FAT12 diskette images for tests, made and examined with the real tools:
// mkfs.fat to make them, mcopy to put and take files, mdir to list them,
// fsck.fat to check them. Every tool runs with an argument vector (no shell),
// so any path works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Makes `image` (created or replaced) a freshly formatted FAT12 diskette of
// `kilobytes` KB: 160, 180, 320, 360, 720, 1200, 1440 or 2880 get the DOS
// geometry of that diskette (heads, sectors per track, media descriptor,
// root entries, cluster size); any other size gets what mkfs.fat chooses.
// `label` (up to 11 characters) names the volume when not empty.
bool fat_image_make(const std::string &image, unsigned kilobytes,
                    const std::string &label = "");

// Copies the host file `host_file` into the image as `dos_name` (for
// example "README.TXT" or "DIR/FILE.BIN"; a missing directory is an error).
bool fat_image_put_file(const std::string &image, const std::string &host_file,
                        const std::string &dos_name);
// Writes `bytes` into the image as `dos_name`.
bool fat_image_put(const std::string &image, const std::string &dos_name,
                   const std::vector<uint8_t> &bytes);
// Makes the directory `dos_name` in the image.
bool fat_image_mkdir(const std::string &image, const std::string &dos_name);

// The files and directories of the image, one entry per name with its full
// path as mdir shows it ("::/README.TXT", "::/DIR/FILE.BIN"), sorted.
// `ok` (when given) tells whether mdir succeeded.
std::vector<std::string> fat_image_list(const std::string &image,
                                        bool *ok = nullptr);
// Reads the file `dos_name` out of the image into `bytes`.
bool fat_image_get(const std::string &image, const std::string &dos_name,
                   std::vector<uint8_t> &bytes);

// fsck.fat -n: true when the file system has no faults.
bool fat_image_check(const std::string &image);

// Runs `argv[0]` (looked up in /usr/sbin, /sbin, then $PATH) with
// MTOOLS_SKIP_CHECK=1 in its environment; standard output goes to `output`
// when given, else is discarded; standard error is discarded. Returns the
// exit status, or -1 when the tool could not run or was killed.
int run_tool(const std::vector<std::string> &argv,
             std::string *output = nullptr);

// Whole-file helpers for tests.
bool read_file_bytes(const std::string &path, std::vector<uint8_t> &bytes);
bool write_file_bytes(const std::string &path,
                      const std::vector<uint8_t> &bytes);
