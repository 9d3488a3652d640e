// What each drive letter stands for on the host: FLOPDUP_DRIVE_<letter>, else
// A: /dev/fd0, B: /dev/fd1 and C: the temporary directory. An empty
// FLOPDUP_DRIVE_<letter> takes the drive away.
#include <cstdlib>

#include "base/host.h"

const char *host_drive_path(char letter) {
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        return nullptr;
    }
    char name[] = "FLOPDUP_DRIVE_?";
    name[sizeof name - 2] = letter;
    if (const char *mapped = std::getenv(name)) {
        return mapped[0] != '\0' ? mapped : nullptr;
    }
    switch (letter) {
    case 'A':
        return "/dev/fd0";
    case 'B':
        return "/dev/fd1";
    case 'C': {
        const char *temporary = std::getenv("TMPDIR");
        return temporary != nullptr && temporary[0] != '\0' ? temporary
                                                            : "/tmp";
    }
    default:
        return nullptr;
    }
}
