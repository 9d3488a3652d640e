// The refusal of a diskette format that a drive cannot lay out, the same
// for every kind that formats.
#include "drives/media/format_refusal.h"

#include "base/host.h"
#include "drives/media/disk_geometry.h"

void refuse_format(const Drive &drive, const DriveLayout &layout,
                   const char *why) {
    char text[96];
    describe_layout(text, sizeof text, layout);
    host_fatal("Drive %c: (%s) cannot format diskettes of %s: %s; copy onto "
               "a diskette formatted so, without -f",
               drive.letter, drive.path, text, why);
}
