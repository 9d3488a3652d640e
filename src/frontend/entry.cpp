// Program entry: the banner, the usage text, the options from FLOPDUPCMD and
// the command line, the choice of the one drive, and the copy loop.
#include "frontend/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "copy/copy.h"
#include "dos/dos.h"
#include "dos/shown_text.h"
#include "frontend/args.h"
#include "frontend/console.h"
#include "frontend/options.h"
#include "frontend/switches.h"
#include "frontend/version.h"

namespace {

constexpr char USAGE_TEXT[] =
    "Copies entire diskettes in one drive, eventually using Extended Memory "
    "(XMS)\n"
    "and harddisk space for buffering to avoid diskswapping.\n"
    "\n"
    "Usage: FLOPDUP [options] drive\n"
    "\n"
    "       Switch options:\n"
    "         -b   Beep for new diskette, and at end of program.\n"
    "         -f   Format destination diskettes.\n"
    "         -p   Prompt for another source diskette. On by default.\n"
    "         -v   Verify after write. Default is as set by DOS' VERIFY.\n"
    "\n"
    "       Other options:\n"
    "         -n   Number of copies. Default is 1 copy (-n1).\n"
    "         -t   Directory for temporary file.\n"
    "         -i   Image file to read the source diskette from.\n"
    "         -o   Image file to save the source diskette to.\n"
    "\n"
    "If no temporary directory is given, the one given in environment "
    "variable\n"
    "TEMP or TMP is used. If none of these exists, C:\\ is used.\n"
    "\n"
    "Switch options may be followed by a - to disable the option.\n"
    "Put favourite options in the environment variable FLOPDUPCMD.\n"
    "\n";

// The longest part of a word that a message shows.
constexpr size_t SHOWN_WORD_BYTES = 200;

// A word that is no drive. One that names a file is most likely an image
// the user meant to copy: a line after the message says how.
[[noreturn]] void refuse_drive_word(const char *word) {
    uint16_t attributes = 0;
    if (word[0] != '\0' && dos_get_file_attributes(word, &attributes) == 1 &&
        (attributes & DOS_ATTRIBUTE_DIRECTORY) == 0) {
        char shown[SHOWN_TEXT_BYTES(SHOWN_WORD_BYTES)];
        const char *name =
            shown_text(word, SHOWN_WORD_BYTES, shown, sizeof shown);
        fatal_error("Illegal drive\n%s is a file, not a drive: -i reads the "
                    "source from an image file, as in flopdup -i %s a:",
                    name, name);
    }
    fatal_error("Illegal drive");
}

// The drive number of a word "X:" (1 for A:, 26 for Z:, either case); every
// other word is fatal.
uint16_t drive_from_word(const char *word) {
    if (std::strlen(word) != 2 || word[1] != ':') {
        refuse_drive_word(word);
    }
    char letter = word[0];
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        fatal_error("Illegal drive");
    }
    return static_cast<uint16_t>(letter - 'A' + 1);
}

} // namespace

void print_usage() {
    std::fputs(USAGE_TEXT, stdout);
}

int flopdup_main(int argc, char **argv) {
    std::fputs("FLOPDUP v" FLOPDUP_VERSION "\n\n", stdout);
    options.verify_enabled = dos_get_verify_flag() != 0 ? 1 : 0;

    // The scanner counts in 16 bits; a longer command line would wrap.
    if (argc > INT16_MAX) {
        fatal_error("Too many arguments on the command line");
    }
    int16_t count = static_cast<int16_t>(argc);

    // Before anything else reads the arguments or FLOPDUPCMD, so that a
    // request for help (also --help, as Linux tools take it) wins over every
    // other word. A run with no words at all (count 1, or 0 when not even
    // the program's name was passed) is one too.
    if (count <= 1 || take_switch(count, argv, "?") == 1 ||
        take_switch(count, argv, "h") == 1 ||
        take_switch(count, argv, "-help") == 1) {
        print_usage();
        return 0;
    }
    // The banner above is the version.
    if (take_switch(count, argv, "-version") == 1) {
        return 0;
    }

    apply_env_options();
    apply_options(count, argv);

    uint16_t drive = 0;
    for (int16_t i = 1; i < count; ++i) {
        if (drive != 0) {
            fatal_error("Only one drive should be specified");
        }
        drive = drive_from_word(argv[i]);
    }
    if (drive == 0) {
        fatal_error("No drive specified");
    }

    copy_loop(drive);
    return 0;
}
