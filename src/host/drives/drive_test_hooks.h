// Hooks for the host's own drive tests; the program never uses them.
#pragma once

// Forgets every layout installed with Set Device Parameters, as at start-up.
void host_test_forget_drive_layouts();

// Looks for sysfs at `root` instead of /sys (null: /sys again), so that a
// test can lay out the directories of a USB diskette drive.
void host_test_set_sysfs_root(const char *root);
